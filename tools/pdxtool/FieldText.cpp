#include "tools/pdxtool/FieldText.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "tools/pdxtool/Cp1252.h"

namespace mig::pdxtool {

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

const std::int64_t kOrdinalEpoch = daysFromCivil(1, 1, 1) - 1;

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

void pad(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
    out += digits;
}

std::string formatDate(std::int32_t ordinal) {
    int y = 0, m = 0, d = 0;
    ordinalToCivil(ordinal, y, m, d);
    std::string out;
    pad(out, y, 4);
    out += '-';
    pad(out, m, 2);
    out += '-';
    pad(out, d, 2);
    return out;
}

std::string formatTimeOfDay(std::int64_t ms) {
    std::string out;
    pad(out, ms / 3'600'000, 2);
    out += ':';
    pad(out, ms / 60'000 % 60, 2);
    out += ':';
    pad(out, ms / 1000 % 60, 2);
    if (ms % 1000 != 0) {
        out += '.';
        pad(out, ms % 1000, 3);
    }
    return out;
}

bool parseDigits(std::string_view text, int& value) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool parseDate(std::string_view text, std::int32_t& ordinal) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int y = 0, m = 0, d = 0;
    if (!parseDigits(text.substr(0, 4), y) || !parseDigits(text.substr(5, 2), m) ||
        !parseDigits(text.substr(8, 2), d))
        return false;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return false;
    ordinal = civilToOrdinal(y, m, d);
    return true;
}

// HH:MM:SS with an optional .m, .mm or .mmm.
bool parseTime(std::string_view text, std::int64_t& ms) {
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') return false;
    int h = 0, mi = 0, s = 0, frac = 0;
    if (!parseDigits(text.substr(0, 2), h) || !parseDigits(text.substr(3, 2), mi) ||
        !parseDigits(text.substr(6, 2), s))
        return false;
    if (text.size() > 8) {
        if (text[8] != '.' || text.size() > 12 || !parseDigits(text.substr(9), frac)) return false;
        for (std::size_t i = text.size(); i < 12; ++i) frac *= 10;
    }
    if (h > 23 || mi > 59 || s > 59) return false;
    ms = ((h * 60LL + mi) * 60 + s) * 1000 + frac;
    return true;
}

bool parseInteger(std::string_view text, std::int64_t& value) {
    const char* begin = text.data();
    if (!text.empty() && text.front() == '+') ++begin;
    const auto result = std::from_chars(begin, text.data() + text.size(), value);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size();
}

bool parseDouble(std::string_view text, double& value) {
    const char* begin = text.data();
    if (!text.empty() && text.front() == '+') ++begin;
    const auto result =
        std::from_chars(begin, text.data() + text.size(), value, std::chars_format::general);
    return !text.empty() && result.ec == std::errc() && result.ptr == text.data() + text.size() &&
           std::isfinite(value);
}

std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

std::int32_t civilToOrdinal(int year, int month, int day) {
    return static_cast<std::int32_t>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
        kOrdinalEpoch);
}

void ordinalToCivil(std::int32_t ordinal, int& year, int& month, int& day) {
    std::int64_t z = ordinal + kOrdinalEpoch + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

bool isNotWritten(pdx::FieldType type) {
    switch (type) {
        case pdx::FieldType::Memo:
        case pdx::FieldType::Blob:
        case pdx::FieldType::FmtMemo:
        case pdx::FieldType::Ole:
        case pdx::FieldType::Graphic:
        case pdx::FieldType::Bcd:
        case pdx::FieldType::Bytes:
            return true;
        default:
            return false;
    }
}

std::string formatField(const pdx::Record& record, int field, const pdx::FieldDef& def) {
    if (record.isNull(field)) return {};
    switch (def.type) {
        case pdx::FieldType::Alpha:
            return pdx::toUtf8(record.text(field), 1252);
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc:
            return std::to_string(record.integer(field));
        case pdx::FieldType::Number:
        case pdx::FieldType::Money:
            return formatNumber(record.number(field));
        case pdx::FieldType::Date:
            return formatDate(record.date(field));
        case pdx::FieldType::Time:
            return formatTimeOfDay(record.time(field));
        case pdx::FieldType::Timestamp: {
            const double ms = record.timestamp(field);
            if (!std::isfinite(ms)) return formatNumber(ms);
            const auto whole = static_cast<std::int64_t>(std::floor(ms));
            std::int64_t day = whole / kMsPerDay;
            std::int64_t rest = whole % kMsPerDay;
            if (rest < 0) rest += kMsPerDay, --day;
            return formatDate(static_cast<std::int32_t>(day)) + ' ' + formatTimeOfDay(rest);
        }
        case pdx::FieldType::Logical:
            return record.logical(field) ? "true" : "false";
        case pdx::FieldType::Memo:
        case pdx::FieldType::Blob:
        case pdx::FieldType::FmtMemo:
        case pdx::FieldType::Ole:
        case pdx::FieldType::Graphic: {
            // The length of the whole value, from the descriptor after the leader.
            const auto raw = record.raw(field);
            if (raw.size() < 10) return {};
            return std::to_string(readU32(raw, raw.size() - 10 + 4));
        }
        case pdx::FieldType::Bcd:
            return record.bcdText(field);
        case pdx::FieldType::Bytes:
            return std::to_string(record.raw(field).size());
    }
    return {};
}

std::string parseField(std::string_view cell, pdx::Record& record, int field,
                       const pdx::FieldDef& def) {
    if (cell.empty()) {
        record.setNull(field);
        return {};
    }
    switch (def.type) {
        case pdx::FieldType::Alpha: {
            std::string text;
            if (!utf8ToCp1252(cell, text)) return base::format(msg::CellNotUtf8);
            if (static_cast<int>(text.size()) > def.size)
                return base::format(msg::CellTextTooLong,
                                    {{"length", text.size()}, {"size", def.size}});
            if (text.find('\0') != std::string::npos) return base::format(msg::CellHoldsNul);
            record.setText(field, text);
            return {};
        }
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc: {
            std::int64_t value = 0;
            if (!parseInteger(cell, value))
                return base::format(msg::CellNotAnInteger, {{"value", cell}});
            const std::int64_t limit = def.type == pdx::FieldType::Short ? 32767 : 2147483647;
            // The lowest value of each type encodes as NULL-like bytes; it is left out.
            if (value > limit || value < -limit)
                return base::format(msg::CellOutsideRange, {{"value", cell}, {"limit", limit}});
            record.setInteger(field, value);
            return {};
        }
        case pdx::FieldType::Number:
        case pdx::FieldType::Money: {
            double value = 0;
            if (!parseDouble(cell, value))
                return base::format(msg::CellNotANumber, {{"value", cell}});
            record.setNumber(field, value);
            return {};
        }
        case pdx::FieldType::Date: {
            std::int32_t ordinal = 0;
            if (!parseDate(cell, ordinal))
                return base::format(msg::CellNotADate, {{"value", cell}});
            record.setDate(field, ordinal);
            return {};
        }
        case pdx::FieldType::Time: {
            std::int64_t ms = 0;
            if (!parseTime(cell, ms)) return base::format(msg::CellNotATime, {{"value", cell}});
            record.setTime(field, static_cast<std::int32_t>(ms));
            return {};
        }
        case pdx::FieldType::Timestamp: {
            std::int32_t ordinal = 0;
            std::int64_t ms = 0;
            if (cell.size() < 19 || cell[10] != ' ' || !parseDate(cell.substr(0, 10), ordinal) ||
                !parseTime(cell.substr(11), ms))
                return base::format(msg::CellNotATimestamp, {{"value", cell}});
            record.setTimestamp(field,
                                static_cast<double>(ordinal) * kMsPerDay + static_cast<double>(ms));
            return {};
        }
        case pdx::FieldType::Logical:
            if (cell == "true" || cell == "TRUE" || cell == "True") {
                record.setLogical(field, true);
                return {};
            }
            if (cell == "false" || cell == "FALSE" || cell == "False") {
                record.setLogical(field, false);
                return {};
            }
            return base::format(msg::CellNotALogical, {{"value", cell}});
        default:
            return base::format(msg::CellTypeNotWritten);
    }
}

}  // namespace mig::pdxtool
