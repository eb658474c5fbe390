// pdxtool as an operator runs it: the built program, its output and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "paradox/Table.h"
#include "settings/DateTime.h"
#include "tests/support/CsvText.h"
#include "tests/support/Environment.h"
#include "tests/support/Process.h"
#include "tests/support/Pxlib.h"
#include "tests/support/SharedDir.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace {

using mig::test::PxValue;
using mig::test::runProgram;

std::filesystem::path pdxtool() {
    return mig::test::buildProgram("tools/pdxtool/pdxtool");
}

// pdxtool run with LANG as given (LC_ALL and LC_MESSAGES, which come before it, cleared).
mig::test::ProcessResult runWithLang(const std::string& lang,
                                     const std::vector<std::string>& args) {
    mig::test::EnvGuard env;
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", lang);
    return runProgram(pdxtool(), args);
}

// In English, whatever the machine's locale: the tests compare its messages.
mig::test::ProcessResult run(const std::vector<std::string>& args) {
    return runWithLang("C", args);
}

void writeFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary);
    out << content;
}

class PdxtoolTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(pdxtool()))
            << pdxtool().string() << " is not built: build the pdxtool target first";
    }
    mig::test::TempDir dir{"pdxtool-test"};
};

std::string isoDate(std::int64_t ordinal) {
    const mig::CivilDate d = mig::ordinalToCivil(static_cast<std::int32_t>(ordinal));
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
    return text;
}

// The cell pdxtool should write for a value pxlib read; empty when the test does not compare it.
bool expectedCell(const PxValue& value, int type, std::string& cell) {
    if (value.isNull()) {
        cell.clear();
        return true;
    }
    switch (type) {
        case 0x01:  // alpha
            cell = mig::test::cp1252ToUtf8(value.text);
            return true;
        case 0x03:
        case 0x04:
        case 0x16:  // short, long, autoincrement
            cell = std::to_string(value.integer);
            return true;
        case 0x02:  // date
            cell = isoDate(value.integer);
            return true;
        case 0x09:
            cell = value.logical ? "true" : "false";
            return true;
        default:
            return false;
    }
}

bool parsesTo(const std::string& cell, double expected) {
    double value = 0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), value);
    return r.ec == std::errc() && r.ptr == cell.data() + cell.size() && value == expected;
}

// ---------------------------------------------------------------------------------------------
// dump and check on every sample table

class PdxtoolOnSample : public testing::TestWithParam<std::filesystem::path> {};

TEST_P(PdxtoolOnSample, DumpsWhatPxlibReadsAndChecksClean) {
    ASSERT_TRUE(std::filesystem::exists(pdxtool())) << "build the pdxtool target first";
    const auto& file = GetParam();
    const auto check = run({"check", file.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

    const auto dump = run({"dump", file.string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    const auto rows = mig::test::parseCsv(dump.out);
    const auto pxlib = mig::test::readWithPxlib(file, mig::test::PxText::Windows1252);
    ASSERT_EQ(rows.size(), pxlib.records.size() + 1);
    ASSERT_EQ(rows[0].size(), pxlib.fields.size());
    for (std::size_t f = 0; f < pxlib.fields.size(); ++f)
        EXPECT_EQ(rows[0][f], mig::test::cp1252ToUtf8(pxlib.fields[f].name));

    for (std::size_t r = 0; r < pxlib.records.size(); ++r) {
        ASSERT_EQ(rows[r + 1].size(), pxlib.fields.size()) << "row " << r + 1;
        for (std::size_t f = 0; f < pxlib.fields.size(); ++f) {
            const PxValue& value = pxlib.records[r][f];
            const std::string& cell = rows[r + 1][f];
            const int type = pxlib.fields[f].type;
            std::string expected;
            if (expectedCell(value, type, expected)) {
                EXPECT_EQ(cell, expected) << "row " << r + 1 << ", " << pxlib.fields[f].name;
            } else if (value.kind == PxValue::Kind::Number && (type == 0x05 || type == 0x06)) {
                EXPECT_TRUE(parsesTo(cell, value.number))
                    << "row " << r + 1 << ", " << pxlib.fields[f].name << ": " << cell;
            }
        }
    }
}

std::string sampleName(const testing::TestParamInfo<std::filesystem::path>& info) {
    std::string name =
        info.param.parent_path().filename().string() + "_" + info.param.filename().string();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Samples, PdxtoolOnSample, testing::ValuesIn(mig::test::sampleTables()),
                         sampleName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PdxtoolOnSample);

// ---------------------------------------------------------------------------------------------
// append into copies of keyed samples

struct AppendCase {
    const char* sample;    // under paradox-samples
    const char* csv;       // header and rows
    const char* keyField;  // to find the new rows with pxlib
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, PxValue>>>> expect;
};

void PrintTo(const AppendCase& c, std::ostream* out) {
    *out << c.sample;
}

class PdxtoolAppend : public PdxtoolTest, public testing::WithParamInterface<AppendCase> {};

TEST_P(PdxtoolAppend, LeavesATableThatCheckAndPxlibAccept) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const AppendCase& c = GetParam();
    const auto source = shared / "paradox-samples" / c.sample;
    const auto before = mig::test::readWithPxlib(source, mig::test::PxText::Windows1252);
    const auto table = mig::test::copyTableFamily(source, dir.path());
    writeFile(dir / "rows.csv", c.csv);

    const auto result = run({"append", table.string(), (dir / "rows.csv").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    const auto check = run({"check", table.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    const pdx::CheckReport report = pdx::checkTable(table);
    EXPECT_TRUE(report.ok());

    const auto after = mig::test::readWithPxlib(table, mig::test::PxText::Windows1252);
    ASSERT_EQ(after.records.size(), before.records.size() + c.expect.size());
    EXPECT_EQ(after.headerRecordCount, static_cast<int>(after.records.size()));
    // Every old record is still there, unchanged.
    for (const auto& old : before.records)
        EXPECT_NE(std::find(after.records.begin(), after.records.end(), old), after.records.end());
    // Every new one, with its values; fields the CSV leaves out are NULL.
    const int key = after.fieldIndex(c.keyField);
    ASSERT_GE(key, 0);
    for (const auto& [keyText, values] : c.expect) {
        const auto found = std::find_if(after.records.begin(), after.records.end(), [&](auto& r) {
            std::ostringstream shown;
            shown << r[static_cast<std::size_t>(key)];
            return shown.str() == keyText;
        });
        ASSERT_NE(found, after.records.end()) << "no record with key " << keyText;
        for (std::size_t f = 0; f < after.fields.size(); ++f) {
            const auto named = std::find_if(values.begin(), values.end(), [&](const auto& v) {
                return v.first == after.fields[f].name;
            });
            const PxValue want = named != values.end() ? named->second : PxValue::null();
            if (static_cast<int>(f) == key) continue;
            EXPECT_EQ((*found)[f], want) << "key " << keyText << ", " << after.fields[f].name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, PdxtoolAppend,
    testing::Values(
        // Number key, text in code page 437: accents map, a character 437 lacks takes its
        // look-alike, one that Windows-1252 lacks is '?' already in the CSV,
        // quoted cells keep their commas and quotes, logical both ways, a column left out.
        AppendCase{"dbdemos/vendors.db",
                   "VendorNo,VendorName,City,Preferred,Zip\n"
                   "1,\"Caf\xC3\xA9, \"\"Ma\xC3\xB1"
                   "ana\"\"\",S\xC3\xA3o Paulo,true,\n"
                   "99999,\xE2\x82\xAC and \xE6\xBC\xA2,Z,false,12345\n"
                   "2500,Middle,,,\n",
                   "VendorNo",
                   {{"1",
                     {{"VendorName", PxValue::ofText("Caf\xE9, \"Ma\xF1"
                                                     "ana\"")},
                      {"City", PxValue::ofText("Sao Paulo")},
                      {"Preferred", PxValue::ofLogical(true)}}},
                    {"99999",
                     {{"VendorName", PxValue::ofText("E and ?")},
                      {"City", PxValue::ofText("Z")},
                      {"Preferred", PxValue::ofLogical(false)},
                      {"Zip", PxValue::ofText("12345")}}},
                    {"2500", {{"VendorName", PxValue::ofText("Middle")}}}}},
        // Dates and money, keys before, between and after the existing ones (224 records over
        // several blocks).
        AppendCase{"leonhad-db/ORDERS.DB",
                   "Order No,Customer No,Sale Date,Total Invoice,Terms\n"
                   "1,1221,1999-12-31,0.1,FOB\n"
                   "1100.5,1231,2000-02-29,-12.75,\n"
                   "999999,1,0001-01-01,1e15,Net 30\n",
                   "Order No",
                   {{"1",
                     {{"Customer No", PxValue::ofNumber(1221)},
                      {"Sale Date", PxValue::ofInteger(730119)},
                      {"Total Invoice", PxValue::ofNumber(0.1)},
                      {"Terms", PxValue::ofText("FOB")}}},
                    {"1100.5",
                     {{"Customer No", PxValue::ofNumber(1231)},
                      {"Sale Date", PxValue::ofInteger(730179)},
                      {"Total Invoice", PxValue::ofNumber(-12.75)}}},
                    {"999999",
                     {{"Customer No", PxValue::ofNumber(1)},
                      {"Sale Date", PxValue::ofInteger(1)},
                      {"Total Invoice", PxValue::ofNumber(1e15)},
                      {"Terms", PxValue::ofText("Net 30")}}}}}),
    [](const testing::TestParamInfo<AppendCase>& p) {
        std::string name = std::filesystem::path(p.param.sample).stem().string();
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------------------------
// a failing row stops append

struct BadRowCase {
    const char* why;
    const char* csv;
    const char* message;  // part of stderr
    std::size_t added;    // rows added before the failing one
};

void PrintTo(const BadRowCase& c, std::ostream* out) {
    *out << c.why;
}

class PdxtoolBadRow : public PdxtoolTest, public testing::WithParamInterface<BadRowCase> {};

TEST_P(PdxtoolBadRow, StopsWithTheRowAndReason) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const BadRowCase& c = GetParam();
    const auto source = shared / "paradox-samples" / "dbdemos" / "vendors.db";
    const auto before = mig::test::readWithPxlib(source);
    const auto table = mig::test::copyTableFamily(source, dir.path());
    writeFile(dir / "rows.csv", c.csv);

    const auto result = run({"append", table.string(), (dir / "rows.csv").string()});
    EXPECT_EQ(result.exitCode, 1) << c.why;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.why << "\n" << result.err;

    const auto after = mig::test::readWithPxlib(table);
    EXPECT_EQ(after.records.size(), before.records.size() + c.added) << c.why;
    EXPECT_TRUE(pdx::checkTable(table).ok()) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PdxtoolBadRow,
    testing::Values(
        BadRowCase{"a key already in the table", "VendorNo,VendorName\n1,A\n2,B\n2014,C\n3,D\n",
                   "row 3 (line 4): Key violation", 2},
        BadRowCase{"a key repeated inside the file", "VendorNo\n7\n7\n", "row 2", 1},
        BadRowCase{"a number with a decimal comma", "VendorNo,VendorName\n1,A\n\"2,5\",B\n",
                   "row 2 (line 3): field VendorNo: '2,5' is not a number", 1},
        BadRowCase{"a logical that is neither true nor false", "VendorNo,Preferred\n1,yes\n",
                   "row 1 (line 2): field Preferred: 'yes' is not a logical value", 0},
        BadRowCase{"a text longer than its field", "VendorNo,Zip\n1,12345678901\n",
                   "row 1 (line 2): field Zip: the text has 11 characters; the field holds 10", 0},
        BadRowCase{"a row with a cell too many", "VendorNo,Zip\n1,1\n2,2,2\n",
                   "row 2 (line 3): it has 3 cells; the header has 2", 1},
        BadRowCase{"a quoted cell left open", "VendorNo,Zip\n1,1\n2,\"2\n", "not closed", 1},
        BadRowCase{"a header naming no field", "VendorNo,Colour\n1,red\n",
                   "'Colour', which is not a field", 0},
        BadRowCase{"text that is not UTF-8", "VendorNo,City\n1,Caf\xE9\n", "not valid UTF-8", 0}),
    [](const testing::TestParamInfo<BadRowCase>& p) {
        std::string name = p.param.why;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// ---------------------------------------------------------------------------------------------
// every writable type through append and dump

TEST_F(PdxtoolTest, AppendThenDumpGivesTheSameCsvForEveryWritableType) {
    const auto table = dir / "ALLTYPES.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Id", pdx::FieldType::Long, 4},       {"Name", pdx::FieldType::Alpha, 12},
                    {"Amount", pdx::FieldType::Number, 8}, {"Price", pdx::FieldType::Money, 8},
                    {"Small", pdx::FieldType::Short, 2},   {"Day", pdx::FieldType::Date, 4},
                    {"At", pdx::FieldType::Time, 4},       {"Stamp", pdx::FieldType::Timestamp, 8},
                    {"Ok", pdx::FieldType::Logical, 1}};
    shape.keyFieldCount = 1;
    shape.driver = "ANSII850";
    pdx::Table::create(table, shape);

    const std::string csv =
        "Id,Name,Amount,Price,Small,Day,At,Stamp,Ok\n"
        "-5,\"a,b \"\"c\"\"\",-0.5,0,-32767,0001-01-01,00:00:00,1899-12-30 00:00:00,false\n"
        "1,\" padded \",0.1,1234567.89,0,1899-12-30,23:59:59.999,2024-02-29 13:45:07,true\n"
        "2,\"two\nlines\",1e+300,-1e-05,32767,9999-12-31,12:00:00.5,9999-12-31 23:59:59,\n"
        "3,,,,,,,,\n"
        "2147483647,\xC3\xA7\xC3\xA3\xE2\x82\xAC,3,-3,1,2000-01-01,01:02:03,2000-01-01 "
        "01:02:03.004,"
        "true\n";
    writeFile(dir / "in.csv", csv);
    const auto append = run({"append", table.string(), (dir / "in.csv").string()});
    ASSERT_EQ(append.exitCode, 0) << append.err;

    const auto dump = run({"dump", table.string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The same text, except that a time of .5 s is written .500.
    std::string expected = csv;
    expected.replace(expected.find("12:00:00.5"), 10, "12:00:00.500");
    EXPECT_EQ(dump.out, expected);
    EXPECT_EQ(run({"check", table.string()}).exitCode, 0);
    EXPECT_EQ(mig::test::readWithPxlib(table).records.size(), 5u);
}

TEST_F(PdxtoolTest, AutoincrementGetsTheNextValueAndMemoStaysEmpty) {
    const auto table = dir / "AUTO.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Id", pdx::FieldType::AutoInc, 4},
                    {"Name", pdx::FieldType::Alpha, 10},
                    {"Notes", pdx::FieldType::Memo, 11}};
    shape.keyFieldCount = 1;
    pdx::Table::create(table, shape);
    writeFile(dir / "in.csv", "Id,Name,Notes\n77,a,5\n,b,\n");

    const auto append = run({"append", table.string(), (dir / "in.csv").string()});
    ASSERT_EQ(append.exitCode, 0) << append.err;
    const auto dump = run({"dump", table.string()});
    EXPECT_EQ(dump.out, "Id,Name,Notes\n1,a,\n2,b,\n");
    const auto pxlib = mig::test::readWithPxlib(table);
    EXPECT_GE(pxlib.autoIncrement, 2);
}

// ---------------------------------------------------------------------------------------------
// BCD values and field names in the table's code page

// A BCD field's 17 bytes for a decimal text such as "-1.23" with `scale` decimals, as the format
// has them: byte 0 = 0x80 (positive) + 0x40 + scale, then 32 digit nibbles right-aligned so the
// last `scale` are the fraction; a negative value clears 0x80 and stores 15 - digit.
std::vector<std::uint8_t> bcdBytes(std::string text, int scale) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    std::string digits = text;
    const auto point = digits.find('.');
    std::size_t decimals = 0;
    if (point != std::string::npos) {
        decimals = digits.size() - point - 1;
        digits.erase(point, 1);
    }
    digits.append(static_cast<std::size_t>(scale) - decimals, '0');
    digits.insert(0, 32 - digits.size(), '0');
    std::vector<std::uint8_t> out(17, 0);
    out[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | scale);
    for (std::size_t i = 0; i < 32; ++i) {
        int d = digits[i] - '0';
        if (negative) d = 15 - d;
        out[1 + i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? d << 4 : d);
    }
    return out;
}

TEST_F(PdxtoolTest, DumpsBcdAsItsExactDecimalValue) {
    const auto table = dir / "BCD.DB";
    pdx::CreateSpec shape;
    shape.fields = {{"Id", pdx::FieldType::Long, 4},
                    {"Amount", pdx::FieldType::Bcd, 2},
                    {"Whole", pdx::FieldType::Bcd, 0},
                    {"Fine", pdx::FieldType::Bcd, 4}};
    shape.keyFieldCount = 1;
    pdx::Table::create(table, shape);
    struct Row {
        const char* amount;
        const char* whole;  // empty: NULL
        const char* fine;
    };
    // Values past a double's 15-17 digits stay exact; a negative fraction keeps its zeros.
    const Row rows[] = {{"1.23", "12300", "0.0001"},
                        {"-1.23", "-12300", "-0.5000"},
                        {"0.00", "", "9999999999999999999999999999.9999"},
                        {"12345678901234567890123456789.01", "99999999999999999999999999999999",
                         "-1234567890123456789012345678.9012"}};
    {
        auto t = pdx::Table::open(table);
        int id = 0;
        for (const Row& row : rows) {
            pdx::Record r = t->blankRecord();
            r.setInteger(0, ++id);
            r.setRaw(1, bcdBytes(row.amount, 2));
            if (*row.whole != '\0') r.setRaw(2, bcdBytes(row.whole, 0));
            r.setRaw(3, bcdBytes(row.fine, 4));
            t->insert(r);
        }
    }
    std::string expected = "Id,Amount,Whole,Fine\n";
    int id = 0;
    for (const Row& row : rows)
        expected +=
            std::to_string(++id) + "," + row.amount + "," + row.whole + "," + row.fine + "\n";
    const auto dump = run({"dump", table.string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out, expected);

    // pxlib reads the same values from the same bytes (it spells no decimals as "12300.").
    const auto pxlib = mig::test::readWithPxlib(table);
    ASSERT_EQ(pxlib.records.size(), std::size(rows));
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        EXPECT_EQ(pxlib.records[r][1], PxValue::ofText(rows[r].amount)) << "row " << r + 1;
        EXPECT_EQ(pxlib.records[r][3], PxValue::ofText(rows[r].fine)) << "row " << r + 1;
    }
    EXPECT_EQ(pxlib.records[0][2], PxValue::ofText("12300."));

    // A table the BDE wrote: its 32-decimal field holds nibbles that are not digits past the
    // 19th digit; they and the decimals after them are not part of the value.
    MIG_REQUIRE_SHARED_DIR(shared);
    const auto sample = run({"dump", (shared / "paradox-samples/fieldtypes/bcd.db").string()});
    ASSERT_EQ(sample.exitCode, 0) << sample.err;
    EXPECT_EQ(sample.out,
              "A,B,C\n"
              "1.23,1,0.1229999999999999980\n"
              "-1.23,-1,-0.1229999999999999980\n"
              "0.00,,0.9999000000000000118\n");
}

TEST_F(PdxtoolTest, FieldNamesAreShownInTheTablesCodePage) {
    // Code page 437 ('intl'): e-acute is 0x82, the degree sign 0xF8 (o-slash in Windows-1252).
    struct Case {
        const char* driver;
        std::string marie, licence;  // the names as stored
    };
    const Case cases[] = {{"intl", "Mari\x82", "N\xF8 Licence"},
                          {"intl850", "Mari\x82", "N\xF8 Licence"},
                          {"ANSII850", "Mari\xE9", "N\xB0 Licence"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        const auto table = dir / (std::string(c.driver) + ".DB");
        pdx::CreateSpec shape;
        shape.fields = {{"Id", pdx::FieldType::Long, 4},
                        {c.marie, pdx::FieldType::Alpha, 4},
                        {c.licence, pdx::FieldType::Short, 2}};
        shape.keyFieldCount = 1;
        shape.driver = c.driver;
        pdx::Table::create(table, shape);

        // append finds the fields by their names as dump writes them, and names them in its
        // messages.
        writeFile(dir / "in.csv", "Id,Mari\xC3\xA9,N\xC2\xB0 Licence\n1,oui,7\n");
        const auto append = run({"append", table.string(), (dir / "in.csv").string()});
        EXPECT_EQ(append.exitCode, 0) << append.err;
        writeFile(dir / "bad.csv", "Id,Mari\xC3\xA9\n2,trop long\n");
        const auto bad = run({"append", table.string(), (dir / "bad.csv").string()});
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_NE(bad.err.find("field Mari\xC3\xA9: the text has 9 characters"), std::string::npos)
            << bad.err;

        const auto dump = run({"dump", table.string()});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        EXPECT_EQ(dump.out, "Id,Mari\xC3\xA9,N\xC2\xB0 Licence\n1,oui,7\n");
        const auto info = run({"info", table.string()});
        EXPECT_NE(info.out.find("2. Mari\xC3\xA9  A4"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find("3. N\xC2\xB0 Licence  S"), std::string::npos) << info.out;

        // The engine: a name given in Windows-1252 finds the field; its messages name it in
        // UTF-8.
        auto t = pdx::Table::open(table);
        EXPECT_EQ(t->fieldIndex("MARI\xE9"), 1);
        EXPECT_EQ(t->fieldIndex("N\xB0 licence"), 2);
        pdx::Record r = t->blankRecord();
        try {
            r.setInteger(2, 40000);
            ADD_FAILURE() << "40000 went into a short";
        } catch (const pdx::EngineError& e) {
            EXPECT_NE(std::string(e.what()).find("field N\xC2\xB0 Licence"), std::string::npos)
                << e.what();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// check finds a broken table; usage errors

TEST_F(PdxtoolTest, CheckListsTheBrokenInvariantsAndFails) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const auto table = mig::test::copyTableFamily(
        shared / "paradox-samples" / "dbdemos" / "vendors.db", dir.path());
    {
        // The header's record count (0x06) one less than the blocks hold.
        std::fstream file(table, std::ios::in | std::ios::out | std::ios::binary);
        char count = 0;
        file.seekg(6);
        file.get(count);
        file.seekp(6);
        file.put(static_cast<char>(count - 1));
    }
    const auto check = run({"check", table.string()});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.out.find("1 problem"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("22"), std::string::npos) << check.out;
}

TEST_F(PdxtoolTest, InfoShowsHeaderFieldsKeysAndIndexes) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const struct {
        const char* sample;
        std::vector<std::string> lines;  // each one appears in the output
    } cases[] = {
        {"dbdemos/vendors.db",
         {"table:             keyed", "records:           23", "code page:         437",
          "driver:            ascii (sort order 0x00)", "1. VendorNo  N  number, 8 bytes",
          "2. VendorName  A30  alpha, 30 bytes at offset 8",
          "11. Preferred  L  logical, 1 byte at offset 193", "key:               VendorNo",
          "secondary indexes: (none)", "writes:            allowed"}},
        {"dbdemos/custoly.db",
         {"14. Remarks  M210  memo", "memo file:         yes", "  custoly.x07", "  custoly.yg0"}},
        {"leonhad-db/AREACODES.DB",
         {"level:             7 (file version 12)", "code page:         1252",
          "driver:            DBWINUS0 (sort order 0x4C), code page 1252", "records:           370",
          "writes under it:   keys of any text not ending in a blank (byte order of code page "
          "1252)"}},
        {"dbdemos/employee.db",
         {"driver:            ascii (sort order 0x00), code page 437",
          "writes under it:   keys of any text (byte order); case-insensitive indexes: texts "
          "whose capitals the driver's table gives"}},
        {"leonhad-db/CUSTOMER.DB",
         {"writes under it:   text keys of blanks, digits, punctuation and letters, accented ones "
          "included, in the order of the driver's published table"}},
        {"fieldtypes/long.db", {"1. Id  +  autoincrement, 4 bytes at offset 0, key"}},
        {"emptykeyed/indexed.db",
         {"table:             unkeyed", "records:           0", "key:               (none)"}},
    };
    for (const auto& c : cases) {
        const auto info = run({"info", (shared / "paradox-samples" / c.sample).string()});
        EXPECT_EQ(info.exitCode, 0) << c.sample << ": " << info.err;
        for (const auto& line : c.lines)
            EXPECT_NE(info.out.find(line), std::string::npos)
                << c.sample << ": no '" << line << "' in\n"
                << info.out;
    }
}

TEST_F(PdxtoolTest, WrongUsageExitsWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frobnicate", "x.db"}, {"dump"}, {"dump", "a.db", "b.db"}, {"append", "a.db"}};
    for (const auto& args : cases) {
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
        EXPECT_NE(result.err.find("usage: pdxtool"), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty());
    }
}

TEST_F(PdxtoolTest, AMissingTableIsAnErrorNamingIt) {
    const auto missing = (dir / "NOPE.DB").string();
    for (const char* command : {"info", "dump"}) {
        const auto result = run({command, missing});
        EXPECT_EQ(result.exitCode, 1) << command;
        EXPECT_NE(result.err.find("NOPE.DB"), std::string::npos) << result.err;
    }
    EXPECT_EQ(run({"check", missing}).exitCode, 1);
}

// ---------------------------------------------------------------------------------------------
// the operator's language

// Usage, output, the engine's errors and the checker's findings in Brazilian Portuguese under a
// Portuguese locale, in English under C; the CSV the same under both.
TEST_F(PdxtoolTest, SpeaksTheUsersLanguage) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const auto source = shared / "paradox-samples" / "dbdemos" / "vendors.db";
    const std::string vendors = mig::test::copyTableFamily(source, dir.path()).string();
    const auto damagedDir = dir / "damaged";
    std::filesystem::create_directory(damagedDir);
    const std::string damaged = mig::test::copyTableFamily(source, damagedDir).string();
    {
        // The header's record count one less than the blocks hold.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        char count = 0;
        file.seekg(6);
        file.get(count);
        file.seekp(6);
        file.put(static_cast<char>(count - 1));
    }
    writeFile(dir / "logical.csv", "VendorNo,Preferred\n1,yes\n");
    writeFile(dir / "taken.csv", "VendorNo\n2014\n");
    const std::string missing = (dir / "NOPE.DB").string();
    const std::string logicalCsv = (dir / "logical.csv").string();
    const std::string takenCsv = (dir / "taken.csv").string();
    const std::string pt = "pt_BR.UTF-8";

    const struct {
        std::string lang;
        std::vector<std::string> args;
        int exitCode;
        std::string says;  // part of a line of the output or the errors
    } cases[] = {
        {"C", {}, 2, "usage: pdxtool info FILE"},
        {pt, {}, 2, "uso: pdxtool info ARQUIVO"},
        {"C", {"frobnicate", "x.db"}, 2, "pdxtool: unknown command 'frobnicate'"},
        {pt, {"frobnicate", "x.db"}, 2, "pdxtool: comando desconhecido 'frobnicate'"},
        {"C", {"info", vendors}, 0, "2. VendorName  A30  alpha, 30 bytes at offset 8"},
        {pt, {"info", vendors}, 0, "2. VendorName  A30  alfanumérico, 30 bytes na posição 8"},
        {"C", {"check", vendors}, 0, vendors + ": ok"},
        {pt, {"check", vendors}, 0, vendors + ": sem problemas"},
        {"C",
         {"check", vendors},
         0,
         ": no text key, its order does not depend on the language driver"},
        {pt,
         {"check", vendors},
         0,
         ": nenhuma chave de texto, a sua ordem não depende do driver de idioma"},
        {"C", {"check", damaged}, 1, "1 problem"},
        {pt, {"check", damaged}, 1, "1 problema"},
        {"C",
         {"check", damaged},
         1,
         ": the table is damaged: the blocks hold 23 records but the header counts 22"},
        {pt,
         {"check", damaged},
         1,
         ": a tabela está danificada: os blocos contêm 23 registros, mas o cabeçalho conta 22"},
        {"C", {"dump", missing}, 1, "NOPE.DB: cannot open: the file does not exist"},
        {pt, {"dump", missing}, 1, "NOPE.DB: não foi possível abrir: o arquivo não existe"},
        {"C",
         {"append", vendors, logicalCsv},
         1,
         ": row 1 (line 2): field Preferred: 'yes' is not a logical value (true or false); 0 "
         "rows added before it"},
        {pt,
         {"append", vendors, logicalCsv},
         1,
         ": registro 1 (linha 2): campo Preferred: 'yes' não é um valor lógico (true ou false); "
         "0 linhas incluídas antes disso"},
        {"C", {"append", vendors, takenCsv}, 1, ": row 1 (line 2): Key violation; 0 rows added"},
        {pt,
         {"append", vendors, takenCsv},
         1,
         ": registro 1 (linha 2): Chave duplicada; 0 linhas incluídas"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang + " " + testing::PrintToString(c.args));
#ifdef _WIN32
        // Windows takes the language from the user's UI language, not from the environment.
        if (c.lang != "C") continue;
#endif
        const auto result = runWithLang(c.lang, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE((result.out + result.err).find(c.says), std::string::npos)
            << result.out << result.err;
    }
    // What programs read stays as it is.
    EXPECT_EQ(runWithLang(pt, {"dump", vendors}).out, run({"dump", vendors}).out);
}

}  // namespace
