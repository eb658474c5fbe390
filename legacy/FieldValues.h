// The texts of a legacy field's values in messages (numbers, ISO dates), and the numbers a
// text written into a numeric field must hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mig {

// An optional '+' or '-' and digits, nothing else.
bool parseInteger(std::string_view text, std::int64_t& value);

// A decimal number with '.' or ',' as its separator, nothing else.
bool parseNumber(std::string_view text, double& value);

// The shortest text that reads back as value.
std::string numberText(double value);

// 2024-02-29 for the day of that ordinal.
std::string isoDate(std::int32_t ordinal);

}  // namespace mig
