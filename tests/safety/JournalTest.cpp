// The rollback journal: a post that a failing disk cuts short at any write leaves the table as
// it was before that post, once the table is opened again; the journal file's reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "paradox/Backup.h"
#include "paradox/Journal.h"
#include "paradox/JournalFormat.h"
#include "paradox/hooks/FaultInjection.h"
#include "tests/safety/SafetyTables.h"
#include "tests/support/Pxlib.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::int64_t> evens(int n) {
    std::vector<std::int64_t> v;
    for (int i = 1; i <= n; ++i) v.push_back(2 * i);
    return v;
}

// Codes posted in the batch: before, between and after the existing ones, so that posts move
// records inside a block, split blocks and add index levels.
const std::vector<std::int64_t> kBatch = {1,  31, 33, 35, 37, 39, 41, 43, 45,  47,  49,  51, 53, 55,
                                          57, 59, 61, 63, 65, 67, 69, 71, 200, 201, 202, 3,  5};

struct SweepOutcome {
    int points = 0;
    bool batchCompleted = false;
};

enum class Fault { Fail, Short, Flush };

// Runs the batch with the fault armed after n writes (or flushes); returns how many posts
// returned before the failure (-1 when none failed).
// Posts the flush sweep makes (every flush is a real one: the short batch keeps it quick).
std::size_t batchSize(Fault fault) {
    return fault == Fault::Flush ? 6 : kBatch.size();
}

int postUntilFault(const fs::path& db, Fault fault, long n) {
    auto table = pdx::Table::open(db);
    pdx::FaultInjection::reset();
    if (fault == Fault::Fail) pdx::FaultInjection::failWriteAfter(n);
    if (fault == Fault::Short) pdx::FaultInjection::shortWriteAfter(n);
    if (fault == Fault::Flush) pdx::FaultInjection::failFlushAfter(n);
    int returned = 0;
    try {
        for (std::size_t i = 0; i < batchSize(fault); ++i) {
            insertCode(*table, kBatch[i]);
            ++returned;
        }
    } catch (const pdx::EngineError& e) {
        pdx::FaultInjection::reset();
        EXPECT_NE(std::string(e.what()).find(db.parent_path().string()), std::string::npos)
            << "the message names the file: " << e.what();
        return returned;
    }
    pdx::FaultInjection::reset();
    return -1;
}

class FailingWriteSweep : public ::testing::TestWithParam<Fault> {};

TEST_P(FailingWriteSweep, EveryCutLeavesTheTableAsAfterTheLastReturnedPost) {
    const Fault fault = GetParam();
    const pdx::SafetyOptions during{false, {}};
    TempDir base("journal-base");
    const fs::path original = makeSafetyTable(base.path(), evens(30));
    const auto sizes = sizesAfterEachPost(
        original, std::vector<std::int64_t>(kBatch.begin(),
                                            kBatch.begin() + static_cast<long>(batchSize(fault))));
    int points = 0;
    for (long n = 0;; ++n) {
        TempDir dir("journal");
        const fs::path db = copyTableFamily(original, dir.path());
        pdx::configureSafety(during);
        const int returned = postUntilFault(db, fault, n);
        pdx::configureSafety({});
        if (returned < 0) break;  // the batch needed fewer writes than n
        ++points;
        SCOPED_TRACE("fault after " + std::to_string(n) + ", " + std::to_string(returned) +
                     " posts returned");
        // The next open rolls the cut post back.
        std::vector<std::int64_t> want = evens(30);
        want.insert(want.end(), kBatch.begin(), kBatch.begin() + returned);
        std::sort(want.begin(), want.end());
        ASSERT_EQ(codesOf(db), want);
        EXPECT_FALSE(fs::exists(pdx::journalPathFor(db))) << "the journal outlived the rollback";
        // Every file cut back to its size after the last post that returned (blocks the cut
        // post added are gone, not left as a tail that readers ignore).
        EXPECT_EQ(folderSizes(dir.path()), sizes[static_cast<std::size_t>(returned)]);
        const auto report = pdx::checkTable(db);
        ASSERT_TRUE(report.ok()) << report.problems.front();
        EXPECT_EQ(readWithPxlib(db).records.size(), want.size());
        // Once the cause is gone, the rest of the batch goes in.
        {
            auto table = pdx::Table::open(db);
            ASSERT_EQ(table->writeRefusal(), "");
            for (std::size_t i = static_cast<std::size_t>(returned); i < kBatch.size(); ++i)
                insertCode(*table, kBatch[i]);
        }
        EXPECT_TRUE(pdx::checkTable(db).ok());
        EXPECT_EQ(codesOf(db).size(), 30 + kBatch.size());
    }
    EXPECT_GT(points, static_cast<int>(batchSize(fault))) << "the sweep did not reach every post";
    std::cout << "  " << points << " failing points tried\n";
}

INSTANTIATE_TEST_SUITE_P(Faults, FailingWriteSweep,
                         ::testing::Values(Fault::Fail, Fault::Short, Fault::Flush),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                             switch (p.param) {
                                 case Fault::Fail:
                                     return std::string("WriteFails");
                                 case Fault::Short:
                                     return std::string("WriteStopsHalfway");
                                 default:
                                     return std::string("FlushFailsPerPost");
                             }
                         });

TEST(Journal, APostThatReturnedLeavesNoJournalAndATableThatClosedRemovesIt) {
    TempDir dir("journal");
    const fs::path db = makeSafetyTable(dir.path(), evens(3));
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
        ASSERT_TRUE(fs::exists(pdx::journalPathFor(db)));
        const std::string left = readFileBytes(pdx::journalPathFor(db));
        EXPECT_TRUE(pdx::parseJournal(std::vector<std::uint8_t>(left.begin(), left.end())).empty())
            << "the post's records still count after it returned";
    }
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(db)));
}

// A savepoint rolled back undoes its posts newest first: undone in the order they were made,
// the second post's old bytes (which hold the first post) would come back over the first undo.
TEST(Savepoint, RolledBackItUndoesItsPostsNewestFirst) {
    TempDir dir("savepoint");
    const fs::path db = makeSafetyTable(dir.path(), {2, 4, 6});
    {
        auto table = pdx::Table::open(db);
        pdx::Transaction txn;
        {
            pdx::Savepoint undone;
            insertCode(*table, 1);
            insertCode(*table, 3);
        }
        insertCode(*table, 5);
        txn.commit();
    }
    EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 4, 5, 6}));
    const pdx::CheckReport check = pdx::checkTable(db);
    EXPECT_TRUE(check.ok()) << (check.ok() ? "" : check.problems.front());
}

// Rows of one and of two posts, some undone, as a run makes them inside one transaction: each
// undone row takes exactly its own posts back, whatever the rows before it kept.
TEST(Savepoint, EachUndoneRowTakesBackItsOwnPostsOnly) {
    TempDir dir("savepoint-rows");
    const fs::path db = makeSafetyTable(dir.path(), {100});
    struct Row {
        std::vector<std::int64_t> codes;
        bool kept;
    };
    const Row rows[] = {
        {{1}, true},   {{3}, false},     {{5, 7}, true}, {{9, 11}, false},
        {{13}, false}, {{15, 17}, true}, {{19}, true},   {{21, 23}, false},
    };
    std::vector<std::int64_t> want = {100};
    {
        auto table = pdx::Table::open(db);
        pdx::Transaction txn;
        for (const Row& row : rows) {
            pdx::Savepoint savepoint;
            for (const std::int64_t code : row.codes) insertCode(*table, code);
            if (!row.kept) continue;
            savepoint.release();
            want.insert(want.end(), row.codes.begin(), row.codes.end());
        }
        txn.commit();
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(codesOf(db), want);
    const pdx::CheckReport check = pdx::checkTable(db);
    EXPECT_TRUE(check.ok()) << (check.ok() ? "" : check.problems.front());
}

// A commit that fails refuses every later write to the tables of the family it failed in, and
// to no other family: until the table is opened anew when the files hold the last commit, until
// the family is let go (its next open rolls the journal back) when the commit's old bytes could
// not be put back. The family is kept alive here by a file of it held open, as the
// transaction's other holders may keep it while its table is opened again.
TEST(FailedCommit, RefusesWritesToItsFamilyOnlyUntilOpenedAnewOrLetGo) {
    struct Case {
        const char* what;
        long writesBeforeFault;   // of the commit: its first is the new journal's
        const char* refusal;      // what a post into the failed family says after it
        bool writableOpenedAnew;  // the table opened anew while its family lives takes writes
    };
    const Case cases[] = {
        {"the journal's write fails: the files hold the last commit", 0,
         "an earlier write to this table failed", true},
        {"a page's write fails, and so does putting the old bytes back", 1,
         "the table must be opened again before it is written", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("failed-commit");
        const fs::path a = makeSafetyTable(dir.path(), evens(3), "A.DB");
        const fs::path b = makeSafetyTable(dir.path(), evens(3), "B.DB");
        {
            auto ta = pdx::Table::open(a);
            auto tb = pdx::Table::open(b);
            const auto familyOfB = pdx::openTableFile(b, pdx::File::Mode::ReadOnly);
            pdx::Transaction txn;
            insertCode(*ta, 1);
            txn.commit();
            insertCode(*tb, 1);
            pdx::FaultInjection::failWriteAfter(c.writesBeforeFault);
            EXPECT_THROW(txn.commit(), pdx::EngineError);
            pdx::FaultInjection::reset();

            insertCode(*ta, 3);  // the family the commit did not write goes on
            try {
                insertCode(*tb, 3);
                ADD_FAILURE() << "a write after the failed commit was taken";
            } catch (const pdx::EngineError& e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
            EXPECT_NE(tb->writeRefusal().find("an earlier write to this table failed"),
                      std::string::npos)
                << tb->writeRefusal();

            tb.reset();
            tb = pdx::Table::open(b);
            if (c.writableOpenedAnew) {
                EXPECT_EQ(tb->writeRefusal(), "");
                insertCode(*tb, 5);
            } else {
                EXPECT_THROW(insertCode(*tb, 5), pdx::EngineError);
            }
            txn.commit();
        }
        EXPECT_EQ(codesOf(a), (std::vector<std::int64_t>{1, 2, 3, 4, 6}));
        const std::vector<std::int64_t> wantB = c.writableOpenedAnew
                                                    ? std::vector<std::int64_t>{2, 4, 5, 6}
                                                    : std::vector<std::int64_t>{2, 4, 6};
        EXPECT_EQ(codesOf(b), wantB);
        EXPECT_FALSE(fs::exists(pdx::journalPathFor(b))) << "the journal outlived the rollback";
        EXPECT_TRUE(pdx::checkTable(b).ok());
    }
}

// A new journal whose first write failed is written whole, header first, by the family's next
// commit: a commit that then fails at a page is put back in the process, and the journal it
// leaves is one the next open can read.
TEST(FailedCommit, AJournalWhoseFirstWriteFailedGetsItsHeaderFromTheNextCommit) {
    TempDir dir("journal-header");
    const fs::path b = makeSafetyTable(dir.path(), evens(3), "B.DB");
    {
        auto tb = pdx::Table::open(b);
        const auto familyOfB = pdx::openTableFile(b, pdx::File::Mode::ReadOnly);
        pdx::Transaction txn;
        insertCode(*tb, 1);
        pdx::FaultInjection::failWriteAfter(0);  // the new journal's first write
        EXPECT_THROW(txn.commit(), pdx::EngineError);
        pdx::FaultInjection::reset();

        tb.reset();
        tb = pdx::Table::open(b);
        insertCode(*tb, 5);
        // The journal and a page are written, then a page fails.
        pdx::FaultInjection::failWriteAfter(2);
        EXPECT_THROW(txn.commit(), pdx::EngineError);
        pdx::FaultInjection::reset();
        // Put back in the process: the family only refuses until its table is opened anew.
        EXPECT_EQ(tb->writeRefusal().find("must be opened again"), std::string::npos)
            << tb->writeRefusal();
    }
    EXPECT_EQ(codesOf(b), (std::vector<std::int64_t>{2, 4, 6}));
    EXPECT_FALSE(fs::exists(pdx::journalPathFor(b))) << "the journal outlived the rollback";
    EXPECT_TRUE(pdx::checkTable(b).ok());
}

// A journal holding the old bytes of a region and the old size of a file, as a program stopped
// during a post leaves it.
std::vector<std::uint8_t> journalOf(const std::vector<pdx::JournalRecord>& records) {
    std::vector<std::uint8_t> out = pdx::journalHeader();
    for (const auto& r : records) pdx::appendRecord(out, r);
    return out;
}

TEST(JournalFormat, ReadingStopsAtACutOrDamagedRecordAndRefusesForeignFiles) {
    using K = pdx::JournalRecord::Kind;
    const pdx::JournalRecord size{K::Size, "T.DB", 4096, {}};
    const pdx::JournalRecord bytes{K::Bytes, "T.PX", 2048, {1, 2, 3, 4}};
    const auto whole = journalOf({size, bytes});
    ASSERT_EQ(pdx::parseJournal(whole).size(), 2u);
    EXPECT_EQ(pdx::parseJournal(whole)[1].bytes, bytes.bytes);
    EXPECT_EQ(pdx::parseJournal(whole)[0].offset, 4096u);

    struct Case {
        const char* why;
        std::vector<std::uint8_t> journal;
        std::size_t records;  // records read
    };
    const std::vector<std::uint8_t> cut(whole.begin(), whole.end() - 1);
    auto flipped = whole;
    flipped[whole.size() - 6] ^= 0x40;  // a byte of the second record's old bytes
    auto hugeLength = journalOf({size});
    for (std::uint8_t b : std::string("B\x01X\0\0\0\0\0\0\0\0\xFF\xFF\xFF\x7F", 15))
        hugeLength.push_back(b);
    // A post that returned raises the header's number; its records stay in the file.
    auto retired = whole;
    pdx::putPostNumber(retired.data() + pdx::kJournalPostOffset, 2);
    // The write of the new number stopped half-way: the post is not over.
    auto halfRetired = whole;
    {
        std::uint8_t number[pdx::kJournalPostSize];
        pdx::putPostNumber(number, 2);
        std::copy(number, number + pdx::kJournalPostSize / 2,
                  halfRetired.begin() + static_cast<std::ptrdiff_t>(pdx::kJournalPostOffset));
    }
    // The next post's records written over the start of the retired ones.
    auto overwritten = retired;
    {
        std::vector<std::uint8_t> next;
        pdx::appendRecord(next, size, 2);
        std::copy(next.begin(), next.end(),
                  overwritten.begin() + static_cast<std::ptrdiff_t>(pdx::kJournalHeaderSize));
    }
    const Case cases[] = {
        {"empty file: nothing to roll back", {}, 0},
        {"the last record cut short", cut, 1},
        {"a byte of the last record changed", flipped, 1},
        {"a length past the end", hugeLength, 1},
        {"only the header", pdx::journalHeader(), 0},
        {"records of a post that returned", retired, 0},
        {"the new post number written half-way", halfRetired, 2},
        {"a new post over the records of the last", overwritten, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(pdx::parseJournal(c.journal).size(), c.records) << c.why;

    const std::vector<std::uint8_t> foreign = {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0};
    EXPECT_THROW(pdx::parseJournal(foreign), pdx::EngineError) << "not a journal";
    EXPECT_THROW(pdx::parseJournal(journalOf({{K::Bytes, "../T.DB", 0, {1}}})), pdx::EngineError)
        << "a name outside the folder";
    EXPECT_THROW(pdx::parseJournal(journalOf({{K::Bytes, "C:T.DB", 0, {1}}})), pdx::EngineError)
        << "a drive name";
}

TEST(Journal, ALeftJournalIsRolledBackAtOpenAndADamagedOneRefusesTheTable) {
    TempDir dir("journal");
    const fs::path db = makeSafetyTable(dir.path(), evens(20));
    const auto before = folderBytes(dir.path());
    const std::string dbBytes = readFileBytes(db);
    // As a stopped post leaves it: the .DB header and a block overwritten, the file grown.
    {
        std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0);
        f.write("XXXXXXXX", 8);
        f.seekp(0, std::ios::end);
        f.write(std::string(1024, 'Z').data(), 1024);
    }
    using K = pdx::JournalRecord::Kind;
    const auto journal = journalOf(
        {{K::Size, "T.DB", dbBytes.size(), {}},
         {K::Bytes, "T.DB", 0, std::vector<std::uint8_t>(dbBytes.begin(), dbBytes.begin() + 8)}});
    std::ofstream(pdx::journalPathFor(db), std::ios::binary)
        .write(reinterpret_cast<const char*>(journal.data()),
               static_cast<std::streamsize>(journal.size()));
    EXPECT_EQ(codesOf(db), evens(20));
    EXPECT_EQ(folderBytes(dir.path()), before);

    std::ofstream(pdx::journalPathFor(db), std::ios::binary) << "garbage that is no journal";
    try {
        pdx::Table::open(db);
        FAIL() << "a damaged journal was ignored";
    } catch (const pdx::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("T.MJ"), std::string::npos) << e.what();
    }
    fs::remove(pdx::journalPathFor(db));
}

}  // namespace
}  // namespace mig::test
