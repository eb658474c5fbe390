/*
 * Turns dates and times into text by Windows-style patterns, and texts back into dates. Patterns
 * are read from left to right in runs of one letter, with quoted parts taken as literals. The
 * check methods decide whether a pattern is usable, and fromSystem applies them before a system
 * pattern replaces a default. Formatting and parsing do not repeat those checks, so a pattern set
 * directly in the fields should pass them first. Values travel from TDateTime through an ordinal
 * to a CivilDate, and parseDate goes the opposite way.
 */
#include "settings/Regional.h"

#include <cmath>
#include <cstdint>
#include <ctime>

#include "base/Messages.h"

namespace mig {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// Plain ASCII ranges, so the result does not depend on the C locale.
bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// i must be inside s. The result is at least 1, which guarantees that the loops stepping by it
// move on.
std::size_t runLength(std::string_view s, std::size_t i) {
    std::size_t n = 1;
    while (i + n < s.size() && s[i + n] == s[i]) ++n;
    return n;
}

// Skips a quoted literal starting at i (a ' or "); returns the index after it, or npos when the
// quote is not closed.
std::size_t skipQuoted(std::string_view s, std::size_t i) {
    // The literal ends at the same kind of quote that opened it, so the other kind may stand
    // inside.
    const std::size_t close = s.find(s[i], i + 1);
    return close == std::string_view::npos ? close : close + 1;
}

// Digits are produced last first and then popped in reverse. width is a minimum: 5 in width 2
// gives "05", while 2024 in width 1 stays "2024".
void appendNumber(std::string& out, int value, int width) {
    char buf[16];
    int n = 0;
    unsigned v = static_cast<unsigned>(value < 0 ? -value : value);
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (value < 0) out.push_back('-');
    for (int i = n; i < width; ++i) out.push_back('0');
    while (n > 0) out.push_back(buf[--n]);
}

struct DayTime {
    std::int32_t ordinal;
    int hour, minute, second, ms;
};

// Splits a TDateTime as the legacy platform does: the day is the integral part; the time is
// the fraction's absolute value, rounded to the millisecond.
DayTime splitDateTime(TDateTime value) {
    // -1.25 gives ordinal 693593 (29/12/1899) and a fraction of 0.25, which is 21600000 ms or
    // 06:00.
    DayTime r{};
    r.ordinal = dateTimeToOrdinal(value);
    double whole = 0;
    const double frac = std::fabs(std::modf(value, &whole));
    std::int64_t ms = std::llround(frac * static_cast<double>(kMsPerDay));
    // A fraction just under 1 can round up to a full day. The ordinal is already fixed, so the
    // time is held at 23:59:59.999 rather than becoming hour 24.
    if (ms >= kMsPerDay) ms = kMsPerDay - 1;
    r.hour = static_cast<int>(ms / 3600000);
    r.minute = static_cast<int>(ms / 60000 % 60);
    r.second = static_cast<int>(ms / 1000 % 60);
    r.ms = static_cast<int>(ms % 1000);
    return r;
}

int currentLocalYear() {
    const std::time_t now = std::time(nullptr);
    const std::tm* tm = std::localtime(&now);  // NOLINT: read at once, single-threaded use
    // tm_year counts from 1900; the year 2000 stands in when the local time cannot be had.
    return tm ? tm->tm_year + 1900 : 2000;
}

}  // namespace

std::string Regional::checkDatePattern(std::string_view p) {
    int days = 0, months = 0, years = 0;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            i = skipQuoted(p, i);
            if (i == std::string_view::npos) return base::format(msg::PatternQuoteNotClosed);
            continue;
        }
        if (!isAsciiLetter(c)) {
            // A digit in the pattern would be written out among the digits of the date itself.
            if (isDigit(c)) return base::format(msg::PatternDigitsNotAllowed);
            ++i;
            continue;
        }
        // The run is judged whole, so "ddd" is refused as one unknown group and not taken as "dd"
        // and "d".
        const std::size_t n = runLength(p, i);
        if (c == 'd' && n <= 2)
            ++days;
        else if (c == 'M' && n <= 2)
            ++months;
        else if (c == 'y' && (n == 2 || n == 4))
            ++years;
        else
            return base::format(msg::DatePatternUnknownLetters, {{"letters", p.substr(i, n)}});
        i += n;
    }
    // Each part must appear exactly once: a missing one would leave parseDate without its place,
    // and "dd/MM/yyyy dd" is refused for its second day.
    if (days != 1 || months != 1 || years != 1)
        return base::format(msg::DatePatternNeedsDayMonthYear);
    return {};
}

std::string Regional::checkTimePattern(std::string_view p) {
    int hours = 0;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            i = skipQuoted(p, i);
            if (i == std::string_view::npos) return base::format(msg::PatternQuoteNotClosed);
            continue;
        }
        if (!isAsciiLetter(c)) {
            if (isDigit(c)) return base::format(msg::PatternDigitsNotAllowed);
            ++i;
            continue;
        }
        const std::size_t n = runLength(p, i);
        // Both m and n mean minutes here, and case matters except for the hour.
        const bool ok = ((c == 'h' || c == 'H') && n <= 2) || ((c == 'm' || c == 'n') && n <= 2) ||
                        (c == 's' && n <= 2) || (c == 't' && n <= 2) ||
                        (c == 'z' && (n == 1 || n == 3));
        if (!ok) return base::format(msg::TimePatternUnknownLetters, {{"letters", p.substr(i, n)}});
        if (c == 'h' || c == 'H') ++hours;
        i += n;
    }
    // An hour is the one required part, so "HH" alone is usable.
    if (hours == 0) return base::format(msg::TimePatternNeedsHour);
    return {};
}

std::string Regional::formatDate(const CivilDate& date) const {
    std::string out;
    out.reserve(shortDateFormat.size() + 2);
    const std::string_view p = shortDateFormat;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = skipQuoted(p, i);
            // end is one past the closing quote, so the literal stops at end - 1: for 'de' at 0,
            // end is 4 and two characters from 1 are copied. An unclosed literal runs to the end
            // of the pattern.
            const std::size_t stop = end == std::string_view::npos ? p.size() : end - 1;
            out.append(p.substr(i + 1, stop - i - 1));
            i = end == std::string_view::npos ? p.size() : end;
            continue;
        }
        // Quoted text was handled above, so a slash inside quotes stays a slash.
        if (c == '/') {
            out.push_back(dateSeparator);
            ++i;
            continue;
        }
        // Anything else, such as a dot, a hyphen or a blank, is copied as it is.
        if (c != 'd' && c != 'M' && c != 'y') {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t n = runLength(p, i);
        if (c == 'd')
            appendNumber(out, date.day, static_cast<int>(n));
        else if (c == 'M')
            appendNumber(out, date.month, static_cast<int>(n));
        else if (n <= 2)
            appendNumber(out, date.year % 100, 2);
        else
            appendNumber(out, date.year, 4);
        i += n;
    }
    return out;
}

std::string Regional::formatTime(int hour, int minute, int second) const {
    std::string out;
    out.reserve(longTimeFormat.size() + 4);
    const std::string_view p = longTimeFormat;
    // Looked up before the loop because the AM/PM mark usually comes after the hour it affects.
    const bool twelveHour = p.find('t') != std::string_view::npos;
    for (std::size_t i = 0; i < p.size();) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = skipQuoted(p, i);
            const std::size_t stop = end == std::string_view::npos ? p.size() : end - 1;
            out.append(p.substr(i + 1, stop - i - 1));
            i = end == std::string_view::npos ? p.size() : end;
            continue;
        }
        if (!isAsciiLetter(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        const std::size_t n = runLength(p, i);
        const int w = static_cast<int>(n);
        switch (c) {
            case 'h':
            case 'H': {
                int h = hour;
                // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1. H keeps the
                // 24-hour value even beside an AM/PM mark.
                if (twelveHour && c == 'h') {
                    h = hour % 12;
                    if (h == 0) h = 12;
                }
                appendNumber(out, h, w);
                break;
            }
            case 'm':
            case 'n':
                appendNumber(out, minute, w);
                break;
            case 's':
                appendNumber(out, second, w);
                break;
            case 't':
                // A single t writes just the first letter, A or P.
                out.append(hour < 12 ? "AM" : "PM", n == 1 ? 1 : 2);
                break;
            case 'z':
                // No milliseconds reach this method, so zzz prints "000".
                appendNumber(out, 0, w);
                break;
            default:
                out.append(p.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string Regional::formatDate(TDateTime value) const {
    return formatDate(ordinalToCivil(dateTimeToOrdinal(value)));
}

std::string Regional::formatDateTime(TDateTime value) const {
    const DayTime t = splitDateTime(value);
    std::string out = formatDate(ordinalToCivil(t.ordinal));
    // Milliseconds count as well: a fifth of a second after midnight is not midnight and prints
    // its time as zeros.
    if (t.hour != 0 || t.minute != 0 || t.second != 0 || t.ms != 0) {
        out.push_back(' ');
        out += formatTime(t.hour, t.minute, t.second);
    }
    return out;
}

bool Regional::parseDate(std::string_view text, TDateTime& out) const {
    return parseDate(text, out, currentLocalYear());
}

// Works in three steps: the order of the parts from the pattern, the numbers from the text, then
// the date from both. out is written just before success, so a false result leaves it unchanged.
bool Regional::parseDate(std::string_view text, TDateTime& out, int currentYear) const {
    // The order of day, month and year in the pattern.
    char order[3] = {0, 0, 0};
    int found = 0;
    const std::string_view p = shortDateFormat;
    for (std::size_t i = 0; i < p.size() && found < 3;) {
        const char c = p[i];
        if (c == '\'' || c == '"') {
            const std::size_t end = skipQuoted(p, i);
            if (end == std::string_view::npos) break;
            i = end;
            continue;
        }
        if (c == 'd' || c == 'M' || c == 'y') {
            // A repeated letter keeps its first place, so order holds three different letters when
            // found reaches 3.
            bool seen = false;
            for (int k = 0; k < found; ++k) seen = seen || order[k] == c;
            if (!seen) order[found++] = c;
            i += runLength(p, i);
            continue;
        }
        ++i;
    }
    // Guards against a pattern that lacks a part or has an unclosed quote before all three are
    // found.
    if (found != 3) return false;

    int values[3] = {0, 0, 0};
    // How many digits were typed matters for the year: "05" is completed with a century, "0005" is
    // the year 5.
    int digits[3] = {0, 0, 0};
    int count = 0;
    std::size_t i = 0;
    while (true) {
        // Reached with three numbers only after another separator, so both a fourth number and a
        // trailing separator are refused.
        if (count == 3) return false;
        int v = 0;
        int n = 0;
        while (i < text.size() && isDigit(text[i])) {
            // Four digits at most, which also keeps v far from overflowing.
            if (++n > 4) return false;
            v = v * 10 + (text[i] - '0');
            ++i;
        }
        // Refuses an empty text, a leading separator and two separators in a row.
        if (n == 0) return false;
        values[count] = v;
        digits[count] = n;
        ++count;
        if (i == text.size()) break;
        if (text[i] != dateSeparator) return false;
        ++i;
    }
    if (count < 2) return false;

    CivilDate date;
    int yearDigits = 0;
    if (count == 2) {
        // Day and month alone, in the pattern's order of the two; the current year.
        const bool monthFirst = order[0] == 'M' || (order[0] == 'y' && order[1] == 'M');
        // "3/5" is 3 May under dd/MM/yyyy and 5 March under MM/dd/yyyy. A year in first place is
        // passed over to see which of the two follows it.
        date.month = monthFirst ? values[0] : values[1];
        date.day = monthFirst ? values[1] : values[0];
        date.year = currentYear;
    } else {
        for (int k = 0; k < 3; ++k) {
            if (order[k] == 'd') date.day = values[k];
            if (order[k] == 'M') date.month = values[k];
            if (order[k] == 'y') {
                date.year = values[k];
                yearDigits = digits[k];
            }
        }
        if (yearDigits <= 2) {
            // With currentYear 2024 base is 1974 and the century added is 1900: 74 gives 1974,
            // while 73 gives 1973, falls below base and becomes 2073.
            const int base = currentYear - 50;
            date.year += base - base % 100;
            if (date.year < base) date.year += 100;
        }
    }
    // The numbers have had no range check until now; this is where 31/02 or month 13 is refused.
    if (!isValidCivilDate(date)) return false;
    out = ordinalToDateTime(civilToOrdinal(date));
    return true;
}

Regional Regional::fromSystem() {
    Regional r;
    const SystemRegionalFormats sys = querySystemRegionalFormats();
    // Pattern and separator are taken together or not at all, so a system pattern is not paired
    // with the default separator. The time pattern and the decimal separator are decided on their
    // own.
    if (!sys.shortDateFormat.empty() && checkDatePattern(sys.shortDateFormat).empty() &&
        sys.dateSeparator != 0) {
        r.shortDateFormat = sys.shortDateFormat;
        r.dateSeparator = sys.dateSeparator;
    }
    if (!sys.longTimeFormat.empty() && checkTimePattern(sys.longTimeFormat).empty())
        r.longTimeFormat = sys.longTimeFormat;
    if (sys.decimalSeparator != 0) r.decimalSeparator = sys.decimalSeparator;
    return r;
}

}  // namespace mig
