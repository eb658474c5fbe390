// Dates as the program's own code sees them: a TDateTime is a double counting days since
// 30 December 1899 (day zero), the fraction being the time of day. Civil-date helpers here are
// shared by the source reads, the legacy tables and the jobs.
#pragma once

#include <cstdint>

namespace mig {

using TDateTime = double;

struct CivilDate {
    int year = 1899;
    int month = 12;
    int day = 30;
};

// Days since 0001-01-01 counted from 1 (Python's date.toordinal()); day zero is 693594.
std::int32_t civilToOrdinal(const CivilDate& date);
CivilDate ordinalToCivil(std::int32_t ordinal);

constexpr std::int32_t kDayZeroOrdinal = 693594;

inline TDateTime ordinalToDateTime(std::int32_t ordinal) {
    return static_cast<TDateTime>(ordinal - kDayZeroOrdinal);
}

// The whole day of a TDateTime, as an ordinal. Negative values (before day zero) keep their
// day: -1.25 is 29/12/1899 at 06:00, as the legacy platform counts it.
std::int32_t dateTimeToOrdinal(TDateTime value);

bool isValidCivilDate(const CivilDate& date);

}  // namespace mig
