#include "source/ResultColumn.h"

#include <ibase.h>

namespace mig {

const char* sourceKindName(SourceKind kind) {
    switch (kind) {
        case SourceKind::Integer:
            return "integer";
        case SourceKind::Smallint:
            return "smallint";
        case SourceKind::Text:
            return "text";
        case SourceKind::FixedText:
            return "fixed text";
        case SourceKind::Date:
            return "date";
        case SourceKind::Timestamp:
            return "timestamp";
        case SourceKind::Numeric:
            return "numeric";
        case SourceKind::Memo:
            return "memo";
        case SourceKind::Blob:
            return "blob";
        case SourceKind::Largeint:
            return "largeint";
        case SourceKind::Float:
            return "float";
        case SourceKind::Time:
            return "time";
        case SourceKind::Boolean:
            return "boolean";
    }
    return "unknown";
}

std::string columnTypeName(const ResultColumn& c) {
    switch (c.type) {
        case SQL_VARYING:
            return "VARCHAR(" + std::to_string(c.length) + ")";
        case SQL_TEXT:
            return "CHAR(" + std::to_string(c.length) + ")";
        case SQL_SHORT:
            return c.scale ? "NUMERIC(4," + std::to_string(-c.scale) + ")" : "SMALLINT";
        case SQL_LONG:
            return c.scale ? "NUMERIC(9," + std::to_string(-c.scale) + ")" : "INTEGER";
        case SQL_INT64:
            return c.scale ? "NUMERIC(18," + std::to_string(-c.scale) + ")" : "BIGINT";
        case SQL_FLOAT:
            return "FLOAT";
        case SQL_DOUBLE:
            return "DOUBLE PRECISION";
        case SQL_D_FLOAT:
            return "D_FLOAT";
        case SQL_TIMESTAMP:
            return "TIMESTAMP";
        case SQL_TYPE_DATE:
            return "DATE";
        case SQL_TYPE_TIME:
            return "TIME";
        case SQL_BLOB:
            return c.subType == 1 ? "BLOB SUB_TYPE TEXT" : "BLOB";
        case SQL_BOOLEAN:
            return "BOOLEAN";
        default:
            return "type " + std::to_string(c.type);
    }
}

SourceKind naturalKind(const ResultColumn& c) {
    switch (c.type) {
        case SQL_VARYING:
            return SourceKind::Text;
        case SQL_TEXT:
            return SourceKind::FixedText;
        case SQL_SHORT:
            return c.scale ? SourceKind::Numeric : SourceKind::Smallint;
        case SQL_LONG:
            return c.scale ? SourceKind::Numeric : SourceKind::Integer;
        case SQL_INT64:
            return c.scale ? SourceKind::Numeric : SourceKind::Largeint;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return c.scale ? SourceKind::Numeric : SourceKind::Float;
        case SQL_TIMESTAMP:
            return SourceKind::Timestamp;
        case SQL_TYPE_DATE:
            return SourceKind::Date;
        case SQL_TYPE_TIME:
            return SourceKind::Time;
        case SQL_BLOB:
            return c.subType == 1 ? SourceKind::Memo : SourceKind::Blob;
        case SQL_BOOLEAN:
            return SourceKind::Boolean;
        default:
            return SourceKind::Blob;
    }
}

bool kindAccepts(SourceKind kind, const ResultColumn& c) {
    const bool isFloat = c.type == SQL_DOUBLE || c.type == SQL_FLOAT || c.type == SQL_D_FLOAT;
    switch (kind) {
        case SourceKind::Integer:
            return c.type == SQL_LONG && c.scale == 0;
        case SourceKind::Smallint:
            return c.type == SQL_SHORT && c.scale == 0;
        case SourceKind::Largeint:
            return c.type == SQL_INT64 && c.scale == 0;
        case SourceKind::Text:
        case SourceKind::FixedText:
            return c.type == SQL_VARYING || c.type == SQL_TEXT;
        case SourceKind::Date:
            return c.type == SQL_TYPE_DATE || c.type == SQL_TIMESTAMP;
        case SourceKind::Timestamp:
            return c.type == SQL_TIMESTAMP;
        case SourceKind::Numeric:
            return ((c.type == SQL_SHORT || c.type == SQL_LONG || c.type == SQL_INT64) &&
                    c.scale < 0) ||
                   isFloat;
        case SourceKind::Memo:
            return c.type == SQL_BLOB && c.subType == 1;
        case SourceKind::Blob:
            return c.type == SQL_BLOB && c.subType != 1;
        case SourceKind::Float:
            return isFloat;
        case SourceKind::Time:
            return c.type == SQL_TYPE_TIME;
        case SourceKind::Boolean:
            return c.type == SQL_BOOLEAN;
    }
    return false;
}

}  // namespace mig
