/*
 * Turns one column of a raw row message into text, a whole number, a double or a date and time.
 * Each reader tests the NULL flag first, then switches on the column's SQL type and loads the
 * bytes at the column's offset; NULL comes out as an empty string or zero. The readers build on
 * one another: text columns are fetched through valueText before they are parsed, floating columns
 * reach valueInteger through valueFloat, and dates asked for as numbers go through valueDateTime.
 * No state is kept between calls, and a type or value that does not convert throws DataError.
 */
#include "source/ValueText.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/Messages.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// ISC_DATE counts days from 17 November 1858, 15018 days before day zero.
constexpr std::int32_t kIscDateOfDayZero = 15018;
// In this unit noon is 432,000,000, which divides to 0.5 of a day.
constexpr double kIscTimeUnitsPerDay = 864000000.0;  // 1/10000 s

// Copies the bytes instead of casting the pointer, so the read is valid at an offset that does not
// suit T's alignment. T must be trivially copyable.
template <typename T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void appendInt(std::string& out, long long v) {
    // The longest value, that of the smallest 64-bit integer, takes 20 characters, so to_chars has
    // room and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// A scaled integer as exact decimal text: no trailing zeros after the separator, and no
// separator when nothing follows it (12,5; 3; 0,00000001; -0,5).
std::string scaledToText(std::int64_t value, int scale, char separator) {
    std::string out;
    // A scale of zero or more appends that many zeros: 12 with scale 2 gives 1200. Zero is put
    // back to a single digit, or it would read 000.
    if (scale >= 0) {
        appendInt(out, value);
        out.append(static_cast<std::size_t>(scale), '0');
        if (value == 0) out = "0";
        return out;
    }
    const bool negative = value < 0;
    // Work on the magnitude as unsigned so that INT64_MIN is safe.
    std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char digits[32];
    const auto r = std::to_chars(digits, digits + sizeof digits, mag);
    std::string d(digits, r.ptr);
    const std::size_t decimals = static_cast<std::size_t>(-scale);
    // Pads so that at least one digit stands before the separator: 5 with scale -2 gets two zeros,
    // and 005 splits into 0 and 05. Without this the substr below would start from a negative
    // length.
    if (d.size() <= decimals) d.insert(0, decimals - d.size() + 1, '0');
    std::string intPart = d.substr(0, d.size() - decimals);
    std::string frac = d.substr(d.size() - decimals);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (negative && (mag != 0)) out.push_back('-');
    out += intPart;
    if (!frac.empty()) {
        out.push_back(separator);
        out += frac;
    }
    return out;
}

// A double with a known number of decimals (a dialect-1 NUMERIC) or, with decimals < 0, in the
// shortest form of up to 15 significant digits, as the legacy platform shows floats.
std::string doubleToText(double v, int decimals, char separator) {
    if (v == 0) return "0";  // -0 as well: a zero shows no sign, as a NUMERIC zero does not
    char buf[400];
    std::to_chars_result r;
    // Fixed notation serves magnitudes below 1e18. Larger values, infinities and NaN, for which
    // the comparison is false, go on to the general form.
    if (decimals >= 0 && std::fabs(v) < 1e18) {
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        std::string s(buf, r.ptr);
        // Zeros are cut only behind a decimal point; with 0 decimals there is none, and 100 would
        // otherwise shrink to 1.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        // A small negative value can round to zero and keep its sign: -0.004 with 2 decimals
        // prints as -0.00 and is trimmed to -0.
        if (s == "-0") s = "0";
        std::replace(s.begin(), s.end(), '.', separator);
        return s;
    }
    // Fifteen digits hide binary noise: the sum of 0.1 and 0.2 reads 0.3, not 0.30000000000000004.
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    std::string s(buf, r.ptr);
    // 1e-05 is shown as 1E-5.
    const std::size_t e = s.find('e');
    if (e != std::string::npos) {
        std::string exp = s.substr(e + 1);
        std::string mant = s.substr(0, e);
        std::string sign;
        // The exponent keeps a minus but drops a plus, and then its leading zeros: 1e+20 becomes
        // 1E20.
        if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) {
            if (exp[0] == '-') sign = "-";
            exp.erase(0, 1);
        }
        while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
        s = mant + "E" + sign + exp;
    }
    std::replace(s.begin(), s.end(), '.', separator);
    return s;
}

// The nearest double to value * 10^scale.
double scaledToDouble(std::int64_t value, int scale) {
    // Powers of ten up to 1e22 are exact in a double; 1e23 is not, so the table ends here.
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Integers up to 2^53 in magnitude are exact in a double, so 125 with scale -2 is one
    // correctly rounded division, 125 / 100 = 1.25.
    constexpr std::int64_t kExact = std::int64_t{1} << 53;
    if (scale <= 0 && scale >= -22 && value <= kExact && value >= -kExact)
        return static_cast<double>(value) / kPow10[-scale];  // both exact: one rounding
    // Outside those bounds an operand could be rounded before the division rounds again. Exact
    // decimal text is parsed instead, with a rounding at the end only; it uses a point whatever
    // the regional separator, because from_chars accepts no other.
    const std::string text = scaledToText(value, scale, '.');
    double d = 0;
    std::from_chars(text.data(), text.data() + text.size(), d);
    return d;
}

std::string timeText(const Regional& regional, std::uint32_t isoTime) {
    // The fraction of a second is dropped, not rounded: 452,967,890 gives 45,296 seconds, shown as
    // 12, 34 and 56.
    const std::uint32_t seconds = isoTime / 10000;
    return regional.formatTime(static_cast<int>(seconds / 3600),
                               static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

std::string dateText(const Regional& regional, std::int32_t iscDate) {
    return regional.formatDate(ordinalToCivil(iscDate - kIscDateOfDayZero + kDayZeroOrdinal));
}

// A text column's bytes without the blanks around them.
std::string_view trimBlanks(std::string_view t) {
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // The view still points into the caller's characters, so that string must outlive it. Text of
    // blanks alone comes back empty, which the number readers refuse.
    return t;
}

}  // namespace

bool isNullValue(const ResultColumn& column, const unsigned char* message) {
    // Any flag other than -1 counts as a value.
    return load<short>(message + column.nullOffset) == -1;
}

std::string valueText(const ResultColumn& c, const unsigned char* message, SourceKind kind,
                      const Regional& regional) {
    // NULL and an empty VARCHAR both give an empty string; isNullValue tells them apart.
    if (isNullValue(c, message)) return {};
    const unsigned char* p = message + c.offset;
    const char separator = regional.decimalSeparator;
    switch (c.type) {
        case SQL_VARYING:
            // The length is passed explicitly, so zero bytes inside the text are kept.
            return std::string(reinterpret_cast<const char*>(p + 2), load<std::uint16_t>(p));
        case SQL_TEXT:
            // A CHAR carries no length of its own, so the full column width is taken, with its
            // padding blanks.
            return std::string(reinterpret_cast<const char*>(p), c.length);
        case SQL_SHORT:
            return c.scale ? scaledToText(load<std::int16_t>(p), c.scale, separator)
                           : std::to_string(load<std::int16_t>(p));
        case SQL_LONG:
            return c.scale ? scaledToText(load<std::int32_t>(p), c.scale, separator)
                           : std::to_string(load<std::int32_t>(p));
        case SQL_INT64:
            return c.scale ? scaledToText(load<std::int64_t>(p), c.scale, separator)
                           : std::to_string(load<std::int64_t>(p));
        case SQL_FLOAT:
            // A negative scale on a floating column is the number of decimals to show, so -2 gives
            // 2; otherwise -1 asks for the general form.
            return doubleToText(load<float>(p), c.scale < 0 ? -c.scale : -1, separator);
        case SQL_DOUBLE:
            return doubleToText(load<double>(p), c.scale < 0 ? -c.scale : -1, separator);
        case SQL_TYPE_DATE:
            return dateText(regional, load<std::int32_t>(p));
        case SQL_TIMESTAMP: {
            std::string out = dateText(regional, load<std::int32_t>(p));
            if (kind == SourceKind::Date) return out;  // a dialect-1 DATE shows its day
            // The time follows the 4-byte day. A value of 9 (0.9 ms) still counts as midnight,
            // while 10 (1 ms) adds a time whose seconds are zero.
            const std::uint32_t t = load<std::uint32_t>(p + 4);
            if (t / 10 != 0) {  // not midnight, to the millisecond
                out.push_back(' ');
                out += timeText(regional, t);
            }
            return out;
        }
        case SQL_TYPE_TIME:
            return timeText(regional, load<std::uint32_t>(p));
        case SQL_BOOLEAN:
            return *p ? "True" : "False";
        default:
            throw DataError(base::format(msg::ColumnTypeUnreadable, {{"type", columnTypeName(c)}}));
    }
}

std::int32_t valueInteger(const ResultColumn& c, const unsigned char* message, SourceKind kind,
                          const Regional& regional) {
    if (isNullValue(c, message)) return 0;
    const unsigned char* p = message + c.offset;
    std::int64_t v = 0;
    // Integer columns leave the switch for the scaling and range check at the end; floating and
    // text columns return from their own case.
    switch (c.type) {
        case SQL_SHORT:
            v = load<std::int16_t>(p);
            break;
        case SQL_LONG:
            v = load<std::int32_t>(p);
            break;
        case SQL_INT64:
            v = load<std::int64_t>(p);
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE: {
            // In the default rounding mode halves go to the even neighbour, 2.5 to 2 and 3.5 to 4.
            // This differs from a scaled integer, which is cut: 2.9 is 3 here and 2 there.
            const double d = std::nearbyint(valueFloat(c, message, kind, regional));
            // The test is negated so that NaN, which fails both comparisons, is refused too;
            // casting it would be undefined.
            if (!(d >= std::numeric_limits<std::int32_t>::min() &&
                  d <= std::numeric_limits<std::int32_t>::max()))
                throw DataError(base::format(msg::ColumnValueOutOfIntegerRange));
            return static_cast<std::int32_t>(d);
        }
        case SQL_VARYING:
        case SQL_TEXT: {
            const std::string s = valueText(c, message, kind, regional);
            std::string_view t = trimBlanks(s);
            // from_chars takes a leading minus but not a plus.
            if (!t.empty() && t.front() == '+') t.remove_prefix(1);
            std::int32_t out = 0;
            const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
            // The parse must reach the end of the text, so 12abc is refused as well as a number
            // beyond 32 bits. The error quotes the text with its blanks.
            if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
                throw DataError(base::format(msg::ColumnNotValidInteger, {{"value", s}}));
            return out;
        }
        default:
            throw DataError(base::format(msg::ColumnNotInteger, {{"type", columnTypeName(c)}}));
    }
    // Scaled numbers lose their fraction, towards zero.
    for (int s = c.scale; s < 0; ++s) v /= 10;
    // Checked after scaling, because a large unscaled value can still fit: 12,345,678,901 with
    // scale -2 becomes 123,456,789.
    if (v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        throw DataError(base::format(msg::ColumnNumberOutOfIntegerRange, {{"value", v}}));
    return static_cast<std::int32_t>(v);
}

double valueFloat(const ResultColumn& c, const unsigned char* message, SourceKind kind,
                  const Regional& regional) {
    if (isNullValue(c, message)) return 0;
    const unsigned char* p = message + c.offset;
    switch (c.type) {
        case SQL_SHORT:
            return scaledToDouble(load<std::int16_t>(p), c.scale);
        case SQL_LONG:
            return scaledToDouble(load<std::int32_t>(p), c.scale);
        case SQL_INT64:
            return scaledToDouble(load<std::int64_t>(p), c.scale);
        case SQL_FLOAT:
            return load<float>(p);
        case SQL_DOUBLE:
            return load<double>(p);
        case SQL_TYPE_DATE:
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIME:
            // A date read as a number is its count of days, with the time of day as the fraction.
            return valueDateTime(c, message, kind, regional);
        case SQL_VARYING:
        case SQL_TEXT: {
            const std::string s = valueText(c, message, kind, regional);
            std::string t(trimBlanks(s));
            for (char& ch : t) {
                // from_chars knows only a point. With a comma as the regional separator 12,5
                // becomes 12.5, while 1.234 becomes 1#234 and fails below instead of passing as a
                // small number.
                if (ch == regional.decimalSeparator)
                    ch = '.';
                else if (ch == '.')
                    ch = '#';  // not a separator here
            }
            std::string_view v = t;
            if (!v.empty() && v.front() == '+') v.remove_prefix(1);
            double out = 0;
            const auto r = std::from_chars(v.data(), v.data() + v.size(), out);
            if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size())
                throw DataError(base::format(msg::ColumnNotValidFloat, {{"value", s}}));
            return out;
        }
        default:
            throw DataError(base::format(msg::ColumnNotNumber, {{"type", columnTypeName(c)}}));
    }
}

TDateTime valueDateTime(const ResultColumn& c, const unsigned char* message, SourceKind kind,
                        const Regional& regional) {
    if (isNullValue(c, message)) return 0;
    const unsigned char* p = message + c.offset;
    switch (c.type) {
        case SQL_TYPE_DATE:
            return load<std::int32_t>(p) - kIscDateOfDayZero;
        case SQL_TIMESTAMP: {
            const double day = load<std::int32_t>(p) - kIscDateOfDayZero;
            // Leaves the time out for a Date field, as valueText does, so text and number agree.
            if (kind == SourceKind::Date) return day;
            // Six in the morning is 0.25. On the day before day zero that gives -1.25, not -0.75.
            const double t = load<std::uint32_t>(p + 4) / kIscTimeUnitsPerDay;
            // Before day zero the time still counts forwards within its day.
            return day < 0 ? day - t : day + t;
        }
        case SQL_TYPE_TIME:
            // A time alone is a fraction of a day: 18:00 gives 0.75.
            return load<std::uint32_t>(p) / kIscTimeUnitsPerDay;
        case SQL_VARYING:
        case SQL_TEXT: {
            const std::string s = valueText(c, message, kind, regional);
            TDateTime out = 0;
            if (!regional.parseDate(s, out))
                throw DataError(base::format(msg::ColumnNotValidDate, {{"value", s}}));
            return out;
        }
        default:
            throw DataError(base::format(msg::ColumnNotDate, {{"type", columnTypeName(c)}}));
    }
}

}  // namespace mig
