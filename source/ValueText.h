// One column's value in a row, read from the client library's output message as the legacy
// platform read it: as text (exact decimals for NUMERIC, the regional formats for dates and
// times), as a whole number, as a floating number or as a date and time.
//
// A message holds each value at its column's offset in the client's own form (little-endian
// integers, a NUMERIC as its unscaled integer, ISC_DATE/ISC_TIME, a VARCHAR as a 2-byte length
// and its bytes) and a short at the column's NULL offset, -1 for NULL. BLOB content lives on the
// connection, not in the message: these reads refuse a BLOB column.
#pragma once

#include <cstdint>
#include <string>

#include "settings/DataError.h"
#include "settings/DateTime.h"
#include "settings/Regional.h"
#include "source/ResultColumn.h"
#include "source/SourceKind.h"

namespace mig {

bool isNullValue(const ResultColumn& column, const unsigned char* message);

// What SqlField::asString gives. kind is the field's: a timestamp read by a Date field (a
// dialect-1 DATE) shows its day only. DataError with the reason alone (the field adds its
// name) for a column of a type these reads do not know.
std::string valueText(const ResultColumn& column, const unsigned char* message, SourceKind kind,
                      const Regional& regional);

// What SqlField::asInteger gives; DataError, the reason alone, when the value does not fit or
// does not convert.
std::int32_t valueInteger(const ResultColumn& column, const unsigned char* message, SourceKind kind,
                          const Regional& regional);

// What SqlField::asFloat gives; DataError, the reason alone, when it does not convert.
double valueFloat(const ResultColumn& column, const unsigned char* message, SourceKind kind,
                  const Regional& regional);

// What SqlField::asDateTime gives; DataError, the reason alone, when it does not convert.
TDateTime valueDateTime(const ResultColumn& column, const unsigned char* message, SourceKind kind,
                        const Regional& regional);

}  // namespace mig
