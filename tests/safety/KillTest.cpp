// A program killed (as by kill -9) at any write of an append: the next open rolls the cut
// commit back, and the table holds exactly the commits that had returned (pdxtool append
// commits its rows together).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "paradox/Journal.h"
#include "tests/safety/SafetyTables.h"
#include "tests/support/Process.h"
#include "tests/support/Pxlib.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

const std::vector<std::int64_t> kPosted = {1,  31, 33, 35, 37, 39, 41, 43, 45, 47,  49, 51, 53,
                                           55, 57, 59, 61, 63, 65, 67, 69, 71, 200, 3,  5};

// Kills pdxtool append into a table of blocks of blockKiB at each of its writes in turn; after
// each, the next open leaves the table and every file as the commits that returned made them,
// each file ending at a whole block. Returns the kill points.
int killAtEveryWrite(int blockKiB) {
    TempDir base("kill-base");
    std::vector<std::int64_t> evens;
    for (int i = 1; i <= 30; ++i) evens.push_back(2 * i);
    const fs::path original = makeSafetyTable(base.path(), evens, "T.DB", blockKiB);
    const fs::path csv = base / "rows.csv";
    {
        std::ofstream out(csv, std::ios::binary);
        out << "CODE,NAME\n";
        for (auto c : kPosted) out << c << ",name " << c << "\n";
    }
    const fs::path pdxtool = buildProgram("tools/pdxtool/pdxtool-with-hooks");
    const auto sizes = sizesAfterEachPost(original, kPosted);
    int kills = 0, halfWrites = 0;
    for (long n = 0;; ++n) {
        const bool shortWrite = n % 3 == 2;
        TempDir dir("kill");
        const fs::path db = copyTableFamily(original, dir.path());
        setEnv("MIGRACAO_KILL_AT_WRITE", std::to_string(n));
        setEnv("MIGRACAO_KILL_WRITE_MODE", shortWrite ? "short" : "");
        const ProcessResult r = runProgram(pdxtool, {"append", db.string(), csv.string()});
        setEnv("MIGRACAO_KILL_AT_WRITE", "");
        setEnv("MIGRACAO_KILL_WRITE_MODE", "");
        if (r.exitCode == 0) break;  // the run needed fewer writes than n
        EXPECT_TRUE(r.exitCode == -1 || r.exitCode == 137) << "not killed: " << r.err;
        if (r.exitCode != -1 && r.exitCode != 137) break;
        ++(shortWrite ? halfWrites : kills);
        SCOPED_TRACE("killed at write " + std::to_string(n));
        const std::vector<std::int64_t> codes = codesOf(db);  // the open rolls back
        // The table holds the old records and the posted ones, or the old ones alone: the
        // rows went in as one commit.
        std::size_t k = codes.size() - evens.size();
        EXPECT_TRUE(k == 0 || k == kPosted.size()) << k << " rows: part of a commit";
        std::vector<std::int64_t> want = evens;
        want.insert(want.end(), kPosted.begin(),
                    kPosted.begin() + static_cast<long>(std::min(k, kPosted.size())));
        std::sort(want.begin(), want.end());
        EXPECT_EQ(codes, want);
        // Every file cut back to its size after the posts that returned: whole blocks.
        EXPECT_EQ(folderSizes(dir.path()), sizes[std::min(k, kPosted.size())]);
        EXPECT_EQ(wholeBlockFaults(db), std::vector<std::string>{});
        const auto report = pdx::checkTable(db);
        EXPECT_TRUE(report.ok()) << report.problems.front();
        EXPECT_EQ(report.notes, std::vector<std::string>{});
        EXPECT_EQ(readWithPxlib(db).records.size(), want.size());
        EXPECT_FALSE(fs::exists(pdx::journalPathFor(db)));
        if (testing::Test::HasFailure()) break;
    }
    std::cout << "  " << kills << " kill points, " << halfWrites << " kills after half a write\n";
    return kills + halfWrites;
}

TEST(KilledRun, EveryKillPointLeavesAWholeTableWithTheCommitsThatReturned) {
    // The journal, the pages of the .DB and the .PX, the journal's retirement.
    EXPECT_GE(killAtEveryWrite(1), 4);
}

// Blocks of 16 KiB behind a 2 KiB header lie across the 4 KiB pages: the last block of each
// file ends past the last page a post changes.
TEST(KilledRun, EveryKillPointLeavesFilesEndingAtWholeBlocks) {
    EXPECT_GE(killAtEveryWrite(16), 4);
}

// Only the test build of pdxtool holds the kill hook: the one operators run writes on when the
// environment asks for a kill at the first write.
TEST(KilledRun, OnlyTheProgramBuiltWithTheTestHooksStopsAtAWrite) {
    struct Case {
        const char* program;
        bool killed;
    };
    TempDir base("kill-hooks");
    const fs::path original = makeSafetyTable(base.path(), {2, 4});
    const fs::path csv = base / "rows.csv";
    std::ofstream(csv, std::ios::binary) << "CODE,NAME\n1,one\n3,three\n";
    for (const Case& c :
         {Case{"tools/pdxtool/pdxtool", false}, Case{"tools/pdxtool/pdxtool-with-hooks", true}}) {
        SCOPED_TRACE(c.program);
        TempDir dir("kill-hooks");
        const fs::path db = copyTableFamily(original, dir.path());
        setEnv("MIGRACAO_KILL_AT_WRITE", "0");
        const ProcessResult r =
            runProgram(buildProgram(c.program), {"append", db.string(), csv.string()});
        setEnv("MIGRACAO_KILL_AT_WRITE", "");
        if (c.killed) {
            EXPECT_TRUE(r.exitCode == -1 || r.exitCode == 137) << r.exitCode << " " << r.err;
            EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 4}));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{1, 2, 3, 4}));
        }
    }
}

}  // namespace
}  // namespace mig::test
