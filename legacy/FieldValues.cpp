/*
 * Converts field values to and from text: the parsers accept a text only when it is consumed to
 * its last character, and the formatters build on to_chars, so the C locale changes no result.
 */
#include "legacy/FieldValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "settings/DateTime.h"

namespace mig {

bool parseInteger(std::string_view text, std::int64_t& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    // A text such as 12x fails on its tail, but 12 is already in value by then.
    const auto result = std::from_chars(begin, end, value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

bool parseNumber(std::string_view text, double& value) {
    std::string copy(text);
    // 1,5 becomes 1.5; 1,234.5 becomes 1.234.5 and fails at the second point.
    std::replace(copy.begin(), copy.end(), ',', '.');
    const char* begin = copy.data();
    const char* end = copy.data() + copy.size();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
    // from_chars also reads inf and nan; isfinite turns them away.
    return begin != end && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

std::string numberText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string isoDate(std::int32_t ordinal) {
    const CivilDate d = ordinalToCivil(ordinal);
    char buffer[16];
    char* p = buffer;
    const auto put = [&p](int value, int width) {
        char digits[12];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        // Pads on the left: month 2 at width 2 gives 02.
        for (auto n = r.ptr - digits; n < width; ++n) *p++ = '0';
        for (char* q = digits; q < r.ptr; ++q) *p++ = *q;
    };
    put(d.year, 4);
    *p++ = '-';
    put(d.month, 2);
    *p++ = '-';
    put(d.day, 2);
    return std::string(buffer, p);
}

}  // namespace mig
