// Table::find by one field's exact value, on each way it can go (the .PX for the first key
// field, a secondary index on the field, an index of the field kept in memory), held against a
// scan of the whole table before and after inserts and edits.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "paradox/SortOrder.h"
#include "paradox/Table.h"
#include "tests/support/Environment.h"
#include "tests/support/Process.h"
#include "tests/support/SharedDir.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes valueOf(const pdx::Record& r, int field) {
    auto raw = r.raw(field);
    return Bytes(raw.begin(), raw.end());
}

// The first record in chain order whose field holds these bytes.
std::optional<pdx::RecordId> scanFor(const pdx::Table& t, int field, const Bytes& value) {
    std::optional<pdx::RecordId> found;
    t.scan([&](const pdx::Record& r, pdx::RecordId id) {
        if (valueOf(r, field) != value) return true;
        found = id;
        return false;
    });
    return found;
}

// find() gives what a scan gives for every value the field holds, and nothing for values it
// does not hold.
void expectFindMatchesScan(const pdx::Table& t, int field, const std::vector<Bytes>& absent) {
    SCOPED_TRACE(t.info().fields[static_cast<std::size_t>(field)].name);
    std::set<Bytes> values;
    t.scan([&](const pdx::Record& r, pdx::RecordId) {
        values.insert(valueOf(r, field));
        return true;
    });
    pdx::Record probe = t.blankRecord();
    for (const Bytes& v : values) {
        probe.setRaw(field, v);
        EXPECT_EQ(t.find(field, probe), scanFor(t, field, v));
    }
    for (const Bytes& v : absent) {
        probe.setRaw(field, v);
        EXPECT_EQ(t.find(field, probe), std::nullopt);
    }
}

Bytes textBytes(const pdx::Table& t, int field, const std::string& text) {
    pdx::Record r = t.blankRecord();
    r.setText(field, text);
    return valueOf(r, field);
}

Bytes numberBytes(const pdx::Table& t, int field, double v) {
    pdx::Record r = t.blankRecord();
    r.setNumber(field, v);
    return valueOf(r, field);
}

Bytes integerBytes(const pdx::Table& t, int field, std::int64_t v) {
    pdx::Record r = t.blankRecord();
    r.setInteger(field, v);
    return valueOf(r, field);
}

// orders: OrderNo is the key (the .PX), CustNo has orders.x02, ShipToContact and EmpNo have no
// index (kept in memory). Before and after inserts and edits of every one of those fields.
TEST(Locate, AgreesWithAScanOnEveryWayBeforeAndAfterPosts) {
    MIG_REQUIRE_SHARED_DIR(shared);
    mig::test::TempDir dir{"locate"};
    const fs::path db =
        mig::test::copyTableFamily(shared / "paradox-samples" / "dbdemos/orders.db", dir.path());
    auto t = pdx::Table::open(db);
    ASSERT_EQ(t->writeRefusal(), "");
    const int order = t->fieldIndex("OrderNo"), cust = t->fieldIndex("CustNo"),
              contact = t->fieldIndex("ShipToContact"), emp = t->fieldIndex("EmpNo");
    auto checkAll = [&] {
        // Besides the ends, a value just above each key: inside a block, and past a block's
        // last record before the next block's first.
        std::vector<Bytes> between{numberBytes(*t, order, 1.5), numberBytes(*t, order, 1e9)};
        t->scan([&](const pdx::Record& r, pdx::RecordId) {
            between.push_back(numberBytes(*t, order, r.number(order) + 0.5));
            return true;
        });
        expectFindMatchesScan(*t, order, between);
        expectFindMatchesScan(*t, cust, {numberBytes(*t, cust, 0.0), numberBytes(*t, cust, 1e9)});
        expectFindMatchesScan(*t, contact, {textBytes(*t, contact, "NOBODY AT ALL")});
        expectFindMatchesScan(*t, emp, {integerBytes(*t, emp, -5)});
    };
    checkAll();

    std::mt19937 rng(3);
    std::vector<std::string> names{"ANA", "BIA", "CAIO", "DUDA", "Eva", "eva"};
    for (int added = 0; added < 400;) {
        pdx::Record r = t->blankRecord();
        r.setNumber(order, 20000 + static_cast<double>(rng() % 100000));
        r.setNumber(cust, 1000 + static_cast<double>(rng() % 60));
        r.setText(contact, names[rng() % names.size()] + std::to_string(rng() % 50));
        r.setInteger(emp, rng() % 40);
        try {
            t->insert(r);
            ++added;
        } catch (const pdx::KeyViolation&) {
        }
    }
    checkAll();

    std::vector<pdx::RecordId> ids;
    t->scan([&](const pdx::Record&, pdx::RecordId id) {
        ids.push_back(id);
        return true;
    });
    for (std::size_t i = 0; i < ids.size(); i += 5) {
        pdx::Record r = t->read(ids[i]);
        r.setNumber(cust, 5000 + static_cast<double>(i));
        r.setText(contact, "EDITED " + std::to_string(i));
        r.setInteger(emp, 900 + static_cast<std::int64_t>(i % 7));
        t->update(ids[i], r);
    }
    checkAll();
}

// Text compares byte for byte: a value in other capitals is another value.
struct CaseCase {
    const char* sample;
    const char* field;
    const char* stored;  // a value the sample holds
    const char* other;   // the same letters in other capitals, absent
};

class LocateCase : public testing::TestWithParam<CaseCase> {};

TEST_P(LocateCase, CapitalsDifferNotFound) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const CaseCase& c = GetParam();
    auto t = pdx::Table::open(shared / "paradox-samples" / c.sample);
    const int f = t->fieldIndex(c.field);
    ASSERT_GE(f, 0);
    pdx::Record probe = t->blankRecord();
    probe.setText(f, c.stored);
    std::optional<pdx::RecordId> found = t->find(f, probe);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(t->read(*found).text(f), c.stored);
    probe.setText(f, c.other);
    EXPECT_EQ(t->find(f, probe), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, LocateCase,
    testing::Values(CaseCase{"leonhad-db/CUSTOMER.DB", "City", "Aptos", "APTOS"},  // .X06
                    CaseCase{"dbdemos/orders.db", "ShipToCity", "Kapaa Kauai", "KAPAA KAUAI"},
                    CaseCase{"dbdemos/vendors.db", "VendorName", "Cacor Corporation",
                             "cacor corporation"}));

// An unkeyed table: records found by a code field, as appended and after their code changes.
TEST(Locate, UnkeyedTableFollowsInsertsAndEdits) {
    mig::test::TempDir dir{"locate-unkeyed"};
    const fs::path db = dir / "PROD.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Code", pdx::FieldType::Alpha, 6}, {"Name", pdx::FieldType::Alpha, 20}};
    shape.keyFieldCount = 0;
    pdx::Table::create(db, shape);
    auto t = pdx::Table::open(db);
    auto code = [](int n) {
        std::string s = std::to_string(n);
        return std::string(6 - s.size(), '0') + s;
    };
    for (int n = 1; n <= 2000; ++n) {
        pdx::Record r = t->blankRecord();
        r.setText(0, code(n % 1500));  // codes 0..499 twice: the first appended wins
        r.setText(1, "P" + std::to_string(n));
        t->insert(r);
    }
    pdx::Record probe = t->blankRecord();
    probe.setText(0, code(7));
    ASSERT_TRUE(t->find(0, probe).has_value());
    EXPECT_EQ(t->read(*t->find(0, probe)).text(1), "P7");

    // The first record with code 7 takes code 999999: code 7 now finds the second one.
    pdx::RecordId first = *t->find(0, probe);
    pdx::Record r = t->read(first);
    r.setText(0, "999999");
    t->update(first, r);
    EXPECT_EQ(t->read(*t->find(0, probe)).text(1), "P1507");
    probe.setText(0, "999999");
    ASSERT_TRUE(t->find(0, probe).has_value());
    EXPECT_EQ(*t->find(0, probe), first);

    pdx::Record added = t->blankRecord();
    added.setText(0, "ABC123");
    added.setText(1, "NEW");
    pdx::RecordId at = t->insert(added);
    probe.setText(0, "ABC123");
    EXPECT_EQ(t->find(0, probe), std::optional<pdx::RecordId>(at));
    probe.setText(0, "abc123");
    EXPECT_EQ(t->find(0, probe), std::nullopt);
    expectFindMatchesScan(*t, 0, {textBytes(*t, 0, "ZZZZZZ")});
    expectFindMatchesScan(*t, 1, {textBytes(*t, 1, "p7")});
}

}  // namespace

namespace {

// A table the legacy system wrote under a driver holds its keys in the driver's order, not in
// byte order ("a1" before "B2" under ANSII850): find must still reach every record, the checker
// holds the order against the driver's, and pdxtool check says whether the order agrees with
// the driver's candidate order. The keys are written in byte order, then changed in the files
// to what the legacy system would hold.
struct DriverOrderedTable {
    mig::test::TempDir dir{"locate-driver-order"};
    fs::path db = dir / "legacy.db";

    explicit DriverOrderedTable(const std::vector<std::string>& keys,
                                const std::vector<std::string>& stored,
                                const std::string& driver = "ANSII850") {
        pdx::CreateSpec layout;
        layout.fields = {{"Code", pdx::FieldType::Alpha, 8}, {"Name", pdx::FieldType::Alpha, 20}};
        layout.keyFieldCount = 1;
        layout.driver = driver;
        pdx::Table::create(db, layout);
        {
            auto t = pdx::Table::open(db);
            for (const auto& k : keys) {
                pdx::Record r = t->blankRecord();
                r.setText(0, k);
                r.setText(1, "N" + k);
                t->insert(r);
            }
        }
        // The keys as the legacy system stored them, in the data block and in the index.
        for (const fs::path& file : {db, db.parent_path() / "legacy.PX"}) {
            std::string bytes = mig::test::readFileBytes(file);
            for (std::size_t i = 0; i < keys.size(); ++i) {
                std::string from = keys[i] + std::string(8 - keys[i].size(), '\0');
                std::string to = stored[i] + std::string(8 - stored[i].size(), '\0');
                const std::size_t header = static_cast<unsigned char>(bytes[2]) |
                                           (static_cast<unsigned char>(bytes[3]) << 8);
                const std::size_t at = bytes.find(from, header);
                if (at != std::string::npos) bytes.replace(at, to.size(), to);
            }
            std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        }
    }
};

TEST(Locate, FindsEveryRecordOfATableInItsDriversOrder) {
    DriverOrderedTable legacy({"A1", "B2", "B3", "C4"}, {"a1", "B2", "b3", "C4"});
    EXPECT_TRUE(pdx::checkTable(legacy.db).ok()) << pdx::checkTable(legacy.db).problems.front();
    auto t = pdx::Table::open(legacy.db);
    pdx::Record probe = t->blankRecord();
    for (const char* key : {"a1", "B2", "b3", "C4"}) {
        probe.setText(0, key);
        const auto found = t->find(0, probe);
        ASSERT_TRUE(found.has_value()) << key;
        EXPECT_EQ(t->read(*found).text(0), key);
        probe.setText(1, std::string("N") + static_cast<char>(std::toupper(key[0])) + key[1]);
        EXPECT_EQ(t->find(1, probe), found) << key;
    }
    probe.setText(0, "B1");
    EXPECT_EQ(t->find(0, probe), std::nullopt);
    // A further key goes where the driver's order puts it, and is found there.
    pdx::Record fresh = t->blankRecord();
    fresh.setText(0, "B1");
    t->insert(fresh);
    EXPECT_EQ(t->recordCount(), 5u);
    EXPECT_TRUE(t->find(0, fresh).has_value());
    t.reset();
    EXPECT_TRUE(pdx::checkTable(legacy.db).ok()) << pdx::checkTable(legacy.db).problems.front();
    const auto report = pdx::candidateOrderReport(legacy.db);
    ASSERT_FALSE(report.empty());
    EXPECT_NE(report[0].find("consistent with the candidate order of the language driver "
                             "'ANSII850': yes (5 keys)"),
              std::string::npos)
        << report[0];
}

// A table whose keys are out of the order the engine places keys in under its driver takes no
// further key (it would go to a place the table's own order contradicts), says which pair, and
// pdxtool check reports the same pair.
TEST(Locate, KeysThatContradictTheDriversOrderAreNamed) {
    struct Case {
        const char* driver;
        std::vector<std::string> written, stored;
        const char* previous;
        const char* key;
    };
    const Case cases[] = {
        // "a3" sorts before "B2" under ANSII850: in byte order, not in the driver's.
        {"ANSII850", {"B2", "C3"}, {"B2", "a3"}, "B2", "a3"},
        // "Cep" before "CEP" on a tie under ANSIINTL: not the other way round.
        {"ANSIINTL", {"A1", "CEP", "CEQ"}, {"A1", "CEP", "Cep"}, "CEP", "Cep"},
        // DBWINUS0 orders by bytes: a small letter after a capital one.
        {"DBWINUS0", {"B2", "C3"}, {"b2", "C3"}, "b2", "C3"},
    };
    mig::test::EnvGuard english;  // the messages are compared
    english.set("LC_ALL", "C");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        DriverOrderedTable legacy(c.written, c.stored, c.driver);
        const std::string pair = std::string("the key '") + c.key + "' in block 1 slot " +
                                 std::to_string(c.stored.size() - 1) + " does not follow '" +
                                 c.previous + "'";
        const auto check = mig::test::runProgram(mig::test::buildProgram("tools/pdxtool/pdxtool"),
                                                 {"check", legacy.db.string()});
        EXPECT_EQ(check.exitCode, 1) << check.out;
        EXPECT_NE(check.out.find("invariant 5: " + pair), std::string::npos) << check.out;
        const std::string before = mig::test::readFileBytes(legacy.db);
        auto t = pdx::Table::open(legacy.db);
        pdx::Record fresh = t->blankRecord();
        fresh.setText(0, "D4");
        try {
            t->insert(fresh);
            ADD_FAILURE() << "the insert was not refused";
        } catch (const pdx::EngineError& e) {
            const std::string m = e.what();
            EXPECT_NE(m.find(std::string("the key '") + c.key + "'"), std::string::npos) << m;
            EXPECT_NE(m.find(std::string("after '") + c.previous + "'"), std::string::npos) << m;
        }
        t.reset();
        EXPECT_EQ(mig::test::readFileBytes(legacy.db), before);
    }
}

}  // namespace
