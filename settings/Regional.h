// Regional formats: the short date format with its date separator, the long time format and the
// decimal separator, taken from the operating system or from the settings' overrides. Patterns
// are Windows-style: d, dd, M, MM, yy, yyyy for dates; h, hh, H, HH, m, mm, s, ss, tt for times.
#pragma once

#include <string>
#include <string_view>

#include "settings/DateTime.h"

namespace mig {

struct Regional {
    std::string shortDateFormat = "dd/MM/yyyy";  // "/" stands for the date separator
    char dateSeparator = '/';
    std::string longTimeFormat = "hh:mm:ss";
    char decimalSeparator = ',';

    // The user's formats as the operating system gives them; the defaults above for whatever
    // it does not give in a usable form.
    static Regional fromSystem();

    // Empty when the pattern is usable, otherwise why it is not.
    static std::string checkDatePattern(std::string_view pattern);
    static std::string checkTimePattern(std::string_view pattern);

    std::string formatDate(TDateTime value) const;      // short date format
    std::string formatDateTime(TDateTime value) const;  // date, then the time unless midnight
    std::string formatDate(const CivilDate& date) const;
    // hour 0-23; milliseconds are not shown by the patterns we take.
    std::string formatTime(int hour, int minute, int second) const;

    // Reads a text by the short date format: numbers in the format's order of day, month and
    // year, separated by the date separator, with nothing before or after them. Day and month
    // alone take the current year; a year of one or two digits goes in the hundred years that
    // begin 50 years before the current year. False for any other text.
    bool parseDate(std::string_view text, TDateTime& out) const;
    bool parseDate(std::string_view text, TDateTime& out, int currentYear) const;
};

// The system's own answers, before they are checked (one platform file each).
struct SystemRegionalFormats {
    std::string shortDateFormat;  // Windows-style, or empty when unknown
    char dateSeparator = 0;       // 0 when unknown
    std::string longTimeFormat;
    char decimalSeparator = 0;
};
SystemRegionalFormats querySystemRegionalFormats();

}  // namespace mig
