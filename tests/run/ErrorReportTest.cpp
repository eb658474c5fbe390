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
        {"Key violation", "Key violation."}, {"done.", "done."},   {"Wow!", "Wow!"},
        {"(x)", "(x)"},                       {"trailing ", "trailing "}, {"", ""},
        {"code 7", "code 7."},
    };
    for (const Case& c : texts) EXPECT_EQ(errorReportText(c.argument), c.expected) << c.argument;

    const Case titles[] = {
        {"C:\\Apps\\TOOL.EXE", "Tool"}, {"/usr/bin/migracao", "migracao"},
        {"./MIGRACAO-CLI", "Migracao-cli"}, {"prj.Principal.exe", "prj"},
    };
    for (const Case& c : titles) EXPECT_EQ(applicationTitle(c.argument), c.expected) << c.argument;
}

}  // namespace
}  // namespace mig
