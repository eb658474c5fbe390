// The declarative parts of a conversion job: statements as lines, persistent source fields and
// legacy layouts as tables, applied to the components that the session owns.
#pragma once

#include <span>

#include "legacy/LegacyTable.h"
#include "source/SourceQuery.h"

namespace mig {

struct SourceFieldDecl {
    const char* name;
    SourceKind kind;
    int size;
};

struct LegacyFieldDecl {
    const char* name;
    LegacyKind kind;
    int size;
    const char* objectName = nullptr;  // when it differs from table name + field name
};

struct TableDecl {
    const char* component;  // S_GRUPO ...
    const char* alias;      // AUTOMACAO or AUTOMAC
    const char* fileName;   // Acadgprd.DB ...
    std::span<const LegacyFieldDecl> fields;
};

struct QueryDecl {
    const char* component;  // GRUPOS ...
    std::span<const char* const> sql;
    std::span<const SourceFieldDecl> fields;
};

void applyQueryDecl(SqlQuery& query, const QueryDecl& decl);
void applyTableDecl(LegacyTable& table, const TableDecl& decl);

}  // namespace mig
