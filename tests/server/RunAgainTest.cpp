// Runs of one job with source rows added between them. The source is reached through the test
// server, so that rows can be added while the session keeps its connection open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/JobHarness.h"

namespace mig::test {
namespace {

std::string groupRows(int from, int to) {
    std::string sql;
    for (int i = from; i <= to; ++i)
        sql += "INSERT INTO GRUPOS VALUES (" + std::to_string(i) + ", 'Grupo " + std::to_string(i) +
               "');\n";
    return sql;
}

LegacyTableOptions unkeyed() {
    LegacyTableOptions options;
    options.keyed = false;
    return options;
}

#define SKIP_WITHOUT_SERVER()                                                                \
    if (const char* off = std::getenv("MIGRACAO_NO_SERVER"); off && std::string(off) == "1") \
    GTEST_SKIP() << "Firebird server tests are disabled (MIGRACAO_NO_SERVER=1)"

TEST(RunAgain, RowsAddedBetweenRunsAreCopiedWithTheNewCount) {
    SKIP_WITHOUT_SERVER();
    JobHarness h(groupRows(1, 10), unkeyed(), /*overServer=*/true);
    h.run(JobId::Grupos);
    EXPECT_EQ(h.progress.maximum, 10);
    EXPECT_EQ(h.progress.percent(), 100);

    h.addRows(groupRows(11, 12));
    h.progress.shownPercents.clear();
    h.run(JobId::Grupos);
    EXPECT_EQ(h.progress.maximum, 12);
    // Each run starts its gauge at 0 rather than at what the last run left.
    ASSERT_FALSE(h.progress.shownPercents.empty());
    EXPECT_EQ(h.progress.shownPercents.front(), 0);
    EXPECT_EQ(h.progress.percent(), 100);
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 22u);
    EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
}

TEST(RunAgain, AnEmptyFirstRunDoesNotHideRowsAddedLater) {
    SKIP_WITHOUT_SERVER();
    JobHarness h("", unkeyed(), /*overServer=*/true);
    h.run(JobId::Grupos);
    EXPECT_EQ(h.progress.maximum, 0);

    h.addRows(groupRows(1, 3));
    h.run(JobId::Grupos);
    EXPECT_EQ(h.progress.maximum, 3);
    EXPECT_EQ(h.progress.percent(), 100);
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 3u);
}

}  // namespace
}  // namespace mig::test
