// Regional formats: writing dates and times by the patterns, and reading dates back by the
// legacy platform's rules.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <locale.h>
#endif

#include <cstdlib>
#include <optional>
#include <string>

#include "settings/Regional.h"

namespace mig {
namespace {

TDateTime day(int y, int m, int d) {
    return ordinalToDateTime(civilToOrdinal(CivilDate{y, m, d}));
}

Regional regional(const char* pattern, char separator, const char* time = "hh:mm:ss") {
    Regional r;
    r.shortDateFormat = pattern;
    r.dateSeparator = separator;
    r.longTimeFormat = time;
    return r;
}

TEST(Regional, FormatsDatesAndTimesByThePatterns) {
    struct Case {
        const char* pattern;
        char separator;
        const char* time;
        TDateTime value;
        const char* expected;
    };
    const Case cases[] = {
        {"dd/MM/yyyy", '/', "hh:mm:ss", day(2024, 2, 29), "29/02/2024"},
        {"d/M/yy", '.', "hh:mm:ss", day(2024, 3, 5), "5.3.24"},
        {"MM/dd/yyyy", '-', "hh:mm:ss", day(2024, 3, 5), "03-05-2024"},
        {"yyyy/MM/dd", '/', "hh:mm:ss", day(1, 1, 1), "0001/01/01"},
        {"dd-MM-yyyy", '/', "hh:mm:ss", day(2024, 3, 5), "05-03-2024"},  // "-" is a literal
        {"dd/MM/yyyy", '/', "hh:mm:ss", 0.0, "30/12/1899"},              // day zero, midnight
        {"dd/MM/yyyy", '/', "hh:mm:ss", day(2024, 3, 1) + 50709 / 86400.0, "01/03/2024 14:05:09"},
        {"dd/MM/yyyy", '/', "h:mm tt", day(2024, 3, 1) + 50709 / 86400.0, "01/03/2024 2:05 PM"},
        {"dd/MM/yyyy", '/', "H:mm", day(2024, 3, 1) + 0.25, "01/03/2024 6:00"},
        // Before day zero the fraction still counts forwards: -1.25 is 29/12/1899 06:00.
        {"dd/MM/yyyy", '/', "hh:mm:ss", -1.25, "29/12/1899 06:00:00"},
        // Half a millisecond before midnight rounds to the next millisecond, not to 24:00.
        {"dd/MM/yyyy", '/', "hh:mm:ss", day(2024, 3, 1) + 0.9999999999, "01/03/2024 23:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.expected);
        EXPECT_EQ(regional(c.pattern, c.separator, c.time).formatDateTime(c.value), c.expected);
    }
    EXPECT_EQ(regional("dd/MM/yyyy", '/').formatDate(day(2024, 3, 1) + 0.5), "01/03/2024");
}

TEST(Regional, ParsesDatesAsTheLegacyPlatformDid) {
    struct Case {
        const char* pattern;
        char separator;
        const char* text;
        bool ok;
        CivilDate date;
    };
    // Current year 2026: one- and two-digit years go in 1976..2075.
    const Case cases[] = {
        {"dd/MM/yyyy", '/', "29/02/2024", true, {2024, 2, 29}},
        {"dd/MM/yyyy", '/', "1/2/3", true, {2003, 2, 1}},
        {"dd/MM/yyyy", '/', "1/2/76", true, {1976, 2, 1}},
        {"dd/MM/yyyy", '/', "1/2/75", true, {2075, 2, 1}},
        {"dd/MM/yyyy", '/', "1/2/0024", true, {24, 2, 1}},  // four digits: the year as written
        {"dd/MM/yyyy", '/', "05/03", true, {2026, 3, 5}},   // day and month: this year
        {"MM/dd/yyyy", '/', "03/05", true, {2026, 3, 5}},
        {"MM/dd/yy", '/', "12/31/99", true, {1999, 12, 31}},
        {"yyyy/MM/dd", '/', "2024/02/29", true, {2024, 2, 29}},
        {"dd/MM/yyyy", '.', "29.02.2024", true, {2024, 2, 29}},
        {"dd/MM/yyyy", '/', "31/04/2024", false, {}},
        {"dd/MM/yyyy", '/', "29/02/2023", false, {}},
        {"dd/MM/yyyy", '/', "0/1/2024", false, {}},
        {"dd/MM/yyyy", '/', " 29/02/2024", false, {}},  // nothing before
        {"dd/MM/yyyy", '/', "29/02/2024 ", false, {}},  // nothing after
        {"dd/MM/yyyy", '/', "29/02/2024 14:05:09", false, {}},
        {"dd/MM/yyyy", '/', "29-02-2024", false, {}},
        {"dd/MM/yyyy", '/', "29//2024", false, {}},
        {"dd/MM/yyyy", '/', "29/02/2024/1", false, {}},
        {"dd/MM/yyyy", '/', "1/1/12345", false, {}},
        {"dd/MM/yyyy", '/', "29", false, {}},
        {"dd/MM/yyyy", '/', "", false, {}},
        {"dd/MM/yyyy", '/', "-1/02/2024", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " \"" + c.text + "\"");
        TDateTime out = 12345;
        const bool ok = regional(c.pattern, c.separator).parseDate(c.text, out, 2026);
        EXPECT_EQ(ok, c.ok);
        if (c.ok && ok) {
            EXPECT_EQ(out, ordinalToDateTime(civilToOrdinal(c.date)));
        }
    }
}

TEST(Regional, WrittenDatesReadBack) {
    for (const char* pattern : {"dd/MM/yyyy", "MM/dd/yyyy", "yyyy/MM/dd", "d/M/yyyy"}) {
        const Regional r = regional(pattern, '.');
        for (TDateTime value : {day(1, 1, 1), 0.0, day(2024, 2, 29), day(9999, 12, 31)}) {
            TDateTime back = -1;
            ASSERT_TRUE(r.parseDate(r.formatDate(value), back, 2026)) << pattern;
            EXPECT_EQ(back, value) << pattern;
        }
    }
}

TEST(Regional, ChecksPatterns) {
    EXPECT_EQ(Regional::checkDatePattern("dd/MM/yyyy"), "");
    EXPECT_EQ(Regional::checkDatePattern("d.M.yy"), "");
    EXPECT_NE(Regional::checkDatePattern("dd/mm/yyyy"), "");  // lower-case m is minutes
    EXPECT_NE(Regional::checkDatePattern("dd/MM"), "");
    EXPECT_NE(Regional::checkDatePattern("dd/MM/yyy"), "");
    EXPECT_NE(Regional::checkDatePattern("dddd/MM/yyyy"), "");
    EXPECT_NE(Regional::checkDatePattern("dd/MM/yyyy/dd"), "");
    EXPECT_EQ(Regional::checkTimePattern("hh:mm:ss"), "");
    EXPECT_EQ(Regional::checkTimePattern("h:mm tt"), "");
    EXPECT_NE(Regional::checkTimePattern("mm:ss"), "");
    EXPECT_NE(Regional::checkTimePattern("hh:mm:ss 'x"), "");
}

#ifndef _WIN32
TEST(Regional, PlainCLocaleGivesTheDefaults) {
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old ? old : "";
    for (const char* name : {"C", "POSIX", "xx_YY.UTF-8"}) {
        setenv("LC_ALL", name, 1);
        const Regional r = Regional::fromSystem();
        EXPECT_EQ(r.shortDateFormat, "dd/MM/yyyy") << name;
        EXPECT_EQ(r.dateSeparator, '/') << name;
        EXPECT_EQ(r.longTimeFormat, "hh:mm:ss") << name;
        EXPECT_EQ(r.decimalSeparator, ',') << name;
    }
    if (old)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}
#endif

#ifndef _WIN32
// The formats of real locales, as the system defines them: the date pattern and separator from
// the date format, the time pattern from the time format, the decimal separator from the radix
// character (not the thousands separator, which is its opposite in both).
TEST(Regional, ReadsTheFormatsOfRealLocales) {
    struct Case {
        const char* locale;
        const char* date;
        char dateSeparator;
        const char* time;
        char decimalSeparator;
    };
    const Case cases[] = {
        {"pt_BR.UTF-8", "dd/MM/yyyy", '/', "HH:mm:ss", ','},
        {"en_US.UTF-8", "MM/dd/yyyy", '/', "hh:mm:ss tt", '.'},
    };
    const char* old = std::getenv("LC_ALL");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const locale_t present = newlocale(LC_ALL_MASK, c.locale, nullptr);
        if (present == nullptr) {
            ADD_FAILURE() << "the locale " << c.locale
                          << " is not installed: scripts/install-deps.sh generates it";
            continue;
        }
        freelocale(present);
        setenv("LC_ALL", c.locale, 1);
        const Regional r = Regional::fromSystem();
        EXPECT_EQ(r.shortDateFormat, c.date);
        EXPECT_EQ(r.dateSeparator, c.dateSeparator);
        EXPECT_EQ(r.longTimeFormat, c.time);
        EXPECT_EQ(r.decimalSeparator, c.decimalSeparator);
    }
    if (saved)
        setenv("LC_ALL", saved->c_str(), 1);
    else
        unsetenv("LC_ALL");
}
#endif

}  // namespace
}  // namespace mig
