// What a persistent source field declares about its column, and the kind's name in messages.
#pragma once

namespace mig {

// What a persistent source field declares about its column. The kinds after Blob are only
// given to the fields of a query without declared fields (count(*) is Largeint).
enum class SourceKind {
    Integer,    // INTEGER
    Smallint,   // SMALLINT
    Text,       // VARCHAR (CHAR accepted)
    FixedText,  // CHAR (VARCHAR accepted)
    Date,       // DATE (a dialect-1 DATE, which arrives as TIMESTAMP, accepted: read by its day)
    Timestamp,  // TIMESTAMP
    Numeric,    // NUMERIC/DECIMAL: scaled SMALLINT/INTEGER/BIGINT, or DOUBLE in dialect 1
    Memo,       // BLOB SUB_TYPE TEXT
    Blob,       // BLOB of any other sub-type
    Largeint,   // BIGINT, count(*)
    Float,      // DOUBLE PRECISION, FLOAT
    Time,       // TIME
    Boolean,    // BOOLEAN
};

const char* sourceKindName(SourceKind kind);

}  // namespace mig
