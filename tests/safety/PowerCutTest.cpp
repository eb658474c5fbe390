// A power cut at any write of a run of transactions over two tables (a product and its tax
// row per source row): a disk cache loses a random part of what was written since the last
// flush. The next open leaves each table whole, holding the records of a prefix of the rows
// made of whole commits, and the second table never ahead of the first. A cut during commits
// of updates that change a few bytes here and there, where the sector being written may come
// back as garbage, leaves every file exactly as one of the commits left it.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>

#include "paradox/Journal.h"
#include "paradox/hooks/FaultInjection.h"
#include "tests/safety/SafetyTables.h"
#include "tests/support/Pxlib.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

// Before, between and after the codes the tables hold, so that rows split blocks and grow the
// index; a commit every kRowsPerCommit rows.
const std::vector<std::int64_t> kRows = {1,  31, 33, 35, 37, 39, 41, 43, 45,  47,  49, 51, 53, 55,
                                         57, 59, 61, 63, 65, 67, 69, 71, 200, 201, 3,  5,  7};
constexpr std::size_t kRowsPerCommit = 5;
constexpr int kCut = 42;      // the child's exit code when the power went
constexpr int kFinished = 0;  // the child ran every row before the cut point

std::vector<std::int64_t> evens() {
    std::vector<std::int64_t> v;
    for (int i = 1; i <= 30; ++i) v.push_back(2 * i);
    return v;
}

// The run of the child process: each row a product and its tax row, undone alone when it
// fails, committed in groups.
void runRows(const fs::path& products, const fs::path& taxes) {
    auto p = pdx::Table::open(products);
    auto t = pdx::Table::open(taxes);
    pdx::Transaction txn;
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        pdx::Savepoint row;
        insertCode(*p, kRows[i]);
        insertCode(*t, kRows[i]);
        row.release();
        if ((i + 1) % kRowsPerCommit == 0) txn.commit();
    }
    txn.commit();
}

// Runs `run` in a child process whose power goes at write n (garble: as powerCutAfter's);
// returns its exit code.
int runUntilCut(const std::function<void()>& run, long n, std::uint64_t pattern,
                bool garble = false) {
    std::cout.flush();
    const pid_t child = ::fork();
    if (child == 0) {
        int code = kFinished;
        try {
            pdx::FaultInjection::powerCutAfter(n, pattern, kCut, garble);
            run();
        } catch (...) {
            code = 3;
        }
        std::_Exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How many rows the table holds beyond the evens, checked to be a prefix of kRows.
std::size_t rowsHeld(const fs::path& db) {
    const std::vector<std::int64_t> codes = codesOf(db);  // the open rolls back
    const std::vector<std::int64_t> before = evens();
    EXPECT_GE(codes.size(), before.size());
    const std::size_t k = codes.size() - std::min(codes.size(), before.size());
    std::vector<std::int64_t> want = before;
    want.insert(want.end(), kRows.begin(),
                kRows.begin() + static_cast<long>(std::min(k, kRows.size())));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(codes, want) << db.filename() << " holds other rows than a prefix";
    const auto report = pdx::checkTable(db);
    EXPECT_TRUE(report.ok()) << db.filename() << ": " << report.problems.front();
    EXPECT_EQ(report.notes, std::vector<std::string>{});
    EXPECT_EQ(wholeBlockFaults(db), std::vector<std::string>{});
    EXPECT_EQ(readWithPxlib(db).records.size(), codes.size()) << db.filename();
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(db))) << "the journal outlived the open";
    return k;
}

// Cuts the power at every write of the run in turn, for each of the patterns of what the disk
// keeps, over tables of blocks of blockKiB. Returns the cuts.
int cutAtEveryWrite(int blockKiB, std::uint64_t patterns) {
    TempDir base("power-base");
    const fs::path products = makeSafetyTable(base.path(), evens(), "P.DB", blockKiB);
    const fs::path taxes = makeSafetyTable(base.path(), evens(), "X.DB", blockKiB);
    const auto whole = [](std::size_t k) { return k % kRowsPerCommit == 0 || k == kRows.size(); };
    int points = 0;
    std::size_t taxBehind = 0;
    for (std::uint64_t pattern = 1; pattern <= patterns; ++pattern) {
        for (long n = 0;; ++n) {
            TempDir dir("power");
            const fs::path p = copyTableFamily(products, dir.path());
            const fs::path t = copyTableFamily(taxes, dir.path());
            const int code = runUntilCut([&] { runRows(p, t); }, n,
                                         pattern * 1000 + static_cast<std::uint64_t>(n));
            if (code == kFinished) {
                EXPECT_EQ(codesOf(p).size(), 30 + kRows.size());
                EXPECT_EQ(codesOf(t).size(), 30 + kRows.size());
                break;
            }
            EXPECT_EQ(code, kCut) << "the child failed before the cut at write " << n;
            if (code != kCut) return points;
            ++points;
            SCOPED_TRACE("power cut at write " + std::to_string(n) + ", pattern " +
                         std::to_string(pattern));
            const std::size_t inProducts = rowsHeld(p);
            const std::size_t inTaxes = rowsHeld(t);
            EXPECT_TRUE(whole(inProducts)) << inProducts << " rows: part of a commit";
            EXPECT_TRUE(whole(inTaxes)) << inTaxes << " rows: part of a commit";
            EXPECT_LE(inTaxes, inProducts) << "a tax row without its product";
            if (inTaxes < inProducts) ++taxBehind;
            if (testing::Test::HasFailure()) return points;
        }
    }
    std::cout << "  " << points << " power cuts, " << taxBehind
              << " left the tax table one commit behind\n";
    return points;
}

TEST(PowerCut, EveryCutLeavesWholeTablesHoldingWholeCommitsOfAPrefix) {
    EXPECT_GT(cutAtEveryWrite(1, 6), 200);
}

// Blocks of 8 KiB lie across the 4 KiB pages: after every cut each file still ends at a whole
// block (fewer patterns: the pages written are the same as above).
TEST(PowerCut, EveryCutLeavesFilesEndingAtWholeBlocks) {
    EXPECT_GT(cutAtEveryWrite(8, 2), 40);
}

// Updates that change a few bytes of records spread over a page or over neighbouring pages, a
// commit each list of codes; the sectors a cut drops over what a file held may come back as
// garbage. Rolled back at the next open, every file is byte for byte what a commit left.
struct UpdateCase {
    const char* what;
    int blockKiB;
    std::vector<std::vector<std::int64_t>> commits;
};

const std::vector<UpdateCase> kUpdateCases = {
    {"a few records of one block", 1, {{3, 5, 9}, {4, 8}}},
    {"records far apart in neighbouring blocks and pages",
     1,
     {{1, 20, 40, 75, 110, 150}, {2, 149}}},
    {"records at both ends of blocks across two pages", 8, {{1, 64, 65, 128, 150}, {63, 66}}},
};

std::vector<std::int64_t> upTo150() {
    std::vector<std::int64_t> v;
    for (int i = 1; i <= 150; ++i) v.push_back(i);
    return v;
}

// Runs the first `commits` commits of the case: each code's NAME gains a mark of the commit.
void runUpdates(const fs::path& db, const UpdateCase& c, std::size_t commits) {
    auto table = pdx::Table::open(db);
    pdx::Transaction txn;
    for (std::size_t k = 0; k < commits; ++k) {
        for (const std::int64_t code : c.commits[k]) {
            pdx::Record probe = table->blankRecord();
            probe.setInteger(0, code);
            const auto id = table->find(0, probe);
            ASSERT_TRUE(id.has_value()) << code;
            pdx::Record r = table->read(*id);
            r.setText(1, "name " + std::to_string(code) + "/" + std::to_string(k));
            table->update(*id, r);
        }
        txn.commit();
    }
}

// Cuts the power at every write of the case's commits in turn, over a table holding codes, for
// four patterns of what the disk keeps (sectors dropped come back as garbage). Rolled back at
// the next open, the files are byte for byte those one of the commits left, never an earlier
// one than a cut before it left.
void cutAtEveryUpdateWrite(const UpdateCase& c, const std::vector<std::int64_t>& codes) {
    SCOPED_TRACE(c.what);
    TempDir base("power-update-base");
    const fs::path db = makeSafetyTable(base.path(), codes, "U.DB", c.blockKiB);
    // What the folder holds after each number of commits.
    std::vector<std::vector<std::pair<std::string, std::string>>> states;
    for (std::size_t k = 0; k <= c.commits.size(); ++k) {
        TempDir dir("power-update-state");
        const fs::path copy = copyTableFamily(db, dir.path());
        runUpdates(copy, c, k);
        states.push_back(folderBytes(dir.path()));
    }
    int cuts = 0;
    for (std::uint64_t pattern = 1; pattern <= 4; ++pattern) {
        std::size_t reached = 0;
        for (long n = 0;; ++n) {
            TempDir dir("power-update");
            const fs::path copy = copyTableFamily(db, dir.path());
            const int code = runUntilCut([&] { runUpdates(copy, c, c.commits.size()); }, n,
                                         pattern * 1000 + static_cast<std::uint64_t>(n), true);
            if (code == kFinished) break;
            ASSERT_EQ(code, kCut) << "the child failed before the cut at write " << n;
            ++cuts;
            SCOPED_TRACE("power cut at write " + std::to_string(n) + ", pattern " +
                         std::to_string(pattern));
            EXPECT_EQ(codesOf(copy), codes);  // the open rolls back
            EXPECT_FALSE(fs::exists(pdx::journalPathFor(copy)));
            const auto held = folderBytes(dir.path());
            const auto it = std::find(states.begin(), states.end(), held);
            ASSERT_NE(it, states.end()) << "the files are not those of any commit";
            const auto k = static_cast<std::size_t>(it - states.begin());
            EXPECT_GE(k, reached) << "a later cut left an earlier commit";
            reached = k;
        }
    }
    EXPECT_GT(cuts, 4 * static_cast<int>(c.commits.size()));
}

TEST(PowerCut, EveryCutOfUpdatesLeavesTheFilesOfACommitWhenSectorsComeBackAsGarbage) {
    for (const UpdateCase& c : kUpdateCases) cutAtEveryUpdateWrite(c, upTo150());
}

// A commit that changes every page of a table of 1.5 MB: the journal takes several writes
// (it goes to its file a megabyte at a time, the first with its header), and the run of old
// pages, longer than a record holds, is journaled in several records.
TEST(PowerCut, EveryCutOfACommitWhoseJournalTakesSeveralWritesLeavesTheFilesOfACommit) {
    std::vector<std::int64_t> codes;
    for (int i = 1; i <= 24000; ++i) codes.push_back(i);
    std::vector<std::int64_t> everyPage;  // a page holds 64 records
    for (int i = 1; i <= 24000; i += 32) everyPage.push_back(i);
    cutAtEveryUpdateWrite({"every page of the table, then two records", 32, {everyPage, {5, 9}}},
                          codes);
}

}  // namespace
}  // namespace mig::test

#endif
