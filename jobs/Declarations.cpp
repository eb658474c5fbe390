/*
 * Replays the declaration tables of a job onto a query or a legacy table, line by line and field
 * by field in their declared order.
 */
#include "jobs/Declarations.h"

#include <string>

namespace mig {

void applyQueryDecl(SqlQuery& query, const QueryDecl& decl) {
    query.clearSql();
    for (const char* line : decl.sql) query.addSql(line);
    for (const SourceFieldDecl& field : decl.fields)
        query.declareField(field.name, field.kind, field.size);
}

void applyTableDecl(LegacyTable& table, const TableDecl& decl) {
    for (const LegacyFieldDecl& field : decl.fields) {
        // S_GRUPO and CODIGO give S_GRUPOCODIGO, unless objectName is set.
        std::string objectName =
            field.objectName ? field.objectName : std::string(decl.component) + field.name;
        table.declareField(field.name, field.kind, field.size, std::move(objectName));
    }
}

}  // namespace mig
