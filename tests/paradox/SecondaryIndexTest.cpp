// Secondary indexes (.Xnn/.Ynn, .XGn/.YGn) kept exact by the engine's posts, held against an
// independent reading of the index files, pxlib and the checker; the kinds the engine refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "paradox/hooks/FaultInjection.h"
#include "tests/support/Process.h"
#include "tests/support/Pxlib.h"
#include "tests/support/SharedDir.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

int le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint8_t>(b[at + 1]) << 8);
}

// An index data file read by hand: its field names and records along its chain.
struct XFile {
    std::vector<std::string> names;
    int recordSize = 0;
    std::vector<Bytes> records;
    int blocks = 0;  // in its chain
};

XFile readX(const fs::path& file) {
    const std::string b = mig::test::readFileBytes(file);
    XFile x;
    x.recordSize = le16(b, 0);
    const int headerSize = le16(b, 2);
    const int blockSize = static_cast<std::uint8_t>(b[5]) * 1024;
    const int fields = le16(b, 0x21);
    const int version = static_cast<std::uint8_t>(b[0x39]);
    std::size_t pos = version >= 5 ? 0x78 : 0x58;
    pos += static_cast<std::size_t>(fields) * 2 + 4 + static_cast<std::size_t>(fields) * 4 +
           (version >= 12 ? 261 : 79);
    for (int i = 0; i < fields; ++i) {
        std::string name(b.c_str() + pos);
        pos += name.size() + 1;
        x.names.push_back(name);
    }
    for (int blk = le16(b, 0x0E); blk != 0;) {
        std::size_t at = static_cast<std::size_t>(headerSize) +
                         static_cast<std::size_t>(blk - 1) * static_cast<std::size_t>(blockSize);
        auto ads = static_cast<std::int16_t>(le16(b, at + 4));
        int n = ads / x.recordSize + 1;
        for (int i = 0; i < n; ++i) {
            std::size_t r = at + 6 + static_cast<std::size_t>(i * x.recordSize);
            x.records.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(r),
                                   b.begin() + static_cast<std::ptrdiff_t>(r + x.recordSize));
        }
        ++x.blocks;
        blk = le16(b, at);
    }
    return x;
}

int treeLevels(const fs::path& yFile) {
    return static_cast<std::uint8_t>(mig::test::readFileBytes(yFile)[0x20]);
}

std::vector<fs::path> indexFiles(const fs::path& dbFile, char letter) {
    std::vector<fs::path> out;
    for (const auto& f : mig::test::tableFamily(dbFile)) {
        std::string ext = f.extension().string();
        if (ext.size() == 4 && std::tolower(static_cast<unsigned char>(ext[1])) == letter)
            out.push_back(f);
    }
    return out;
}

Bytes fieldBytes(const pdx::Record& r, int field) {
    auto raw = r.raw(field);
    return Bytes(raw.begin(), raw.end());
}

int hintOf(const Bytes& xrec) {
    return ((xrec[xrec.size() - 2] << 8) | xrec.back()) ^ 0x8000;
}

// A case-insensitive index under 'ascii' (code page 437) stores capitals: a-z, and the
// accented small letters whose capitals the driver's table gives (Firebird's PDOX_ASCII).
std::uint8_t asciiDriverCapital(std::uint8_t c) {
    static const std::map<std::uint8_t, std::uint8_t> accented{
        {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
        {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 32);
    auto it = accented.find(c);
    return it == accented.end() ? c : it->second;
}

// Every index of the table holds one record per table record, in the order of a sort of the
// table by (indexed fields, key); a hint is the block of its record, or, for a record the
// sample already had, the hint the sample gave it (the BDE leaves stale hints behind).
void expectIndexesExact(const fs::path& dbFile, const std::map<std::string, int>& oldHints) {
    auto table = pdx::Table::open(dbFile);
    const pdx::TableInfo& info = table->info();
    for (const fs::path& xf : indexFiles(dbFile, 'x')) {
        SCOPED_TRACE(xf.filename().string());
        XFile x = readX(xf);
        const int nsec = static_cast<int>(x.names.size()) - 1 - info.keyFieldCount;
        ASSERT_GE(nsec, 1);
        const bool caseInsensitive = (mig::test::readFileBytes(xf)[0x55] & 0x01) != 0;
        std::vector<std::pair<Bytes, int>> expected;  // index key, block
        table->scan([&](const pdx::Record& r, pdx::RecordId id) {
            Bytes key;
            for (int i = 0; i < nsec; ++i) {
                const int field = table->fieldIndex(x.names[static_cast<std::size_t>(i)]);
                Bytes f = fieldBytes(r, field);
                if (caseInsensitive &&
                    info.fields[static_cast<std::size_t>(field)].type == pdx::FieldType::Alpha)
                    for (auto& c : f) c = asciiDriverCapital(c);
                key.insert(key.end(), f.begin(), f.end());
            }
            key.insert(key.end(), r.bytes().begin(), r.bytes().begin() + info.keySize);
            expected.emplace_back(key, id.block);
            return true;
        });
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(x.records.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Bytes& rec = x.records[i];
            Bytes key(rec.begin(), rec.end() - 2);
            ASSERT_EQ(key, expected[i].first) << "index record " << i;
            if (hintOf(rec) == expected[i].second) continue;
            auto old = oldHints.find(xf.filename().string() + std::string(key.begin(), key.end()));
            EXPECT_TRUE(old != oldHints.end() && old->second == hintOf(rec))
                << "index record " << i << " names block " << hintOf(rec) << ", it lies in "
                << expected[i].second;
        }
    }
}

std::map<std::string, int> hintsOf(const fs::path& dbFile) {
    std::map<std::string, int> out;
    for (const fs::path& xf : indexFiles(dbFile, 'x'))
        for (const Bytes& rec : readX(xf).records)
            out[xf.filename().string() + std::string(rec.begin(), rec.end() - 2)] = hintOf(rec);
    return out;
}

// Values of every writable type; text in capitals and digits (placeable under every driver),
// under 'ascii' also in small and accented letters.
void fillRandom(pdx::Record& r, const pdx::TableInfo& info, std::mt19937& rng) {
    for (int f = 0; f < static_cast<int>(info.fields.size()); ++f) {
        const auto& def = info.fields[static_cast<std::size_t>(f)];
        switch (def.type) {
            case pdx::FieldType::Alpha: {
                std::string s;
                int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::min(def.size, 8)));
                // Under 'ascii' also small and accented letters (cp1252 é, ç, ü, ñ).
                const std::string letters =
                    std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") +
                    (info.sortOrder == 0 ? "abcdefghijklmnopqrstuvwxyz\xE9\xE7\xFC\xF1" : "");
                for (int i = 0; i < n; ++i) s += letters[rng() % letters.size()];
                r.setText(f, s);
                break;
            }
            case pdx::FieldType::Short:
                r.setInteger(f, rng() % 1000);
                break;
            case pdx::FieldType::Long:
                r.setInteger(f, rng() % 2000000);
                break;
            case pdx::FieldType::Number:
            case pdx::FieldType::Money:
                r.setNumber(f, static_cast<double>(rng() % 2000000));
                break;
            case pdx::FieldType::Date:
                r.setDate(f, 720000 + static_cast<int>(rng() % 9000));
                break;
            case pdx::FieldType::Time:
                r.setTime(f, static_cast<int>(rng() % 86400000));
                break;
            case pdx::FieldType::Timestamp:
                r.setTimestamp(f, 6.3e13 + static_cast<double>(rng() % 100000000));
                break;
            case pdx::FieldType::Logical:
                r.setLogical(f, rng() % 2 == 0);
                break;
            default:
                r.setNull(f);
                break;  // '+' gets the table's next value; memos stay empty
        }
    }
}

// Inserts `count` records of random values (the same ones each time) in one transaction; a
// refused post inside it is undone alone, and another record takes its place.
void insertRandomRecords(const fs::path& dbFile, int count) {
    std::mt19937 rng(11);
    auto table = pdx::Table::open(dbFile);
    pdx::Transaction txn;
    for (int added = 0; added < count;) {
        pdx::Record r = table->blankRecord();
        fillRandom(r, table->info(), rng);
        try {
            table->insert(r);
            ++added;
        } catch (const pdx::KeyViolation&) {
        }
    }
    txn.commit();
}

void expectAccepted(const fs::path& dbFile, std::size_t records) {
    const pdx::CheckReport report = pdx::checkTable(dbFile);
    for (const auto& p : report.problems) ADD_FAILURE() << p;
    const auto px = mig::test::readWithPxlib(dbFile, mig::test::PxText::Raw);
    EXPECT_EQ(px.records.size(), records);
    EXPECT_EQ(px.headerRecordCount, static_cast<int>(records));
}

// ---------------------------------------------------------------------------------------------
// inserts and edits into copies of every sample whose indexes the engine maintains

struct MaintainCase {
    const char* sample;
    int inserts;
    std::vector<const char*> edited;  // indexed fields the edits change (not key fields)
};

void PrintTo(const MaintainCase& c, std::ostream* out) {
    *out << c.sample;
}

class SecondaryIndexMaintained : public testing::TestWithParam<MaintainCase> {
  protected:
    mig::test::TempDir dir{"secidx-test"};
};

TEST_P(SecondaryIndexMaintained, InsertsAndEditsKeepEveryIndexExact) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const MaintainCase& c = GetParam();
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples" / c.sample, dir.path());
    const auto oldHints = hintsOf(db);
    std::mt19937 rng(4);
    {
        auto table = pdx::Table::open(db);
        ASSERT_EQ(table->writeRefusal(), "");
        for (int i = 0, added = 0; added < c.inserts && i < c.inserts * 4; ++i) {
            pdx::Record r = table->blankRecord();
            fillRandom(r, table->info(), rng);
            try {
                table->insert(r);
                ++added;
            } catch (const pdx::KeyViolation&) {
            }
        }
        // Edits that move index records: every third record gets new indexed values.
        std::vector<pdx::RecordId> ids;
        table->scan([&](const pdx::Record&, pdx::RecordId id) {
            ids.push_back(id);
            return true;
        });
        for (std::size_t i = 0; i < ids.size(); i += 3) {
            pdx::Record r = table->read(ids[i]);
            pdx::Record fresh = table->blankRecord();
            fillRandom(fresh, table->info(), rng);
            for (const char* name : c.edited) {
                int f = table->fieldIndex(name);
                r.setRaw(f, fresh.raw(f));
            }
            table->update(ids[i], r);
        }
    }
    expectAccepted(db, pdx::Table::open(db)->recordCount());
    expectIndexesExact(db, oldHints);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SecondaryIndexMaintained,
    testing::Values(MaintainCase{"dbdemos/items.db", 300, {"PartNo"}},
                    MaintainCase{"dbdemos/orders.db", 300, {"CustNo", "SaleDate"}},
                    MaintainCase{"dbdemos/reservat.db", 200, {"EventNo", "CustNo"}},
                    MaintainCase{"emptykeyed/C.DB", 200, {"A", "B"}},
                    MaintainCase{"emptykeyed/fk1.db", 200, {"FK"}},
                    MaintainCase{"dbdemos/employee.db", 150, {"LastName", "FirstName"}}),
    [](const testing::TestParamInfo<MaintainCase>& param) {
        std::string name = fs::path(param.param.sample).stem().string();
        name.erase(
            std::remove_if(name.begin(), name.end(),
                           [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
            name.end());
        return name;
    });

// Every record's indexed value moves past all others: each index block empties in turn and
// goes to the free list, and later inserts take the freed blocks back.
TEST(SecondaryIndex, EditsThatEmptyIndexBlocksFreeThemAndInsertsReuseThem) {
    MIG_REQUIRE_SHARED_DIR(shared);
    mig::test::TempDir dir{"secidx-empty"};
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples" / "dbdemos/items.db", dir.path());
    const auto oldHints = hintsOf(db);
    const fs::path x03 = indexFiles(db, 'x')[0];
    const std::uint64_t sizeBefore = fs::file_size(x03);
    {
        auto table = pdx::Table::open(db);
        const int part = table->fieldIndex("PartNo");
        std::vector<pdx::RecordId> ids;
        table->scan([&](const pdx::Record&, pdx::RecordId id) {
            ids.push_back(id);
            return true;
        });
        double value = 100000;
        for (pdx::RecordId id : ids) {
            pdx::Record r = table->read(id);
            r.setNumber(part, value++);
            table->update(id, r);
        }
        std::mt19937 rng(9);
        for (int added = 0; added < 200;) {
            pdx::Record r = table->blankRecord();
            fillRandom(r, table->info(), rng);
            try {
                table->insert(r);
                ++added;
            } catch (const pdx::KeyViolation&) {
            }
        }
    }
    expectAccepted(db, 945 + 200);
    expectIndexesExact(db, oldHints);
    // The updates took their records out of every old block; the inserts reused freed ones.
    EXPECT_LE(fs::file_size(x03), sizeBefore * 2);
    // The chain still starts at block 1: an emptied first block takes the next one's records.
    EXPECT_EQ(le16(mig::test::readFileBytes(x03), 0x0E), 1);
}

// orders.db copied into `dir` and grown by 12,000 random records: enough that an index spans
// many blocks and its tree grows a level. Gives the .DB, the index hints it had before and its
// first .Ynn.
struct GrownOrders {
    fs::path db;
    std::map<std::string, int> oldHints;
    fs::path y02;
};

GrownOrders growOrders(const fs::path& shared, const fs::path& dir) {
    GrownOrders grown;
    grown.db = mig::test::copyTableFamily(shared / "paradox-samples" / "dbdemos/orders.db", dir);
    grown.oldHints = hintsOf(grown.db);
    insertRandomRecords(grown.db, 12000);
    grown.y02 = indexFiles(grown.db, 'y')[0];
    return grown;
}

TEST(SecondaryIndex, RandomInsertsGrowTheIndexAndItsTree) {
    MIG_REQUIRE_SHARED_DIR(shared);
    mig::test::TempDir dir{"secidx-grow"};
    const auto [db, oldHints, y02] = growOrders(shared, dir.path());
    EXPECT_GE(treeLevels(y02), 2);
    EXPECT_GT(readX(indexFiles(db, 'x')[0]).blocks, 100);
    expectAccepted(db, 205 + 12000);
    expectIndexesExact(db, oldHints);
}

// Then every record's indexed value moves past all others: the index's leaf blocks empty in
// turn and leave its tree, and the entries above them follow.
TEST(SecondaryIndex, EditsThatEmptyLeavesOfATallerTreeTakeThemOutOfIt) {
    MIG_REQUIRE_SHARED_DIR(shared);
    mig::test::TempDir dir{"secidx-empty-leaves"};
    const auto [db, oldHints, y02] = growOrders(shared, dir.path());
    ASSERT_GE(treeLevels(y02), 2);
    {
        auto table = pdx::Table::open(db);
        const int custNo = table->fieldIndex("CustNo");
        std::vector<pdx::RecordId> ids;
        table->scan([&](const pdx::Record&, pdx::RecordId id) {
            ids.push_back(id);
            return true;
        });
        pdx::Transaction txn;
        double value = 1e9;
        for (pdx::RecordId id : ids) {
            pdx::Record r = table->read(id);
            r.setNumber(custNo, value++);
            table->update(id, r);
        }
        txn.commit();
    }
    expectAccepted(db, 205 + 12000);
    expectIndexesExact(db, oldHints);
}

// ---------------------------------------------------------------------------------------------
// kinds the engine refuses: a message naming the index file and why, and not a byte written

struct RefusedCase {
    const char* sample;
    const char* removed;     // a file of the family left out of the copy ("" = none)
    const char* names;       // the file the message names
    const char* why;         // words of the reason
    std::uint8_t flags = 0;  // set in byte 0x55 of the index file `names` in the copy
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.sample << ' ' << c.removed << ' ' << c.why;
}

class SecondaryIndexRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(SecondaryIndexRefused, RefusesBeforeWritingAndNamesTheIndex) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const RefusedCase& c = GetParam();
    mig::test::TempDir dir{"secidx-refused"};
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples" / c.sample, dir.path());
    if (*c.removed) fs::remove(dir / c.removed);
    if (c.flags != 0) {
        std::fstream index(dir / c.names, std::ios::in | std::ios::out | std::ios::binary);
        index.seekg(0x55);
        const auto flags = static_cast<std::uint8_t>(index.get());
        index.seekp(0x55);
        index.put(static_cast<char>(flags | c.flags));
    }
    std::map<fs::path, std::string> before;
    for (const auto& f : mig::test::tableFamily(db)) before[f] = mig::test::readFileBytes(f);
    {
        auto table = pdx::Table::open(db);
        const std::string refusal = table->writeRefusal();
        EXPECT_NE(refusal.find(c.names), std::string::npos) << refusal;
        EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
        pdx::Record r = table->blankRecord();
        std::mt19937 rng(1);
        fillRandom(r, table->info(), rng);
        try {
            table->insert(r);
            ADD_FAILURE() << "the insert was not refused";
        } catch (const pdx::EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
        std::optional<pdx::RecordId> first;
        table->scan([&](const pdx::Record&, pdx::RecordId id) {
            first = id;
            return false;
        });
        if (first) {
            EXPECT_THROW(table->update(*first, table->read(*first)), pdx::EngineError);
        }
    }
    for (const auto& [file, bytes] : before)
        EXPECT_EQ(mig::test::readFileBytes(file), bytes) << file.filename();
    EXPECT_TRUE(pdx::checkTable(db).ok() || *c.removed);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SecondaryIndexRefused,
    testing::Values(RefusedCase{"dbdemos/events.db", "", "events.xg0", "out of date"},
                    RefusedCase{"emptykeyed/indexed.db", "", "indexed.xg0", "unkeyed"},
                    RefusedCase{"dbdemos/orders.db", "orders.y02", "orders", "missing"},
                    RefusedCase{"dbdemos/orders.db", "orders.x02", "orders.y02", "missing"},
                    // an ascending index would be written into it
                    RefusedCase{"dbdemos/orders.db", "", "orders.x02", "descending", 0x10}));

// The checker holds an index against its table.
TEST(SecondaryIndex, CheckerReportsAnIndexThatMissesARecord) {
    MIG_REQUIRE_SHARED_DIR(shared);
    mig::test::TempDir dir{"secidx-check"};
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples" / "dbdemos/orders.db", dir.path());
    const fs::path x02 = indexFiles(db, 'x')[0];
    // The index's first record gets another customer number: out of order or unmatched.
    std::string bytes = mig::test::readFileBytes(x02);
    const std::size_t first = 2048 + 6;
    bytes[first + 7] = static_cast<char>(bytes[first + 7] ^ 0x01);
    std::ofstream(x02, std::ios::binary | std::ios::trunc) << bytes;
    const pdx::CheckReport report = pdx::checkTable(db);
    ASSERT_FALSE(report.ok());
    EXPECT_NE(report.problems.front().find("orders.x02"), std::string::npos)
        << report.problems.front();
}

// ---------------------------------------------------------------------------------------------
// pdxtool append into copies of every sample with secondary indexes

struct AppendCase {
    const char* sample;
    const char* csv;
    const char* refusedBy;  // the index file the refusal names; "" = the rows go in
    // The indexes are held against the table's records sorted as bytes (else the checker's
    // word on their order under the driver is taken).
    bool byteOrder = true;
};

void PrintTo(const AppendCase& c, std::ostream* out) {
    *out << c.sample;
}

class SecondaryIndexAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(SecondaryIndexAppend, AppendsWhereSupportedAndLeavesTheRestUntouched) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const AppendCase& c = GetParam();
    const fs::path tool = mig::test::buildProgram("tools/pdxtool/pdxtool");
    ASSERT_TRUE(fs::exists(tool)) << tool << " is not built";
    mig::test::TempDir dir{"secidx-append"};
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples" / c.sample, dir.path());
    std::ofstream(dir / "rows.csv", std::ios::binary) << c.csv;
    std::map<fs::path, std::string> before;
    for (const auto& f : mig::test::tableFamily(db)) before[f] = mig::test::readFileBytes(f);

    const auto append =
        mig::test::runProgram(tool, {"append", db.string(), (dir / "rows.csv").string()});
    const auto check = mig::test::runProgram(tool, {"check", db.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    if (!*c.refusedBy) {
        ASSERT_EQ(append.exitCode, 0) << append.err;
        if (c.byteOrder) expectIndexesExact(db, hintsOf(shared / "paradox-samples" / c.sample));
        return;
    }
    EXPECT_NE(append.exitCode, 0);
    const std::string lowered = [&] {
        std::string s = append.err;
        for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    }();
    EXPECT_NE(lowered.find(c.refusedBy), std::string::npos) << append.err;
    for (const auto& [file, bytes] : before)
        EXPECT_EQ(mig::test::readFileBytes(file), bytes) << file.filename();
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SecondaryIndexAppend,
    testing::Values(
        AppendCase{"dbdemos/items.db",
                   "OrderNo,ItemNo,PartNo,Qty,Discount\n9001,1,1313,2,0\n9001,2,900,1,0\n", ""},
        AppendCase{"dbdemos/orders.db",
                   "OrderNo,CustNo,ShipToContact\n99001,1221,ANA\n99002,1221,BIA\n", ""},
        AppendCase{"dbdemos/reservat.db", "EventNo,CustNo,NumTickets\n3,1221,2\n", ""},
        AppendCase{"emptykeyed/C.DB", "C,A,B\n100,5,6\n101,7,8\n", ""},
        AppendCase{"emptykeyed/fk1.db", "FK\n5\n6\n", ""},
        // Under ANSII850 the indexes hold mixed-case names in the driver's order, which the
        // engine places keys by.
        AppendCase{"leonhad-db/CUSTOMER.DB",
                   "FirstName,LastName,City\nANA,SILVA,RECIFE\nJosé,da Conceição,São Paulo\n", "",
                   false},
        AppendCase{"dbdemos/customer.db", "CustNo,Company\n9999,ACME\n", ""},
        AppendCase{"dbdemos/parts.db", "PartNo,Description\n99999,BOLT\n", ""},
        AppendCase{"dbdemos/employee.db", "EmpNo,LastName\n999,SILVA\n", ""},
        AppendCase{"dbdemos/custoly.db", "Last_Name\nSILVA\n", ""},
        AppendCase{"dbdemos/events.db", "VenueNo\n1\n", "events.xg0"},
        AppendCase{"leonhad-db/AREACODES.DB", "AC,State,Cities\n999,PE,São José\n", ""},
        AppendCase{"emptykeyed/indexed.db", "Indexed\n1\n", "indexed.xg0"},
        // Case-insensitive indexes under 'ascii': mixed case and the accented letters whose
        // capitals the driver's table gives go in upper-cased; a letter whose capital is not
        // known is refused, naming the index, before anything is written.
        AppendCase{"dbdemos/employee.db",
                   "EmpNo,LastName,FirstName\n998,Gonçalves,José\n997,müller,peña\n", ""},
        AppendCase{"dbdemos/customer.db", "CustNo,Company\n9998,Açougue Müller\n", ""},
        AppendCase{"dbdemos/employee.db", "EmpNo,LastName,FirstName\n998,SILVA,Antônio\n",
                   "employee.xg0"}),
    [](const testing::TestParamInfo<AppendCase>& param) {
        std::string name =
            fs::path(param.param.sample).stem().string() + std::to_string(param.index);
        name.erase(
            std::remove_if(name.begin(), name.end(),
                           [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
            name.end());
        return name;
    });

}  // namespace

namespace {

// A disk that fails at any write of a post into a table with secondary indexes leaves the
// family as it was, or in a state that open() or the checker refuses: never a table whose
// indexes silently lack the record.
TEST(SecondaryIndex, AFailingWriteAtAnyPointIsSeen) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const fs::path source = shared / "paradox-samples" / "dbdemos/items.db";
    auto post = [](pdx::Table& t, int i) {
        pdx::Record r = t.blankRecord();
        r.setNumber(0, 1003);  // among the first orders: splits a full block of the table
        r.setNumber(1, 100 + i);
        r.setNumber(2, 1313);
        t.insert(r);
    };
    long writes = 0;
    {
        mig::test::TempDir dir{"secidx-fault-count"};
        auto t = pdx::Table::open(mig::test::copyTableFamily(source, dir.path()));
        pdx::FaultInjection::reset();
        post(*t, 0);
        writes = pdx::FaultInjection::writesSeen();
    }
    ASSERT_GT(writes, 4);
    for (long k = 0; k < writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k + 1) + " of " + std::to_string(writes));
        mig::test::TempDir dir{"secidx-fault"};
        const fs::path db = mig::test::copyTableFamily(source, dir.path());
        std::map<fs::path, std::string> before;
        for (const auto& f : mig::test::tableFamily(db)) before[f] = mig::test::readFileBytes(f);
        {
            auto t = pdx::Table::open(db);
            pdx::FaultInjection::failWriteAfter(k);
            EXPECT_THROW(post(*t, 0), pdx::EngineError);
            pdx::FaultInjection::reset();
            EXPECT_THROW(post(*t, 1), pdx::EngineError);  // no write after a failed one
        }
        // The next open rolls back what the journal holds: then the files are as before, or
        // something refuses them.
        bool refused = false;
        try {
            pdx::Table::open(db);
            refused = !pdx::checkTable(db).ok();
        } catch (const pdx::EngineError&) {
            refused = true;
        }
        bool unchanged = true;
        for (const auto& [file, bytes] : before)
            unchanged = unchanged && mig::test::readFileBytes(file) == bytes;
        EXPECT_TRUE(unchanged || refused) << "the files changed and nothing refuses them";
    }
}

}  // namespace
