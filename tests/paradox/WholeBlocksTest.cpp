// Every file the engine writes ends at a whole block (header + file blocks x block size, the rest
// of the last block zeros), whatever its block and header sizes, and the checker holds files to
// it: cut short of a byte in use is a problem, short of the last block only a note.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "tests/support/Pxlib.h"
#include "tests/support/SharedDir.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using pdx::FieldType;

std::string lines(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += "\n  " + s;
    return out;
}

// The family ends at whole blocks, the checker finds nothing to say, pxlib reads every record.
void expectWholeAndClean(const fs::path& db, std::size_t records) {
    EXPECT_EQ(lines(mig::test::wholeBlockFaults(db)), "");
    const pdx::CheckReport report = pdx::checkTable(db);
    EXPECT_EQ(lines(report.problems) + lines(report.notes), "");
    EXPECT_EQ(mig::test::readWithPxlib(db).records.size(), records);
}

std::uint16_t headerWord(const fs::path& file, std::size_t at) {
    const std::string b = mig::test::readFileBytes(file);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

struct Shape {
    int dataKiB;
    int indexKiB;
    bool wideHeader;  // names enough fields for a 4 KiB header
    int keyChars;     // a wide key fills the index's blocks with few data blocks
    bool growIndex;   // enough data blocks for the index to need a second block
};

pdx::CreateSpec layoutOf(const Shape& s) {
    pdx::CreateSpec layout;
    layout.fields = {{"Code", FieldType::Alpha, s.keyChars}, {"Name", FieldType::Alpha, 20}};
    if (s.wideHeader)
        for (int i = 0; i < 70; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Flag_with_a_long_name_%02d", i);
            layout.fields.push_back({name, FieldType::Logical, 1});
        }
    layout.keyFieldCount = 1;
    layout.blockSizeKiB = s.dataKiB;
    layout.indexBlockSizeKiB = s.indexKiB;
    return layout;
}

class WholeBlocks : public testing::TestWithParam<Shape> {
  protected:
    void insert(pdx::Table& t, int n) {
        pdx::Record r = t.blankRecord();
        char digits[16];
        std::snprintf(digits, sizeof digits, "%08d", n);
        r.setText(0, std::string(static_cast<std::size_t>(GetParam().keyChars - 8), 'k') + digits);
        r.setText(1, "row " + std::to_string(n));
        t.insert(r);
        ++records_;
    }
    std::size_t records_ = 0;
};

// Inserts in three commits, a split, a rollback: after every commit each file is whole.
TEST_P(WholeBlocks, AfterInsertsASplitAndARollback) {
    const Shape& s = GetParam();
    mig::test::TempDir dir("whole-blocks");
    const fs::path db = dir / "T.DB";
    pdx::Table::create(db, layoutOf(s));
    const fs::path px = dir / "T.PX";
    ASSERT_EQ(headerWord(db, 2), s.wideHeader ? 4096 : 2048);

    auto t = pdx::Table::open(db);
    const int perBlock = (s.dataKiB * 1024 - 6) / t->info().recordSize;
    const int perIndexBlock = (s.indexKiB * 1024 - 6) / (s.keyChars + 6);
    const int rows = perBlock * (s.growIndex ? perIndexBlock + 1 : 3) + 1;
    {
        pdx::Transaction txn;
        for (int part = 0; part < 3; ++part) {
            for (int i = part * rows / 3; i < (part + 1) * rows / 3; ++i) insert(*t, 2 * i);
            txn.commit();
            SCOPED_TRACE("commit " + std::to_string(part + 1));
            expectWholeAndClean(db, records_);
        }
    }
    if (s.growIndex) {
        EXPECT_GE(headerWord(px, 0x0C), 2) << "the index did not grow";
    }

    // Block 1 is full and not the last: an insert into it splits it.
    const int blocksBefore = t->info().fileBlocks;
    {
        pdx::Transaction txn;
        insert(*t, 1);
        txn.commit();
    }
    EXPECT_EQ(t->info().fileBlocks, blocksBefore + 1);
    SCOPED_TRACE("after the split");
    expectWholeAndClean(db, records_);

    // Rolled back, a block's worth of posts leaves the files as they were; the next commit
    // makes them whole again.
    const auto before = mig::test::readFileBytes(db) + mig::test::readFileBytes(px);
    {
        pdx::Transaction txn;
        const std::size_t kept = records_;
        for (int i = 0; i < perBlock + 1; ++i) insert(*t, 2 * (rows + i));
        txn.rollback();
        records_ = kept;
        EXPECT_EQ(mig::test::readFileBytes(db) + mig::test::readFileBytes(px), before);
        insert(*t, 3);
        txn.commit();
    }
    SCOPED_TRACE("after a rollback and a commit");
    expectWholeAndClean(db, records_);
}

INSTANTIATE_TEST_SUITE_P(
    BlockAndHeaderSizes, WholeBlocks,
    testing::Values(Shape{2, 2, false, 10, false}, Shape{4, 4, false, 10, false},
                    Shape{8, 8, false, 10, false}, Shape{16, 16, false, 10, false},
                    Shape{32, 32, false, 10, false}, Shape{2, 2, true, 10, false},
                    Shape{4, 4, true, 10, false}, Shape{16, 16, true, 10, false},
                    Shape{32, 32, true, 10, false}, Shape{1, 4, false, 250, true},
                    Shape{2, 16, true, 250, true}, Shape{1, 32, false, 250, true}),
    [](const testing::TestParamInfo<Shape>& param) {
        const Shape& s = param.param;
        return "data" + std::to_string(s.dataKiB) + "_index" + std::to_string(s.indexKiB) +
               (s.wideHeader ? "_header4k" : "_header2k") + (s.growIndex ? "_indexGrows" : "");
    });

// A table of the legacy system with a secondary index, its four files moved to other block and
// header sizes and cut at the 1 KiB that holds their last byte in use (as the legacy engine
// leaves a few): the checker notes each, and after a post that grows the index every file is
// whole.
struct Reblock {
    int blockKiB;
    int headerSize;
};

class WholeBlocksWithIndexes : public testing::TestWithParam<Reblock> {};

TEST_P(WholeBlocksWithIndexes, APostPadsShortFilesAndGrowsWholeBlocks) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const Reblock& r = GetParam();
    mig::test::TempDir dir("whole-blocks-index");
    const fs::path db = mig::test::copyTableFamily(
        shared / "paradox-samples" / "dbdemos" / "orders.db", dir.path());
    std::vector<std::string> cut;  // the files that end short of their last block
    for (const char* f : {"orders.db", "orders.px", "orders.x02", "orders.y02"})
        if (mig::test::reblockTableFile(dir / f, r.blockKiB, r.headerSize)) cut.push_back(f);
    const pdx::CheckReport before = pdx::checkTable(db);
    EXPECT_EQ(lines(before.problems), "");
    ASSERT_EQ(before.notes.size(), cut.size()) << lines(before.notes);
    for (std::size_t i = 0; i < cut.size(); ++i)
        EXPECT_NE(before.notes[i].find(cut[i]), std::string::npos) << before.notes[i];

    // Orders of a new customer go to the end of the index: enough of them fill its last block.
    const int xBlocks = headerWord(dir / "orders.x02", 0x0C);
    const int rows = (r.blockKiB * 1024 - 6) / 18 + 1;
    {
        auto t = pdx::Table::open(db);
        pdx::Transaction txn;
        for (int i = 0; i < rows; ++i) {
            pdx::Record rec = t->blankRecord();
            rec.setNumber(0, 100000 + i);
            rec.setNumber(1, 90000);
            t->insert(rec);
        }
        txn.commit();
    }
    EXPECT_GT(headerWord(dir / "orders.x02", 0x0C), xBlocks) << "the index did not grow";
    expectWholeAndClean(db, 205 + static_cast<std::size_t>(rows));
}

INSTANTIATE_TEST_SUITE_P(BlockAndHeaderSizes, WholeBlocksWithIndexes,
                         testing::Values(Reblock{2, 2048}, Reblock{4, 2048}, Reblock{8, 2048},
                                         Reblock{16, 2048}, Reblock{32, 2048}, Reblock{2, 4096},
                                         Reblock{4, 4096}, Reblock{32, 4096}),
                         [](const testing::TestParamInfo<Reblock>& param) {
                             return "blocks" + std::to_string(param.param.blockKiB) + "_header" +
                                    std::to_string(param.param.headerSize);
                         });

// The checker and where a file ends: at its whole blocks nothing, short of its last block a
// note, short of a byte in use a problem, for the table and for its index.
TEST(WholeBlocksChecker, ANoteForAShortLastBlockAProblemForACutFile) {
    mig::test::TempDir dir("whole-blocks-check");
    const fs::path original = dir / "base" / "T.DB";
    fs::create_directories(original.parent_path());
    pdx::Table::create(original, layoutOf(Shape{4, 4, false, 10, false}));
    {
        auto t = pdx::Table::open(original);
        pdx::Transaction txn;
        for (int i = 0; i < 3; ++i) {
            pdx::Record r = t->blankRecord();
            r.setText(0, "key " + std::to_string(i));
            t->insert(r);
        }
        txn.commit();
    }
    // Block 1 of each file starts at 2048 and is 4096 long; the .DB's three records of 30
    // bytes end at 2048 + 6 + 90, the .PX's one entry of 16 bytes at 2048 + 6 + 16.
    struct Case {
        const char* file;
        std::uintmax_t size;
        bool problem, note;
    };
    for (const Case& c : {Case{"T.DB", 6144, false, false}, Case{"T.DB", 6143, false, true},
                          Case{"T.DB", 3072, false, true}, Case{"T.DB", 2144, false, true},
                          Case{"T.DB", 2143, true, false}, Case{"T.PX", 2070, false, true},
                          Case{"T.PX", 2069, true, false}}) {
        SCOPED_TRACE(std::string(c.file) + " cut to " + std::to_string(c.size));
        const fs::path db = mig::test::copyTableFamily(original, dir / "case");
        fs::resize_file(dir / "case" / c.file, c.size);
        const pdx::CheckReport report = pdx::checkTable(db);
        EXPECT_EQ(!report.ok(), c.problem) << lines(report.problems);
        EXPECT_EQ(report.notes.size(), c.note ? 1u : 0u) << lines(report.notes);
        std::vector<std::string> said = report.problems;
        said.insert(said.end(), report.notes.begin(), report.notes.end());
        for (const auto& line : said) EXPECT_NE(line.find(c.file), std::string::npos) << line;
        fs::remove_all(dir / "case");
    }
}

// A new block past the blocks the header counts, where the file holds bytes of its own (a
// program stopped while it grew the file): the block is written whole, not just its records
// over those bytes. Past the file's end a block's head and records are all that is written.
TEST(WholeBlocksPastTheEnd, ANewBlockOverBytesTheFileHoldsIsWrittenWhole) {
    for (const bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "unkeyed");
        mig::test::TempDir dir("whole-blocks-past-end");
        const fs::path db = dir / "T.DB";
        pdx::CreateSpec layout = layoutOf(Shape{2, 2, false, 10, false});
        layout.keyFieldCount = keyed ? 1 : 0;
        pdx::Table::create(db, layout);
        const auto insert = [](pdx::Table& t, int n) {
            pdx::Record r = t.blankRecord();
            char code[16];
            std::snprintf(code, sizeof code, "k%06d", n);
            r.setText(0, code);
            r.setText(1, "row " + std::to_string(n));
            t.insert(r);
        };
        auto t = pdx::Table::open(db);
        const int perBlock = (2048 - 6) / t->info().recordSize;
        {
            pdx::Transaction txn;
            for (int i = 0; i < perBlock; ++i) insert(*t, i);
            txn.commit();
        }
        t.reset();
        ASSERT_EQ(fs::file_size(db), 2048u + 2048u);
        {
            std::ofstream more(db, std::ios::binary | std::ios::app);
            const std::string leftovers(2048, '\xAB');
            more.write(leftovers.data(), static_cast<std::streamsize>(leftovers.size()));
        }
        t = pdx::Table::open(db);
        {
            pdx::Transaction txn;
            insert(*t, perBlock);  // the first block is full: a second one starts
            txn.commit();
        }
        ASSERT_EQ(t->info().fileBlocks, 2);
        t.reset();
        const std::string bytes = mig::test::readFileBytes(db);
        ASSERT_EQ(bytes.size(), 2048u + 2u * 2048u);
        const std::size_t recordsEnd = 2048 + 2048 + 6 + 30;
        EXPECT_EQ(bytes.find_first_not_of('\0', recordsEnd), std::string::npos)
            << "leftover bytes after the new block's record";
        expectWholeAndClean(db, static_cast<std::size_t>(perBlock) + 1);
    }
}

}  // namespace
