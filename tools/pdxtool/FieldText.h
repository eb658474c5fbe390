// One field's value as CSV text, both ways, whatever the machine's locale: dates YYYY-MM-DD,
// times HH:MM:SS, timestamps YYYY-MM-DD HH:MM:SS (a fraction of a second, when there is one,
// as .mmm), numbers with a '.' decimal point, logical true/false, text in UTF-8. NULL is an empty
// cell. BCD is shown as its exact decimal value, with as many decimals as the field has, up to
// a nibble that is not a digit (the BDE leaves such after a value's 19th digit). Memo, BLOB and
// bytes fields are shown as their length in bytes. Memo, BLOB, BCD and bytes fields are never
// written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "paradox/Table.h"

namespace mig::pdxtool {

// Fields that append leaves empty: memo and the other BLOB kinds, BCD, bytes.
bool isNotWritten(pdx::FieldType type);

std::string formatField(const pdx::Record& record, int field, const pdx::FieldDef& def);

// Writes the cell into the record; an empty cell stores NULL. Returns an empty string when
// done, else what is wrong with the cell (without the row or field name).
std::string parseField(std::string_view cell, pdx::Record& record, int field,
                       const pdx::FieldDef& def);

// Days (1 = 0001-01-01) to and from the civil calendar, proleptic Gregorian.
std::int32_t civilToOrdinal(int year, int month, int day);
void ordinalToCivil(std::int32_t ordinal, int& year, int& month, int& day);

std::string formatNumber(double value);

}  // namespace mig::pdxtool
