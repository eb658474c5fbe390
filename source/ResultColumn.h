// A column of a query's result as the client library describes it, and what the fields make of
// it: the type's name in messages, the kind a field gets when none is declared, and the declared
// kinds a column takes.
#pragma once

#include <string>

#include "source/SourceKind.h"

namespace mig {

struct ResultColumn {
    std::string name;   // made unique: CODIGO, CODIGO_1, ...
    unsigned type = 0;  // the client's SQL type code (SQL_LONG, SQL_VARYING, ...)
    int subType = 0;
    int scale = 0;  // a scaled integer is value * 10^scale
    unsigned length = 0;
    unsigned offset = 0;      // of the value in the output message
    unsigned nullOffset = 0;  // of its NULL indicator (a short, -1 for NULL)
};

// The type as SQL writes it: VARCHAR(40), NUMERIC(18,8), BLOB SUB_TYPE TEXT, ...
std::string columnTypeName(const ResultColumn& column);

// The kind a column gets when the query declares no fields.
SourceKind naturalKind(const ResultColumn& column);

// Whether a declared kind binds to a column, as leniently as the legacy platform would.
bool kindAccepts(SourceKind kind, const ResultColumn& column);

}  // namespace mig
