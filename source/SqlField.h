// A persistent field of a source query, read from the row the query stands on: the reads
// AsString, AsInteger, AsFloat and AsDateTime.
#pragma once

#include <cstdint>
#include <string>

#include "settings/DateTime.h"
#include "source/SourceKind.h"

namespace mig {

class SqlField {
  public:
    virtual ~SqlField() = default;
    virtual const std::string& name() const = 0;
    virtual SourceKind kind() const = 0;
    // Reads of the current row (before the first row and in an empty result every field is
    // NULL). A read the field's kind does not support, or a text that does not convert, throws
    // DataError naming the query and the field.
    virtual bool isNull() const = 0;
    // NULL gives "". Integers in decimal; text as stored, bytes untouched (CHAR keeps its
    // blanks); date in the short date format; timestamp the same, then a blank and the time in
    // the long time format unless it is midnight; numeric as exact decimal text with the
    // regional separator, no trailing zeros, no separator for whole numbers (1500,5; 0;
    // -0,00000001); a dialect-1 numeric (a double) rounded to its scale first; memo and blob
    // their whole content.
    virtual std::string asString() const = 0;
    // Appends what asString gives to out; a text column is copied straight from the row, so a
    // caller that reuses out reads its rows without allocating.
    virtual void appendString(std::string& out) const { out += asString(); }
    // NULL gives 0. Integers as they are (a BIGINT out of range throws); numerics lose their
    // fraction towards zero; a text must hold a whole number.
    virtual std::int32_t asInteger() const = 0;
    // NULL gives 0. Numerics to the nearest double; a text by the regional decimal separator.
    virtual double asFloat() const = 0;
    // NULL gives 0 (day zero). A text by the short date format.
    virtual TDateTime asDateTime() const = 0;
};

}  // namespace mig
