/*
 * Runs a statement given as lines on a reusable query; the count reads its total from such a
 * statement.
 */
#include "run/SourceStatement.h"

namespace mig {

void openStatement(SqlQuery& query, std::span<const char* const> sql) {
    query.close();
    query.clearSql();
    for (const char* line : sql) query.addSql(line);
    query.open();
}

int countTotal(SqlQuery& query, std::span<const char* const> countSql) {
    openStatement(query, countSql);
    // The query stays open on return; the next openStatement closes it.
    return query.fieldByName("TOTAL").asInteger();
}

}  // namespace mig
