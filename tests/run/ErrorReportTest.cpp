#include "run/ErrorReport.h"

#include <gtest/gtest.h>

namespace mig {
namespace {

struct Case {
    const char* argument;
    const char* expected;
};

TEST(ErrorReport, AddsFullStopAfterLettersAndDigitsOnly) {
    const Case texts[] = {
        {"Key violation", "Key violation."},
        {"done.", "done."},
        {"Wow!", "Wow!"},
        {"(x)", "(x)"},
        {"trailing ", "trailing "},
        {"", ""},
        {"code 7", "code 7."},
    };
    for (const Case& c : texts) EXPECT_EQ(errorReportText(c.argument), c.expected) << c.argument;

    const Case titles[] = {
        {"C:\\Apps\\TOOL.EXE", "Tool"},
        {"/usr/bin/migracao", "migracao"},
        {"./MIGRACAO-CLI", "Migracao-cli"},
        {"prj.Principal.exe", "prj"},
        // Accented capitals are lowered as the ANSI code page has them, in UTF-8 ...
        {"/opt/MIGRA\xC3\x87\xC3\x83O", "Migra\xC3\xA7\xC3\xA3o"},
        {"/opt/\xC3\x89\xC3\x89\xC5\xA0\xC5\xB8\xC3\x97",
         "\xC3\x89\xC3\xA9\xC5\xA1\xC3\xBF\xC3\x97"},  // ÉÉŠŸ×
        {"/opt/A\xCE\xA9", "A\xCE\xA9"},               // Ω is not in the code page: it stays
        // ... and in the code page's own bytes.
        {"C:\\MIGRA\xC7\xC3O.EXE", "Migra\xE7\xE3o"},
        {"C:\\A\x8A\x9F\xD7\xDE", "A\x9A\xFF\xD7\xFE"},
    };
    for (const Case& c : titles) EXPECT_EQ(applicationTitle(c.argument), c.expected) << c.argument;
}

}  // namespace
}  // namespace mig
