/*
 * Converts between civil dates, ordinals and TDateTime by counting days in 400-year eras of 146097
 * days. Years start in March inside the arithmetic, which puts the leap day last and keeps it out
 * of the month lengths.
 */
#include "settings/DateTime.h"

#include <cmath>

namespace mig {

namespace {

// Days from 0000-03-01 (proleptic Gregorian), after H. Hinnant's days_from_civil.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year from 1 March = 0: 10 May gives (153 * 2 + 2) / 5 + 9 = 70.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;  // days since 1970-01-01
}

constexpr std::int64_t kOrdinalOf1970 = 719163;  // date(1970,1,1).toordinal()

}  // namespace

std::int32_t civilToOrdinal(const CivilDate& date) {
    return static_cast<std::int32_t>(daysFromCivil(date.year, static_cast<unsigned>(date.month),
                                                   static_cast<unsigned>(date.day)) +
                                     kOrdinalOf1970);
}

CivilDate ordinalToCivil(std::int32_t ordinal) {
    std::int64_t z = static_cast<std::int64_t>(ordinal) - kOrdinalOf1970 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing. The last day of an era, 146096, gives 145999 / 365
    // = 399; without the final term it would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months from March = 0: day 70 gives 352 / 153 = 2, which is May, and 10 and 11 are January
    // and February.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return CivilDate{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

std::int32_t dateTimeToOrdinal(TDateTime value) {
    // The day is the integral part, truncated towards zero, as the legacy platform does it.
    return static_cast<std::int32_t>(std::trunc(value)) + kDayZeroOrdinal;
}

bool isValidCivilDate(const CivilDate& date) {
    // The month must be in range before it indexes kDays.
    if (date.year < 1 || date.year > 9999 || date.month < 1 || date.month > 12 || date.day < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
    const int max = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
    return date.day <= max;
}

}  // namespace mig
