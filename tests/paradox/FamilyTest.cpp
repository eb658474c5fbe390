// The names of a table family's files: the one rule the journal (which files a post may write)
// and the table (which index files it opens and keeps) both go by.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "paradox/Family.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(Family, FileNamesInAnyCaseBelongOrNot) {
    const struct {
        const char* name;
        bool member;
    } cases[] = {
        {"T.DB", true},    {"t.db", true},  {"T.PX", true},   {"T.Mb", true},   {"T.X02", true},
        {"T.x0a", true},   {"T.YFF", true}, {"T.XG0", true},  {"T.ygF", true},  {"T.MJ", false},
        {"T.VAL", false},  {"T.X0", false}, {"T.X0G", false}, {"T.XGG", false}, {"T.Z02", false},
        {"T.X023", false}, {"T", false},    {"T.TV", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pdx::isFamilyFile(c.name), c.member) << c.name;
}

TEST(Family, SecondaryIndexesAreTheTablesIndexFilesInAnyCaseAndNothingElse) {
    mig::test::TempDir dir("family");
    for (const char* name : {"T.DB", "T.PX", "t.x02", "T.Y02", "T.XG0", "t.yg0", "T.MJ", "T.VAL",
                             "T.X0G", "Other.X02", "T2.Y02"})
        std::ofstream(dir / name) << "x";
    const std::vector<fs::path> found = pdx::findSecondaryIndexes(dir / "T.DB");
    const std::vector<fs::path> expected{dir / "T.XG0", dir / "T.Y02", dir / "t.x02",
                                         dir / "t.yg0"};
    EXPECT_EQ(found, expected);
    // Every file the table opens as an index is one the journal keeps.
    for (const auto& p : found) EXPECT_TRUE(pdx::isFamilyFile(p)) << p;
}

TEST(Family, CompanionsAndTheJournalAreFoundInAnyCase) {
    mig::test::TempDir dir("family");
    for (const char* name : {"T.DB", "t.px", "T.mj", "Other.MB"}) std::ofstream(dir / name) << "x";
    // The file found is the one there (a file system that ignores case may give the name asked).
    EXPECT_TRUE(fs::equivalent(pdx::findCompanion(dir / "T.DB", ".PX"), dir / "t.px"));
    EXPECT_EQ(pdx::findCompanion(dir / "T.DB", ".MB"), fs::path());
    EXPECT_TRUE(fs::equivalent(pdx::findJournal(dir / "T.DB"), dir / "T.mj"));
    EXPECT_EQ(pdx::journalPathFor(dir / "T.DB"), dir / "T.MJ");
    EXPECT_EQ(pdx::familyKey(dir / "T.DB"), pdx::familyKey(dir / "." / "t.x02"));
    EXPECT_NE(pdx::familyKey(dir / "T.DB"), pdx::familyKey(dir / "T2.DB"));
}

}  // namespace
