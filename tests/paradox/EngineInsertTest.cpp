// Posting into keyed and unkeyed tables: key order, the .PX at every level, counters, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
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
using pdx::Record;
using pdx::Table;

std::string key6(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06d", n);
    return buf;
}

// The first n bytes of a file, and its size.
std::pair<std::string, std::uintmax_t> fileHead(const fs::path& p, std::size_t n) {
    std::ifstream in(p, std::ios::binary);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    s.resize(static_cast<std::size_t>(in.gcount()));
    return {s, fs::file_size(p)};
}

std::vector<std::uint8_t> fileBytes(const fs::path& p) {
    std::string s = mig::test::readFileBytes(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

void expectCheckOk(const fs::path& db) {
    auto report = pdx::checkTable(db);
    for (const auto& p : report.problems) ADD_FAILURE() << p;
}

std::vector<std::string> keysInChainOrder(Table& t, int field = 0) {
    std::vector<std::string> keys;
    t.scan([&](const Record& r, pdx::RecordId) {
        keys.push_back(r.text(field));
        return true;
    });
    return keys;
}

// Small blocks and a wide key: the .PX needs several levels after a few hundred records.
pdx::CreateSpec wideKeySpec() {
    pdx::CreateSpec shape;
    shape.fields = {{"Code", FieldType::Alpha, 120},
                    {"Seq", FieldType::Long, 4},
                    {"Name", FieldType::Alpha, 150},
                    {"Price", FieldType::Number, 8}};
    shape.keyFieldCount = 1;
    shape.blockSizeKiB = 1;
    shape.indexBlockSizeKiB = 1;
    return shape;
}

// Keys in random order, and in order (each full last block then gets a new block after it).
class KeysGrowAMultiLevelIndex : public ::testing::TestWithParam<bool> {};

TEST_P(KeysGrowAMultiLevelIndex, ThatStaysExact) {
    const bool shuffled = GetParam();
    mig::test::TempDir dir("engine-keys");
    const fs::path db = dir / "WIDE.DB";
    Table::create(db, wideKeySpec());
    std::vector<int> order(1500);
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        order[static_cast<std::size_t>(i)] = i * 7;
    std::mt19937 rng(20240611);
    if (shuffled) std::shuffle(order.begin(), order.end(), rng);

    std::set<std::string> expected;
    {
        auto t = Table::open(db);
        Record r = t->blankRecord();
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::string code = "K" + key6(order[i]) + std::string(100, 'x');
            r.setText(0, code);
            r.setInteger(1, static_cast<std::int64_t>(i));
            r.setText(2, "name " + std::to_string(order[i]));
            r.setNumber(3, order[i] / 4.0);
            pdx::RecordId id = t->insert(r);
            EXPECT_EQ(t->read(id).text(0), code);
            expected.insert(code);
            if ((i + 1) % 150 == 0) {
                SCOPED_TRACE("after " + std::to_string(i + 1) + " inserts");
                expectCheckOk(db);
            }
        }
        EXPECT_GE(t->info().indexLevels, 3) << "the test must exercise inner index levels";
        EXPECT_EQ(t->recordCount(), order.size());
        // Every key is found through the index, and a key between two others is not.
        for (int probe : {0, 7, 5243, 10493}) {
            Record p = t->blankRecord();
            p.setText(0, "K" + key6(probe) + std::string(100, 'x'));
            auto id = t->find(0, p);
            ASSERT_TRUE(id.has_value()) << probe;
            EXPECT_EQ(t->read(*id).text(2), "name " + std::to_string(probe));
        }
        Record missing = t->blankRecord();
        missing.setText(0, "K" + key6(8) + std::string(100, 'x'));
        EXPECT_FALSE(t->find(0, missing).has_value());
        // A non-key field is found by a scan.
        Record bySeq = t->blankRecord();
        bySeq.setInteger(1, 1234);
        auto seq = t->find(1, bySeq);
        ASSERT_TRUE(seq.has_value());
        EXPECT_EQ(t->read(*seq).integer(1), 1234);
    }
    // Reopened from disk: the chain is in key order and holds every record.
    auto t = Table::open(db);
    std::vector<std::string> keys = keysInChainOrder(*t);
    EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end()));
    expectCheckOk(db);

    // An independent reader sees the same records in the same order.
    auto px = mig::test::readWithPxlib(db);
    ASSERT_EQ(px.records.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(px.records[i][0], mig::test::PxValue::ofText(keys[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(EngineInsert, KeysGrowAMultiLevelIndex, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Random" : "InOrder"; });

// A transaction over a table many times larger than the pages a file keeps clean: the pages
// leave and come back while others wait dirty for the commit, commits make them clean again,
// and a savepoint rolled back puts old bytes over dirty pages. Every record of a post that
// stayed must reach the files, and none of the undone ones.
TEST(EngineInsert, ALongTransactionOverATableLargerThanTheCacheKeepsEveryPost) {
    mig::test::TempDir dir("engine-cache");
    const fs::path db = dir / "WIDE.DB";
    Table::create(db, wideKeySpec());
    std::vector<int> order(4000);
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        order[static_cast<std::size_t>(i)] = i * 3;
    std::shuffle(order.begin(), order.end(), std::mt19937(20261217));
    const auto codeOf = [](int n) { return "K" + key6(n) + std::string(100, 'y'); };

    std::set<std::string> expected;
    {
        auto t = Table::open(db);
        Record r = t->blankRecord();
        pdx::Transaction txn;
        for (std::size_t i = 0; i < order.size(); ++i) {
            r.setText(0, codeOf(order[i]));
            r.setInteger(1, static_cast<std::int64_t>(i));
            r.setText(2, "name " + std::to_string(order[i]));
            // Posts 2000 to 2099 are undone together; the rest stay.
            if (i == 2000) {
                pdx::Savepoint undone;
                for (; i < 2100; ++i) {
                    r.setText(0, codeOf(order[i]));
                    t->insert(r);
                }
                --i;
                continue;
            }
            pdx::RecordId id = t->insert(r);
            ASSERT_EQ(t->read(id).integer(1), static_cast<std::int64_t>(i));
            expected.insert(codeOf(order[i]));
            if (i % 700 == 699) txn.commit();
        }
        txn.commit();
        EXPECT_GT(fs::file_size(db), 1024u * 1024u) << "the table must outgrow the clean pages";
    }
    expectCheckOk(db);
    auto px = mig::test::readWithPxlib(db);
    std::set<std::string> got;
    for (const auto& rec : px.records) got.insert(rec[0].text);
    EXPECT_EQ(got, expected);
}

// Index entry counts are 15-bit. With big data blocks of small records an index block can
// cover more than 32,767 records; the engine then splits it so that no entry count overflows.
TEST(EngineInsert, IndexEntryCountsStayWithinFifteenBits) {
    mig::test::TempDir dir("engine-15bit");
    const fs::path db = dir / "MANY.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Code", FieldType::Alpha, 25}};
    shape.keyFieldCount = 1;
    shape.blockSizeKiB = 32;      // 1,310 records a block
    shape.indexBlockSizeKiB = 1;  // 32 entries an index block: up to 41,920 records below one
    Table::create(db, shape);
    const int total = 58000;
    {
        auto t = Table::open(db);
        Record r = t->blankRecord();
        pdx::Transaction txn;
        for (int i = 0; i < total; ++i) {
            r.setText(0, key6(i));
            t->insert(r);
            if (i % 10000 == 9999) txn.commit();
        }
        txn.commit();
        EXPECT_EQ(t->info().indexLevels, 2);
    }
    expectCheckOk(db);  // includes: no entry count above 32,767
    // The root holds one entry per leaf block; a leaf block covers at most 32,767 records.
    const auto px = fileBytes(dir / "MANY.PX");
    const int root = px[0x1E] | (px[0x1F] << 8);
    const std::size_t at = 2048 + static_cast<std::size_t>(root - 1) * 1024;
    const int entries = static_cast<std::int16_t>(px[at + 4] | (px[at + 5] << 8)) / 31 + 1;
    EXPECT_GE(entries, 3) << "the root split in two, then a leaf block split by its count";
    int sum = 0;
    for (int e = 0; e < entries; ++e) {
        const std::size_t c = at + 6 + static_cast<std::size_t>(e) * 31 + 27;
        int count = ((px[c] << 8) | px[c + 1]) ^ 0x8000;
        EXPECT_LE(count, 32767);
        sum += count;
    }
    EXPECT_EQ(sum, total);
}

TEST(EngineInsert, CompoundKeysOrderByEveryKeyField) {
    mig::test::TempDir dir("engine-compound");
    const fs::path db = dir / "ITEMS.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Order", FieldType::Long, 4},
                    {"Item", FieldType::Short, 2},
                    {"Part", FieldType::Alpha, 40},
                    {"Qty", FieldType::Number, 8}};
    shape.keyFieldCount = 2;
    shape.blockSizeKiB = 1;
    Table::create(db, shape);
    auto t = Table::open(db);
    std::vector<std::pair<int, int>> keys;
    for (int o = -20; o < 20; ++o)
        for (int i = 1; i <= 8; ++i) keys.emplace_back(o, i);
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    Record r = t->blankRecord();
    for (auto [o, i] : keys) {
        r.setInteger(0, o);
        r.setInteger(1, i);
        r.setText(2, "part");
        t->insert(r);
    }
    // Same order and item again: a key violation even though other fields differ.
    r.setInteger(0, 3);
    r.setInteger(1, 5);
    r.setText(2, "other");
    EXPECT_THROW(t->insert(r), pdx::KeyViolation);
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<int, int>> got;
    t->scan([&](const Record& rec, pdx::RecordId) {
        got.emplace_back(static_cast<int>(rec.integer(0)), static_cast<int>(rec.integer(1)));
        return true;
    });
    EXPECT_EQ(got, keys) << "negative numbers sort before positive ones";
    // Found through the index by the first key field: the first record of that order.
    for (int o : {-20, -1, 0, 19}) {
        Record probe = t->blankRecord();
        probe.setInteger(0, o);
        auto id = t->find(0, probe);
        ASSERT_TRUE(id.has_value()) << o;
        EXPECT_EQ(t->read(*id).integer(0), o);
        EXPECT_EQ(t->read(*id).integer(1), 1) << o;
    }
    Record absent = t->blankRecord();
    absent.setInteger(0, 20);
    EXPECT_FALSE(t->find(0, absent).has_value());
    expectCheckOk(db);
}

TEST(EngineInsert, DuplicateKeyIsAKeyViolationAndWritesNothing) {
    mig::test::TempDir dir("engine-dup");
    const fs::path db = dir / "DUP.DB";
    Table::create(db, wideKeySpec());
    auto t = Table::open(db);
    Record r = t->blankRecord();
    for (int k : {5, 1, 9, 3, 7, 2, 8}) {
        r.setText(0, key6(k));
        t->insert(r);
    }
    const auto dbBefore = fileBytes(db);
    const auto pxBefore = fileBytes(dir / "DUP.PX");
    for (int k : {1, 5, 9}) {  // first, middle, last
        r.setText(0, key6(k));
        r.setText(2, "a different name");
        try {
            t->insert(r);
            ADD_FAILURE() << "duplicate " << k << " was accepted";
        } catch (const pdx::KeyViolation& e) {
            EXPECT_STREQ(e.what(), "Key violation");
        }
    }
    EXPECT_EQ(fileBytes(db), dbBefore);
    EXPECT_EQ(fileBytes(dir / "DUP.PX"), pxBefore);
    EXPECT_EQ(t->recordCount(), 7u);
    // The table still takes new keys afterwards.
    r.setText(0, key6(4));
    EXPECT_NO_THROW(t->insert(r));
    expectCheckOk(db);
}

TEST(EngineInsert, UnkeyedTablesAppendInArrivalOrder) {
    mig::test::TempDir dir("engine-unkeyed");
    const fs::path db = dir / "LOG.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Line", FieldType::Alpha, 200}, {"N", FieldType::Short, 2}};
    shape.blockSizeKiB = 1;
    Table::create(db, shape);
    EXPECT_FALSE(fs::exists(dir / "LOG.PX"));
    EXPECT_FALSE(fs::exists(dir / "LOG.MB"));
    std::vector<std::string> lines;
    {
        auto t = Table::open(db);
        Record r = t->blankRecord();
        for (int i = 0; i < 40; ++i) {
            lines.push_back("line " + std::to_string((i * 37) % 41));
            r.setText(0, lines.back());
            r.setInteger(1, i);
            t->insert(r);
        }
        r.setText(0, lines.front());  // no key: duplicates are fine
        t->insert(r);
        lines.push_back(lines.front());
        EXPECT_GT(t->info().usedBlocks, 5);
    }
    auto t = Table::open(db);
    EXPECT_EQ(keysInChainOrder(*t), lines);
    expectCheckOk(db);
    auto px = mig::test::readWithPxlib(db);
    EXPECT_EQ(px.records.size(), lines.size());
    EXPECT_EQ(px.fileType, 2);
}

TEST(EngineInsert, AutoincrementHandsOutTheNextValueAndKeepsTheLast) {
    mig::test::TempDir dir("engine-auto");
    const fs::path db = dir / "AUTO.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Id", FieldType::AutoInc, 4}, {"Name", FieldType::Alpha, 20}};
    shape.keyFieldCount = 1;
    Table::create(db, shape);
    auto t = Table::open(db);
    Record r = t->blankRecord();
    r.setText(1, "a");
    t->insert(r);
    t->insert(r);
    EXPECT_EQ(t->info().autoIncrement, 2u);
    r.setInteger(0, 10);  // a value given by the caller moves the counter on
    t->insert(r);
    r.setNull(0);
    pdx::RecordId id = t->insert(r);
    EXPECT_EQ(t->read(id).integer(0), 11);
    EXPECT_EQ(t->info().autoIncrement, 11u);
    r.setInteger(0, 2);
    EXPECT_THROW(t->insert(r), pdx::KeyViolation);
    EXPECT_EQ(t->info().autoIncrement, 11u) << "a refused post hands out nothing";
    t.reset();
    auto again = Table::open(db);
    EXPECT_EQ(again->info().autoIncrement, 11u);
    expectCheckOk(db);
}

TEST(EngineInsert, ChangeCountersMoveTogetherByOnePerPost) {
    struct Case {
        const char* driver;
        int k;  // PX[0x2C] - DB[0x2D]
    };
    for (const Case& c : {Case{"ascii", 0}, Case{"ANSII850", 19}, Case{"DBWINUS0", 78}}) {
        SCOPED_TRACE(c.driver);
        mig::test::TempDir dir("engine-counters");
        const fs::path db = dir / "CNT.DB";
        pdx::CreateSpec shape = wideKeySpec();
        shape.driver = c.driver;
        Table::create(db, shape);
        auto before = fileBytes(db);
        {
            auto t = Table::open(db);
            Record r = t->blankRecord();
            for (int i = 0; i < 30; ++i) {
                r.setText(0, key6(i * 13 % 30));
                t->insert(r);
            }
            r.setText(2, "changed");
            t->update(*t->find(0, r), r);
        }
        auto dbBytes = fileBytes(db);
        auto pxBytes = fileBytes(dir / "CNT.PX");
        EXPECT_EQ((dbBytes[0x2D] - before[0x2D] + 256) % 256, 31) << "30 inserts and 1 update";
        EXPECT_EQ((pxBytes[0x2C] - dbBytes[0x2D] + 256) % 256, c.k);
        expectCheckOk(db);
    }
}

// Adds delta to one header byte of a file.
void addToByte(const fs::path& file, std::size_t at, int delta) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char b = 0;
    f.get(b);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(static_cast<std::uint8_t>(b) + delta));
}

// Each copy of a change count less its count (mod 256), by file: PX[0x2C] - DB[0x2D], and for
// each secondary index X[0x2F] - DB[0x2D] and Y[0x2C] - X[0x2D].
std::map<std::string, int> counterDifferences(const fs::path& db) {
    const auto dbBytes = fileBytes(db);
    std::map<std::string, int> out;
    for (const auto& f : mig::test::tableFamily(db)) {
        std::string ext = f.extension().string();
        for (char& ch : ext) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        const auto b = fileBytes(f);
        if (ext == ".PX") out["PX"] = (b[0x2C] - dbBytes[0x2D] + 256) % 256;
        if (ext.size() == 4 && ext[1] == 'X') {
            out[ext + " X"] = (b[0x2F] - dbBytes[0x2D] + 256) % 256;
            std::string yExt = f.extension().string();
            yExt[1] = yExt[1] == 'X' ? 'Y' : 'y';
            fs::path y = f;
            y.replace_extension(yExt);
            const auto yb = fileBytes(y);
            out[ext + " Y"] = (yb[0x2C] - b[0x2D] + 256) % 256;
        }
    }
    return out;
}

TEST(EngineInsert, ATableKeepsTheCounterDifferenceItHas) {
    MIG_REQUIRE_SHARED_DIR(shared);
    // Tables as the BDE left some: PX[0x2C] - DB[0x2D] one above the sort byte + 2 that the
    // engine gives the tables it creates, and every secondary index's copy with it.
    struct Case {
        const char* why;
        int difference;  // PX[0x2C] - DB[0x2D] once made
        std::function<fs::path(const fs::path&)> make;
        std::function<void(Table&, int)> post;
    };
    const Case cases[] = {
        {"intl850 (sort byte 0x54): 87", 87,
         [](const fs::path& dir) {
             pdx::CreateSpec shape;
             shape.fields = {{"Code", FieldType::Long, 4}, {"Name", FieldType::Alpha, 20}};
             shape.keyFieldCount = 1;
             shape.driver = "intl850";
             Table::create(dir / "INTL.DB", shape);
             addToByte(dir / "INTL.PX", 0x2C, 1);
             return dir / "INTL.DB";
         },
         [](Table& t, int i) {
             Record r = t.blankRecord();
             r.setInteger(0, (i * 37) % 101);
             r.setText(1, "Na\xE7\xE3o " + std::to_string(i));
             t.insert(r);
         }},
        {"ANSII850 with a secondary index: 20", 20,
         [&](const fs::path& dir) {
             // (Not CUSTOMER.DB: its index holds mixed-case cities, whose place under
             // ANSII850 the engine does not know, so it takes no text key.)
             const fs::path db =
                 mig::test::copyTableFamily(shared / "paradox-samples/emptykeyed/C.DB", dir);
             addToByte(dir / "C.PX", 0x2C, 1);
             addToByte(dir / "C.X02", 0x2F, 1);
             addToByte(dir / "C.X03", 0x2F, 1);
             return db;
         },
         [](Table& t, int i) {
             Record r = t.blankRecord();
             r.setInteger(t.fieldIndex("C"), 1000 + i);
             r.setInteger(t.fieldIndex("A"), (i * 7) % 13);
             r.setInteger(t.fieldIndex("B"), i);
             t.insert(r);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        mig::test::TempDir dir("engine-counters-kept");
        const fs::path db = c.make(dir.path());
        const auto before = counterDifferences(db);
        ASSERT_EQ(before.at("PX"), c.difference);
        expectCheckOk(db);
        {
            auto t = Table::open(db);
            ASSERT_EQ(t->writeRefusal(), "");
            for (int i = 0; i < 40; ++i) c.post(*t, i);
        }
        EXPECT_EQ(counterDifferences(db), before) << "a post moved one copy without the other";
        expectCheckOk(db);
        EXPECT_EQ(mig::test::readWithPxlib(db).records.size(), Table::open(db)->recordCount());
    }

    // What the checker can prove from the files alone: an index's copy of the table's count
    // is the primary index's.
    mig::test::TempDir dir("engine-counters-apart");
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples/leonhad-db/CUSTOMER.DB", dir.path());
    addToByte(dir / "CUSTOMER.PX", 0x2C, 1);
    const auto report = pdx::checkTable(db);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("invariant 8"), std::string::npos) << report.problems[0];
    EXPECT_NE(report.problems[0].find("X[0x2F]"), std::string::npos) << report.problems[0];
    EXPECT_NE(report.problems[0].find("CUSTOMER.X06"), std::string::npos) << report.problems[0];
}

TEST(EngineInsert, UpdateRewritesOnlyThatRecordAndKeepsItsKey) {
    mig::test::TempDir dir("engine-update");
    const fs::path db = dir / "UPD.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Code", FieldType::Alpha, 8},
                    {"Name", FieldType::Alpha, 30},
                    {"Notes", FieldType::Memo, 11}};
    shape.keyFieldCount = 1;
    shape.blockSizeKiB = 1;
    Table::create(db, shape);
    auto t = Table::open(db);
    Record r = t->blankRecord();
    for (int i = 0; i < 60; ++i) {
        r.setText(0, key6(i));
        r.setText(1, "before");
        t->insert(r);
    }
    const auto before = fileBytes(db);
    Record probe = t->blankRecord();
    probe.setText(0, key6(33));
    pdx::RecordId id = *t->find(0, probe);
    Record rec = t->read(id);
    rec.setText(1, "after");
    t->update(id, rec);
    EXPECT_EQ(t->read(id).text(1), "after");
    const auto after = fileBytes(db);
    ASSERT_EQ(after.size(), before.size());
    std::vector<std::size_t> changed;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) changed.push_back(i);
    const std::size_t recordAt = static_cast<std::size_t>(t->info().headerSize) +
                                 (id.block - 1u) * static_cast<std::size_t>(t->info().blockSize) +
                                 6 + id.slot * static_cast<std::size_t>(t->info().recordSize);
    for (std::size_t i : changed)
        EXPECT_TRUE(i == 0x2D || (i >= recordAt &&
                                  i < recordAt + static_cast<std::size_t>(t->info().recordSize)))
            << "byte " << i << " changed";

    rec.setText(0, key6(34));
    EXPECT_THROW(t->update(id, rec), pdx::EngineError) << "the key cannot change";
    EXPECT_THROW(t->update(pdx::RecordId{999, 0}, rec), pdx::EngineError);
    expectCheckOk(db);
}

TEST(EngineInsert, OneObjectPerPhysicalFile) {
    mig::test::TempDir dir("engine-registry");
    const fs::path db = dir / "ONE.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"A", FieldType::Alpha, 4}};
    Table::create(db, shape);
    fs::create_directory(dir / "sub");
    fs::create_hard_link(db, dir / "sub" / "HARD.DB");
    std::error_code noLinks;  // symbolic links need a privilege on Windows
    fs::create_symlink(db, dir / "LINK.DB", noLinks);
    auto a = Table::open(db);
    EXPECT_EQ(Table::open(dir / "sub" / ".." / "ONE.DB").get(), a.get());
    EXPECT_EQ(Table::open(dir / "sub" / "HARD.DB").get(), a.get());
    if (!noLinks) {
        EXPECT_EQ(Table::open(dir / "LINK.DB").get(), a.get());
    }
    // Writes through one handle are seen through the other.
    auto b = Table::open(dir / "sub" / "HARD.DB");
    Record r = a->blankRecord();
    r.setText(0, "x");
    a->insert(r);
    EXPECT_EQ(b->recordCount(), 1u);
    // A new file under the same name is another table, even while the old object lives
    // (where the system lets an open file be removed).
    std::error_code busy;
    fs::remove(db, busy);
    if (busy) return;
    pdx::CreateSpec other;
    other.fields = {{"N", FieldType::Long, 4}, {"M", FieldType::Long, 4}};
    Table::create(db, other);
    auto c = Table::open(db);
    EXPECT_NE(c.get(), a.get());
    EXPECT_EQ(c->info().fields.size(), 2u);
}

TEST(EngineCreate, WritesAFamilyWithTheHeaderConventionsOfTheBde) {
    mig::test::TempDir dir("engine-create");
    const fs::path db = dir / "CLIENTES.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Codigo", FieldType::Alpha, 6},  {"Nome", FieldType::Alpha, 40},
                    {"Limite", FieldType::Number, 8}, {"Filhos", FieldType::Short, 2},
                    {"Visitas", FieldType::Long, 4},  {"Desde", FieldType::Date, 4},
                    {"Ativo", FieldType::Logical, 1}, {"Obs", FieldType::Memo, 11}};
    shape.keyFieldCount = 1;
    shape.driver = "ANSII850";
    Table::create(db, shape);
    EXPECT_THROW(Table::create(db, shape), pdx::EngineError) << "never overwrites";
    ASSERT_TRUE(fs::exists(dir / "CLIENTES.PX"));
    ASSERT_TRUE(fs::exists(dir / "CLIENTES.MB"));
    auto h = fileBytes(db);
    ASSERT_EQ(h.size(), 2048u);
    auto u16 = [&](std::size_t at) { return h[at] | (h[at + 1] << 8); };
    EXPECT_EQ(h[0x04], 0) << "keyed";
    EXPECT_EQ(u16(0x3E), 0x0F1F);
    EXPECT_EQ(h[0x56], 0x20);
    EXPECT_EQ(h[0x39], 12);
    EXPECT_EQ(u16(0x58), 0x010C);
    EXPECT_EQ(u16(0x5A), 0x010C);
    EXPECT_EQ(u16(0x64), 9) << "hiFieldID = fields + 1";
    EXPECT_EQ(u16(0x6A), 1252);
    EXPECT_EQ(h[0x29], 0x11);
    const std::string tail(h.begin() + u16(0x51) - 9, h.begin() + u16(0x51));
    EXPECT_EQ(tail, std::string("ANSII850") + '\0') << "realHeaderSize ends the sort order name";
    EXPECT_EQ(u16(0x58 + u16(0x66)), 1) << "field numbers start at hiFieldIDinfo";
    EXPECT_EQ(fileBytes(dir / "CLIENTES.MB").size(), 4096u);
    expectCheckOk(db);

    auto t = Table::open(db);
    EXPECT_EQ(t->info().codePage, 1252);
    EXPECT_EQ(t->info().driverName, "ANSII850");
    EXPECT_EQ(t->fieldIndex("NOME"), 1);
    EXPECT_EQ(t->fieldIndex("nope"), -1);
    Record r = t->blankRecord();
    r.setText(0, "000001");
    r.setText(1, "Jo\xE3o");
    r.setNumber(2, 1500.5);
    r.setInteger(3, 2);
    r.setInteger(4, 100000);
    r.setDate(5, 738000);
    r.setLogical(6, true);
    t->insert(r);
    t.reset();

    auto px = mig::test::readWithPxlib(db);
    EXPECT_EQ(px.fileVersion, 70) << "pxlib's number for level 7";
    EXPECT_EQ(px.codePage, 1252);
    EXPECT_EQ(px.keyFields, 1);
    ASSERT_EQ(px.records.size(), 1u);
    const auto& row = px.records[0];
    EXPECT_EQ(row[0], mig::test::PxValue::ofText("000001"));
    EXPECT_EQ(row[1], mig::test::PxValue::ofText("Jo\xE3o"));
    EXPECT_EQ(row[2], mig::test::PxValue::ofNumber(1500.5));
    EXPECT_EQ(row[3], mig::test::PxValue::ofInteger(2));
    EXPECT_EQ(row[4], mig::test::PxValue::ofInteger(100000));
    EXPECT_EQ(row[5], mig::test::PxValue::ofInteger(738000));
    EXPECT_EQ(row[6], mig::test::PxValue::ofLogical(true));
}

TEST(EngineCreate, RefusesLayoutsThatCannotWork) {
    struct Case {
        pdx::CreateSpec shape;
        const char* why;
    };
    auto shape = [](std::vector<pdx::FieldDef> fields, int keys, int kib = 2,
                    std::string driver = "ascii") {
        pdx::CreateSpec s;
        s.fields = std::move(fields);
        s.keyFieldCount = keys;
        s.blockSizeKiB = kib;
        s.driver = std::move(driver);
        return s;
    };
    const std::vector<Case> cases = {
        {shape({}, 0), "no fields"},
        {shape({{"A", FieldType::Alpha, 0}}, 0), "alpha of size 0"},
        {shape({{"A", FieldType::Alpha, 256}}, 0), "alpha over 255"},
        {shape({{"D", FieldType::Date, 8}}, 0), "date of the wrong size"},
        {shape({{"A", FieldType::Alpha, 10}}, 2), "more key fields than fields"},
        {shape({{"A", FieldType::Alpha, 10}, {"a", FieldType::Alpha, 10}}, 0), "same name twice"},
        {shape({{"A", FieldType::Alpha, 255},
                {"B", FieldType::Alpha, 255},
                {"C", FieldType::Alpha, 255},
                {"D", FieldType::Alpha, 255},
                {"E", FieldType::Alpha, 255}},
               0, 1),
         "a record that does not fit a block"},
        {shape({{"M", FieldType::Memo, 11}}, 1), "memo key"},
        {shape({{"A", FieldType::Alpha, 10}}, 0, 2, "klingon"), "unknown driver"},
    };
    mig::test::TempDir dir("engine-create-bad");
    for (const auto& c : cases) {
        EXPECT_THROW(Table::create(dir / "BAD.DB", c.shape), pdx::EngineError) << c.why;
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.why << ": left files behind";
    }
}

// ---------------------------------------------------------------------------------------------
// Refusals

// Copies a table family, changes it with `spoil`, and expects every write to be refused with a
// message containing `reason`, leaving the files as they were.
void expectWritesRefused(const fs::path& source, const std::function<void(const fs::path&)>& spoil,
                         const std::string& reason) {
    SCOPED_TRACE(reason);
    mig::test::TempDir dir("engine-refuse");
    fs::path db = mig::test::copyTableFamily(source, dir.path());
    spoil(db);
    std::vector<std::vector<std::uint8_t>> before;
    for (const auto& f : mig::test::tableFamily(db)) before.push_back(fileBytes(f));
    auto t = Table::open(db);
    EXPECT_NE(t->writeRefusal().find(reason), std::string::npos) << t->writeRefusal();
    Record r = t->blankRecord();
    try {
        t->insert(r);
        ADD_FAILURE() << "insert was not refused";
    } catch (const pdx::KeyViolation&) {
        ADD_FAILURE() << "a refusal must not be a key violation";
    } catch (const pdx::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(db.filename().string()), std::string::npos)
            << "names the file: " << e.what();
    }
    if (t->recordCount() > 0) {
        Record first = t->read(pdx::RecordId{static_cast<std::uint16_t>(1), 0});
        EXPECT_THROW(t->update(pdx::RecordId{1, 0}, first), pdx::EngineError);
    }
    t.reset();
    std::size_t i = 0;
    for (const auto& f : mig::test::tableFamily(db)) {
        ASSERT_LT(i, before.size());
        EXPECT_EQ(fileBytes(f), before[i++]) << f << " changed";
    }
}

void poke(const fs::path& file, std::size_t at, std::uint8_t value) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(value));
}

TEST(EngineRefusal, TablesTheEngineCannotWriteSafely) {
    mig::test::TempDir made("engine-refuse-src");
    const fs::path src = made / "SRC.DB";
    Table::create(src, wideKeySpec());
    {
        auto t = Table::open(src);
        Record r = t->blankRecord();
        for (int i = 0; i < 10; ++i) {
            r.setText(0, key6(i));
            t->insert(r);
        }
    }
    expectWritesRefused(
        src, [](const fs::path& db) { poke(db, 0x38, 1); }, "write-protected");
    for (std::size_t flag : {0x14, 0x2A, 0x4F})
        expectWritesRefused(
            src, [flag](const fs::path& db) { poke(db, flag, 1); }, "rebuild");
    expectWritesRefused(
        src,
        [](const fs::path& db) {
            std::ofstream(fs::path(db).replace_extension(".x02")) << "x";
            std::ofstream(fs::path(db).replace_extension(".Y02")) << "y";
        },
        "secondary index");
    expectWritesRefused(
        src, [](const fs::path& db) { fs::remove(fs::path(db).replace_extension(".PX")); },
        "primary index (.PX) is missing");
    expectWritesRefused(
        src, [](const fs::path& db) { poke(fs::path(db).replace_extension(".PX"), 0x806, 'Z'); },
        "does not match the table");  // the first leaf key of the .PX changed
}

TEST(EngineRefusal, KeysOutsideTheDriversKnownOrder) {
    mig::test::TempDir dir("engine-collation");
    const fs::path db = dir / "INTL.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Code", FieldType::Alpha, 10}, {"N", FieldType::Long, 4}};
    shape.keyFieldCount = 1;
    shape.driver = "ANSIINTL";
    Table::create(db, shape);
    auto t = Table::open(db);
    Record r = t->blankRecord();
    // Small, accented letters and punctuation have their place in the driver's order.
    for (const char* ok : {"000123", "ABC 12", "Z", "abc", "A-1",
                           "\xC7"
                           "A",
                           "A.B"}) {
        r.setText(0, ok);
        EXPECT_NO_THROW(t->insert(r)) << ok;
    }
    const auto before = fileBytes(db);
    // Letters the driver's table sorts as two (ß as ss, ü as ue, þ as th) do not. The message
    // shows the key as UTF-8, like every message.
    const std::pair<const char*, const char*> refused[] = {{"Stra\xDF"
                                                            "e",
                                                            "Stra\xC3\x9F"
                                                            "e"},
                                                           {"M\xFCller", "M\xC3\xBCller"},
                                                           {"\xDE"
                                                            "or",
                                                            "\xC3\x9E"
                                                            "or"}};
    for (const auto& [bad, shown] : refused) {
        r.setText(0, bad);
        try {
            t->insert(r);
            ADD_FAILURE() << bad << " was placed";
        } catch (const pdx::KeyViolation&) {
            ADD_FAILURE() << bad;
        } catch (const pdx::EngineError& e) {
            std::string m = e.what();
            EXPECT_NE(m.find("INTL.DB"), std::string::npos) << m;
            EXPECT_NE(m.find("ANSIINTL"), std::string::npos) << m;
            EXPECT_NE(m.find(std::string("'") + shown + "'"), std::string::npos) << m;
        }
    }
    EXPECT_EQ(fileBytes(db), before);
    // Numbers are placed by bytes under every driver.
    pdx::CreateSpec numeric;
    numeric.fields = {{"N", FieldType::Long, 4}};
    numeric.keyFieldCount = 1;
    numeric.driver = "ANSIINTL";
    Table::create(dir / "NUM.DB", numeric);
    auto n = Table::open(dir / "NUM.DB");
    Record nr = n->blankRecord();
    nr.setInteger(0, -5);
    EXPECT_NO_THROW(n->insert(nr));
}

TEST(EngineRefusal, AFullTableRefusesBeforeWriting) {
    mig::test::TempDir dir("engine-full");
    const fs::path db = dir / "FULL.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Text", FieldType::Alpha, 250}};
    shape.blockSizeKiB = 1;
    Table::create(db, shape);
    {
        auto t = Table::open(db);
        Record r = t->blankRecord();
        r.setText(0, "first");
        t->insert(r);
    }
    // Pretend the file already has 65,535 blocks (a sparse file): block 1 in use, the rest
    // neither chained nor free.
    poke(db, 0x0C, 0xFF);
    poke(db, 0x0D, 0xFF);
    poke(db, 0x3A, 0xFF);
    poke(db, 0x3B, 0xFF);
    fs::resize_file(db, 2048 + 65535ull * 1024);
    auto t = Table::open(db);
    Record r = t->blankRecord();
    r.setText(0, "more");
    for (int i = 1; i < 4; ++i) t->insert(r);  // fills block 1 (4 records of 250 bytes)
    const auto before = fileHead(db, 2048 + 1024);
    try {
        t->insert(r);
        ADD_FAILURE() << "a 65,536th block was added";
    } catch (const pdx::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("full"), std::string::npos) << e.what();
    }
    EXPECT_EQ(fileHead(db, 2048 + 1024), before) << "header and block 1 untouched, no growth";
}

// ---------------------------------------------------------------------------------------------
// Sample tables written by the BDE

// A value for field 0 that no record of the table has, for the n-th new record. Numbers land
// between existing keys (so that full blocks in the middle of the chain split), other types
// after the last key or, for text, wherever "QZnnnnnn" sorts.
bool setNewKey(Table& t, Record& r, int n, const std::vector<double>& existing) {
    const auto& f = t.info().fields[0];
    const double top = existing.empty() ? 0 : existing.back();
    switch (f.type) {
        case FieldType::AutoInc:
            r.setNull(0);
            return true;
        case FieldType::Short:
        case FieldType::Long:
            r.setInteger(0, static_cast<std::int64_t>(top) + n);
            return true;
        case FieldType::Number:
        case FieldType::Money: {
            if (existing.empty()) return false;
            std::size_t size = existing.size();
            double base = existing[static_cast<std::size_t>(n) % size];
            r.setNumber(
                0, base + (1.0 + static_cast<double>(static_cast<std::size_t>(n) / size)) / 256.0);
            return true;
        }
        case FieldType::Date:
            r.setDate(0, static_cast<std::int32_t>(top) + n);
            return true;
        case FieldType::Alpha: {
            std::string code = "QZ" + key6(n);
            r.setText(0, code.substr(0, static_cast<std::size_t>(f.size)));
            return f.size >= 8;
        }
        default:
            return false;
    }
}

TEST(EngineSamples, InsertsIntoCopiesOfKeyedBdeTables) {
    MIG_REQUIRE_SHARED_DIR(shared);
    int tried = 0;
    for (const auto& source : mig::test::sampleTables()) {
        std::shared_ptr<Table> probe;
        try {
            probe = Table::open(source);
        } catch (const pdx::EngineError&) {
            continue;  // the sample tests cover what cannot be opened
        }
        if (!probe->info().keyed || !probe->writeRefusal().empty()) continue;
        probe.reset();
        SCOPED_TRACE(source.string());
        mig::test::TempDir dir("engine-sample");
        fs::path db = mig::test::copyTableFamily(source, dir.path());
        auto t = Table::open(db);
        const std::uint32_t before = t->recordCount();
        const int freeBefore = t->info().fileBlocks - t->info().usedBlocks;
        std::vector<double> existing;  // first key field, in key order
        std::optional<Record> model;
        t->scan([&](const Record& r, pdx::RecordId) {
            if (!model) model = r;
            const auto type = t->info().fields[0].type;
            if (r.isNull(0)) return true;
            if (type == FieldType::Number || type == FieldType::Money)
                existing.push_back(r.number(0));
            else if (type == FieldType::Date)
                existing.push_back(r.date(0));
            else if (type == FieldType::Short || type == FieldType::Long ||
                     type == FieldType::AutoInc)
                existing.push_back(static_cast<double>(r.integer(0)));
            return true;
        });
        // A key of several fields repeats its first field: keep each value once, so that two
        // new keys are never built from the same base.
        existing.erase(std::unique(existing.begin(), existing.end()), existing.end());
        Record r = model ? *model : t->blankRecord();
        for (int f = 0; f < r.fieldCount(); ++f) {
            const auto type = t->info().fields[static_cast<std::size_t>(f)].type;
            if (type == FieldType::Memo || type == FieldType::Blob || type == FieldType::FmtMemo ||
                type == FieldType::Ole || type == FieldType::Graphic)
                r.setNull(f);  // never share a memo block between two records
            // Under a driver other than 'ascii' the engine places only texts of digits, capitals
            // and blanks in an index: give the copied record such texts.
            if (type == FieldType::Alpha && t->info().sortOrder != 0 && !r.isNull(f)) {
                std::string text = r.text(f);
                for (char& c : text) {
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = ' ';
                }
                while (!text.empty() && text.back() == ' ') text.pop_back();
                r.setText(f, text);
            }
        }
        int added = 0;
        bool outsideKnownOrder = false;
        for (int n = 1; n <= 60; ++n) {
            if (!setNewKey(*t, r, n, existing)) break;
            try {
                t->insert(r);
            } catch (const pdx::EngineError& e) {
                // A table holding text keys whose place under its driver is not known (mixed
                // case under 'intl850', say) takes no text key: the test for it is elsewhere.
                outsideKnownOrder =
                    n == 1 && std::string(e.what()).find("already holds") != std::string::npos;
                if (!outsideKnownOrder) throw;
                break;
            }
            ++added;
        }
        if (outsideKnownOrder) continue;
        if (added == 0) continue;
        ++tried;
        std::cout << "  " << source.filename().string() << ": " << added << " records added\n";
        EXPECT_EQ(t->recordCount(), before + static_cast<std::uint32_t>(added));
        if (freeBefore > 0 && t->info().usedBlocks > t->info().fileBlocks - freeBefore) {
            EXPECT_LT(t->info().fileBlocks - t->info().usedBlocks, freeBefore)
                << "free blocks are used before the file grows";
        }
        t.reset();
        expectCheckOk(db);
        auto px = mig::test::readWithPxlib(db);
        EXPECT_EQ(px.records.size(), before + static_cast<std::uint32_t>(added));
    }
    EXPECT_GE(tried, 5) << "too few sample tables were writable";
}

}  // namespace
