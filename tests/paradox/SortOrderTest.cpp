// The language drivers' upper-casing and orders, held against Firebird's collations built from
// the drivers' published tables (embedded engine, asked through SQL): what the engine writes
// must agree with them, and the candidate orders it reads with must sort a table of hard cases
// as they do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "paradox/CodePage.h"
#include "paradox/SortOrder.h"
#include "paradox/SortOrderTables.h"
#include "paradox/Table.h"
#include "settings/DataError.h"
#include "source/SourceQuery.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/FirebirdReadCases.h"
#include "tests/support/Pxlib.h"
#include "tests/support/SharedDir.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace {

using mig::SqlConnection;
using mig::SqlQuery;

const char* charsetOf(int codePage) {
    switch (codePage) {
        case 437:
            return "DOS437";
        case 865:
            return "DOS865";
        case 1250:
            return "WIN1250";
        default:
            return "WIN1252";
    }
}

std::string hexOf(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Hard cases for the orders, in Windows-1252: accents (each accented vowel between the letters
// around it), ç, ü and the letters that expand, case pairs, trailing blanks, prefixes, blanks
// inside.
const std::vector<std::string>& hardCases() {
    static const std::vector<std::string> cases{"a",
                                                "A",
                                                "\xE1",
                                                "\xC1",
                                                "\xE0",
                                                "\xE2",
                                                "\xE3",
                                                "\xE4",
                                                "\xC4",
                                                "ae",
                                                "AE",
                                                "af",
                                                "b",
                                                "c",
                                                "\xE7",
                                                "\xC7",
                                                "ca",
                                                "cz",
                                                "e",
                                                "\xE9",
                                                "\xC9",
                                                "\xEA",
                                                "\xEB",
                                                "ez",
                                                "o",
                                                "\xF6",
                                                "\xD6",
                                                "oe",
                                                "of",
                                                "u",
                                                "\xFC",
                                                "\xDC",
                                                "ue",
                                                "uf",
                                                "i",
                                                "\xED",
                                                "\xCD",
                                                "j",
                                                "\xF3",
                                                "\xD3",
                                                "p",
                                                "t",
                                                "\xFA",
                                                "\xDA",
                                                "v",
                                                "A\xF3",
                                                "AP",
                                                "A\xFA",
                                                "ss",
                                                "\xDF",
                                                "st",
                                                "sr",
                                                "n",
                                                "\xF1",
                                                "\xD1",
                                                "JOSE",
                                                "JOS\xC9",
                                                "Jos\xE9",
                                                "jose",
                                                "JOSEFA",
                                                "JOS",
                                                "JOSE ",
                                                "a ",
                                                "a b",
                                                "ab",
                                                "0",
                                                "9",
                                                " a",
                                                "A1",
                                                "A 1",
                                                "Concei\xE7\xE3o",
                                                "CONCEI\xC7\xC3O",
                                                "Ant\xF4nio",
                                                "ANTONIO",
                                                "\xC6",
                                                "\xE6",
                                                "Gon\xE7\x61lves",
                                                "GONCALVES",
                                                "M\xFCller",
                                                "MUELLER",
                                                "Muller",
                                                "M\xFClle",
                                                "MUELLE"};
    return cases;
}

// One embedded database for all tests here; the texts go into each query.
class SortOrderOracle : public testing::Test {
  protected:
    struct Shared {
        std::unique_ptr<mig::test::FirebirdDatabase> db;
        std::unique_ptr<SqlConnection> connection;
    };
    static Shared& shared() {
        static Shared s;
        return s;
    }
    static void SetUpTestSuite() {
        mig::test::FirebirdDatabase::Options options;
        options.schema = false;
        options.rows = false;
        shared().db = std::make_unique<mig::test::FirebirdDatabase>(options);
        shared().connection = std::make_unique<SqlConnection>(shared().db->embeddedParams(),
                                                              mig::test::readCaseRegional());
        shared().connection->open();
    }
    static void TearDownTestSuite() {
        shared().connection.reset();
        shared().db.reset();
    }

    // Rows of integers.
    static std::vector<std::vector<int>> ask(const std::string& statement) {
        SqlQuery q(*shared().connection, "ORACLE");
        q.addSql(statement);
        q.open();
        std::vector<std::vector<int>> rows;
        for (; !q.eof(); q.next()) {
            std::vector<int> row;
            for (std::size_t i = 0; i < q.fieldCount(); ++i) row.push_back(q.field(i).asInteger());
            rows.push_back(row);
        }
        return rows;
    }
    // The rank of each text (bytes of the code page) in the collation's order; equal texts
    // share a rank.
    static std::vector<int> ranks(int codePage, const std::string& collation,
                                  const std::vector<std::string>& texts) {
        const std::string rows = valueRows(codePage, texts);
        std::vector<int> out(texts.size());
        for (const auto& row : ask("SELECT ID, DENSE_RANK() OVER (ORDER BY V COLLATE " + collation +
                                   ") FROM (" + rows + ")"))
            out[static_cast<std::size_t>(row[0])] = row[1];
        return out;
    }
    // Firebird's comparison of every pair of texts under the collation, as it compares two
    // values (WHERE a < b): -1 below, 0 equal, 1 above.
    static std::vector<std::vector<int>> comparisons(int codePage, const std::string& collation,
                                                     const std::vector<std::string>& texts) {
        // One statement a text against all (a statement takes at most 256 contexts).
        const std::string rows = valueRows(codePage, texts);
        const std::string b = "B.V COLLATE " + collation;
        std::vector<std::vector<int>> out(texts.size(), std::vector<int>(texts.size()));
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string a = valueOf(codePage, texts[i]) + " COLLATE " + collation;
            for (const auto& row :
                 ask("SELECT B.ID, CASE WHEN " + a + " < " + b + " THEN -1 WHEN " + a + " = " + b +
                     " THEN 0 ELSE 1 END FROM (" + rows + ") B"))
                out[i][static_cast<std::size_t>(row[0])] = row[1];
        }
        return out;
    }

  private:
    // The texts as rows (ID, V) of one statement.
    static std::string valueRows(int codePage, const std::vector<std::string>& texts) {
        std::string rows;
        for (std::size_t i = 0; i < texts.size(); ++i)
            rows += std::string(i == 0 ? "" : " UNION ALL ") + "SELECT " + std::to_string(i) +
                    " AS ID, " + valueOf(codePage, texts[i]) + " AS V FROM RDB$DATABASE";
        return rows;
    }
    // A text (bytes of the code page) as a value of the code page's character set.
    static std::string valueOf(int codePage, const std::string& text) {
        return text.empty() ? std::string("''")
                            : "CAST(x'" + hexOf(text) + "' AS VARCHAR(40) CHARACTER SET " +
                                  charsetOf(codePage) + ")";
    }
};

struct OracleDriver {
    const char* name;
    const char* collation;
    int codePage;
};

const std::vector<OracleDriver>& publishedDrivers() {
    static const std::vector<OracleDriver> drivers{
        {"ascii", "PDOX_ASCII", 437},      {"intl", "PDOX_INTL", 437},
        {"ANSIINTL", "PXW_INTL", 1252},    {"ANSII850", "PXW_INTL850", 1252},
        {"swedfin", "PDOX_SWEDFIN", 437},  {"nordan40", "PDOX_NORDAN4", 865},
        {"ANSINOR4", "PXW_NORDAN4", 1252}, {"ANSISWFN", "PXW_SWEDFIN", 1252}};
    return drivers;
}

// Every capital a case-insensitive index stores is the one Firebird's UPPER gives under the
// driver's collation; under 'ascii' the letters the engine refuses are those Firebird cannot
// upper-case either.
TEST_F(SortOrderOracle, UpperCasingAgreesWithFirebird) {
    for (const auto& d : publishedDrivers()) {
        SCOPED_TRACE(d.name);
        const pdx::DriverFacts& facts = pdx::driverFacts(d.name, 1);
        EXPECT_EQ(facts.oracle, d.collation);
        std::string known;
        std::vector<int> unknown;
        for (int b = 0x20; b <= 0xFF; ++b) {
            if (pdx::upperByte(facts, d.codePage, static_cast<std::uint8_t>(b)) >= 0)
                known += (known.empty() ? "" : ", ") + std::to_string(b);
            else
                unknown.push_back(b);
        }
        const std::string charset = charsetOf(d.codePage);
        const auto rows = ask(
            "WITH RECURSIVE N (B) AS (SELECT 32 FROM RDB$DATABASE UNION ALL SELECT B + 1 FROM N "
            "WHERE B < 255) SELECT B, ASCII_VAL(UPPER(CAST(ASCII_CHAR(B) AS CHAR(1) CHARACTER "
            "SET " +
            charset + ") COLLATE " + d.collation + ")) FROM N WHERE B IN (" + known + ")");
        EXPECT_GE(rows.size(), 96u);
        for (const auto& row : rows)
            EXPECT_EQ(pdx::upperByte(facts, d.codePage, static_cast<std::uint8_t>(row[0])), row[1])
                << "byte " << row[0];
        if (std::string(d.name) != "ascii") continue;
        EXPECT_EQ(unknown.size(), 22u);
        for (int b : unknown)
            EXPECT_THROW(ask("SELECT ASCII_VAL(UPPER(CAST(ASCII_CHAR(" + std::to_string(b) +
                             ") AS CHAR(1) CHARACTER SET DOS437) COLLATE PDOX_ASCII)) FROM "
                             "RDB$DATABASE"),
                         mig::DataError)
                << "byte " << b;
    }
    // A table of code page 850 under 'ascii' takes the driver's capitals only where both pages
    // hold the same characters: é (0x82 in both) yes, ã (0xC6 in 850, a box line in 437) no.
    const pdx::DriverFacts& ascii = pdx::driverFacts("ascii", 0);
    EXPECT_EQ(pdx::upperByte(ascii, 850, 0x82), 0x90);
    EXPECT_EQ(pdx::upperByte(ascii, 850, 0xC6), -1);
    EXPECT_EQ(pdx::upperByte(ascii, 850, 0x9B), -1);  // ø in 850, ¢ in 437
}

// Under the drivers with published tables, texts of blanks, digits and capitals sort in byte
// order, so the engine places them by bytes; the set's edges (a blank inside, a prefix, digits
// against letters) included.
TEST_F(SortOrderOracle, BlanksDigitsAndCapitalsSortAsBytes) {
    std::vector<std::string> texts{"0",  "00", "09",  "0A", "1",  "1 2", "12", "9",
                                   "9Z", "A",  "A 1", "A0", "A1", "A B", "AA", "AB",
                                   "AZ", "B",  "BA",  "Z",  "Z9", "ZZ",  " A", "  "};
    std::vector<std::string> sorted = texts;
    std::sort(sorted.begin(), sorted.end());
    for (const auto& d : publishedDrivers()) {
        SCOPED_TRACE(d.name);
        const auto r = ranks(d.codePage, d.collation, sorted);
        for (std::size_t i = 1; i < r.size(); ++i)
            EXPECT_LT(r[i - 1], r[i]) << "'" << sorted[i - 1] << "' and '" << sorted[i] << "'";
        const pdx::DriverFacts& facts = pdx::driverFacts(d.name, 1);
        for (const auto& t : texts) {
            std::string padded = t;
            padded.resize(10, '\0');
            const auto* p = reinterpret_cast<const std::uint8_t*>(padded.data());
            const bool trailingBlank = t.back() == ' ';
            EXPECT_EQ(pdx::textOrderRefusal(facts, d.codePage, p, 10, false).empty(),
                      !trailingBlank || facts.order == pdx::DriverOrder::Bytes)
                << "'" << t << "'";
        }
    }
}

// Drivers with contractions sort a letter pair as one letter: no text has a byte-order place.
TEST_F(SortOrderOracle, ContractionsBreakByteOrder) {
    // Spanish: CH after CZ, LL after LZ.
    const auto span = ranks(1252, "PXW_SPAN", {"CZ", "CH", "LZ", "LL"});
    EXPECT_LT(span[0], span[1]);
    EXPECT_LT(span[2], span[3]);
    // Czech: CH after H.
    const auto czech = ranks(1250, "PXW_CSY", {"H", "CH", "I"});
    EXPECT_LT(czech[0], czech[1]);
    EXPECT_LT(czech[1], czech[2]);
    for (const char* name : {"ANSISPAN", "DBWINES0", "SPANISH", "czech", "anczech"}) {
        const pdx::DriverFacts& facts = pdx::driverFacts(name, 1);
        const std::uint8_t text[4] = {'A', 'B', 0, 0};
        EXPECT_NE(pdx::textOrderRefusal(facts, 1252, text, 4, false), "") << name;
        const std::uint8_t empty[4] = {0, 0, 0, 0};
        EXPECT_EQ(pdx::textOrderRefusal(facts, 1252, empty, 4, false), "") << name;
    }
}

// The candidate orders sort the hard cases as Firebird's collations do.
TEST_F(SortOrderOracle, CandidateOrdersAgreeWithFirebirdOnHardCases) {
    for (const auto& d : publishedDrivers()) {
        const pdx::DriverFacts& facts = pdx::driverFacts(d.name, 1);
        if (facts.candidate == nullptr) continue;
        SCOPED_TRACE(d.name);
        std::vector<std::string> texts;
        for (const auto& t : hardCases()) texts.push_back(pdx::fromWindows1252(t, d.codePage));
        const auto r = ranks(d.codePage, d.collation, texts);
        int disagreements = 0;
        for (std::size_t i = 0; i < texts.size(); ++i)
            for (std::size_t j = 0; j < texts.size(); ++j) {
                const int fb = (r[i] > r[j]) - (r[i] < r[j]);
                const int c = pdx::compareCandidate(*facts.candidate, texts[i], texts[j]);
                const int ours = (c > 0) - (c < 0);
                if (fb != ours && ++disagreements <= 5)
                    ADD_FAILURE() << "'" << hardCases()[i] << "' against '" << hardCases()[j]
                                  << "': Firebird " << fb << ", candidate " << ours;
            }
        EXPECT_EQ(disagreements, 0);
    }
}

// Under ANSIINTL and ANSII850 the engine places keys by the candidate order for every
// character it takes: each of them alone, and texts of them (Portuguese names with accents,
// mixed case, shared prefixes, punctuation, and random texts of every placed character),
// compare as Firebird's collation compares two of them, and only equal bytes compare equal.
// Firebird's ORDER BY agrees too, but under PXW_INTL850 for texts that tie at the first level
// and differ by Ã: its sort keys leave out the weights its comparison keeps. The letters the
// driver's table sorts as two are the ones refused.
TEST_F(SortOrderOracle, PlacedTextsSortAsFirebirdSays) {
    const std::vector<std::string> names{"Cep",
                                         "CEP",
                                         "cep",
                                         "Cidade",
                                         "CNPJ",
                                         "Jos\xE9",
                                         "JOS\xC9",
                                         "Jose",
                                         "JOSE",
                                         "Jos\xE9 da Silva",
                                         "Jos\xE9 da Concei\xE7\xE3o Ara\xFAjo",
                                         "\xC1GUA MINERAL S\xC3O JO\xC3O",
                                         "\xC1gua",
                                         "AGUA",
                                         "agua",
                                         "S\xF3 a m\xE3"
                                         "e",
                                         "So",
                                         "S\xF3",
                                         "SO",
                                         "Sao",
                                         "S\xE3o",
                                         "S\xC3O",
                                         "S\xC3o",
                                         "SaO",
                                         "JO\xC3O",
                                         "Jo\xE3o",
                                         "JOAO",
                                         "Aa",
                                         "a\xE1",
                                         "Ant\xF4nio",
                                         "ANTONIO",
                                         "Antonio",
                                         "An\xE1lia",
                                         "Ana",
                                         "ANA",
                                         "ana",
                                         "Ana-Maria",
                                         "Ana Maria",
                                         "Ana.Maria",
                                         "Ana_Maria",
                                         "A\xE7ucar",
                                         "A\xC7UCAR",
                                         "ACUCAR",
                                         "Arroz",
                                         "\xD3LEO",
                                         "\xF3leo",
                                         "Oleo",
                                         "Sab\xE3o",
                                         "SABAO",
                                         "Pe\xE7"
                                         "a",
                                         "PE\xC7"
                                         "A",
                                         "Peca",
                                         "Concei\xE7\xE3o",
                                         "Conceicao",
                                         "Jo\xE3o",
                                         "Joao",
                                         "Jo\xE3ozinho",
                                         "In\xEAs",
                                         "Ines",
                                         "\xCDndio",
                                         "Indio",
                                         "\xC9rica",
                                         "Erica",
                                         "\xC0 vista",
                                         "A vista",
                                         "M\xE3"
                                         "e",
                                         "Mae",
                                         "0001",
                                         "1-A",
                                         "(11) 5555",
                                         "#1",
                                         "X-SALADA",
                                         "P\xC3O COM MANTEIGA",
                                         "PUDIM",
                                         "Phoenix",
                                         "ma",
                                         "O'Brien",
                                         "OBrien",
                                         "Ob",
                                         "D'\xC1vila"};
    std::string placedSet;
    const pdx::DriverFacts& intl = pdx::driverFacts("ANSIINTL", 1);
    for (int b = 0x20; b <= 0xFF; ++b)
        if (pdx::placedByOrder(intl, static_cast<std::uint8_t>(b)))
            placedSet += static_cast<char>(b);
    std::mt19937 rng(35);
    auto randomTexts = [&](std::size_t count) {
        const std::string common = "aAeEoOsScC\xE1\xC1\xE3\xC3\xE7\xC7\xE9\xC9\xF3\xD3\xF5\xD5 -.";
        std::vector<std::string> out;
        while (out.size() < count) {
            std::string t;
            const std::size_t length = 1 + rng() % 6;
            for (std::size_t i = 0; i < length; ++i) {
                const std::string& from = rng() % 2 == 0 ? common : placedSet;
                t += from[rng() % from.size()];
            }
            if (t.back() != ' ') out.push_back(t);
        }
        return out;
    };
    std::vector<std::string> singles;
    for (char c : placedSet)
        if (c != ' ') singles.emplace_back(1, c);
    const std::vector<std::vector<std::string>> batches{names, singles, randomTexts(150),
                                                        randomTexts(150)};
    for (const char* driver : {"ANSIINTL", "ANSII850"}) {
        SCOPED_TRACE(driver);
        const pdx::DriverFacts& facts = pdx::driverFacts(driver, 1);
        ASSERT_EQ(facts.order, pdx::DriverOrder::Collated);
        for (const auto& batch : batches) {
            // Texts with a character the engine does not place under the driver stay out.
            std::vector<std::string> texts;
            for (const auto& t : batch) {
                std::string padded = t;
                padded.resize(12, '\0');
                const std::string why = pdx::textOrderRefusal(
                    facts, 1252, reinterpret_cast<const std::uint8_t*>(padded.data()), 12, false);
                if (why.empty())
                    texts.push_back(t);
                else
                    ADD_FAILURE() << "'" << t << "': " << why;
            }
            const auto compared = comparisons(1252, std::string(facts.oracle), texts);
            const auto r = ranks(1252, std::string(facts.oracle), texts);
            // Whether two texts differ only in case and accents, one of them by an Ã.
            auto tiedByCapitalTilde = [&](const std::string& a, const std::string& b) {
                if (a.size() != b.size()) return false;
                for (std::size_t k = 0; k < a.size(); ++k)
                    if (facts.candidate->primary[static_cast<unsigned char>(a[k])] !=
                        facts.candidate->primary[static_cast<unsigned char>(b[k])])
                        return false;
                return a.find('\xC3') != std::string::npos || b.find('\xC3') != std::string::npos;
            };
            int disagreements = 0;
            for (std::size_t i = 0; i < texts.size(); ++i) {
                for (std::size_t j = 0; j < texts.size(); ++j) {
                    const int fb = compared[i][j];
                    const int sorted = (r[i] > r[j]) - (r[i] < r[j]);
                    const int c = pdx::compareCandidate(*facts.candidate, texts[i], texts[j]);
                    const int ours = (c > 0) - (c < 0);
                    const int bytes = (texts[i] > texts[j]) - (texts[i] < texts[j]);
                    const bool sortKeysDiffer =
                        std::string(driver) == "ANSII850" && tiedByCapitalTilde(texts[i], texts[j]);
                    if ((fb != ours || (sorted != ours && !sortKeysDiffer) ||
                         (ours == 0 && bytes != 0)) &&
                        ++disagreements <= 5)
                        ADD_FAILURE() << "'" << texts[i] << "' against '" << texts[j]
                                      << "': Firebird compares " << fb << ", sorts " << sorted
                                      << ", ours " << ours;
                }
            }
            EXPECT_EQ(disagreements, 0);
        }
        // Case is a tie at the first level, broken small before capital: what the stored
        // indexes of the shops' tables show.
        EXPECT_LT(pdx::compareCandidate(*facts.candidate, "Cep", "CEP"), 0);
        EXPECT_LT(pdx::compareCandidate(*facts.candidate, "Cidade", "CNPJ"), 0);
        // Every letter of Portuguese is placed, in both cases; the letters the table sorts as
        // two are not.
        for (unsigned char c : std::string("\xE1\xE0\xE2\xE3\xE9\xEA\xED\xF3\xF4\xF5\xFA\xE7"
                                           "\xC1\xC0\xC2\xC3\xC9\xCA\xCD\xD3\xD4\xD5\xDA\xC7"))
            EXPECT_TRUE(pdx::placedByOrder(facts, c)) << static_cast<int>(c);
        for (unsigned char c : std::string("\xE4\xF6\xFC\xDF\xFE\xC4\xD6\xDC\xDE"))
            EXPECT_FALSE(pdx::placedByOrder(facts, c)) << static_cast<int>(c);
    }
}

// An index data file (.Xnn/.XGn) read by hand: each field's type and size, and its records
// along the chain.
struct IndexFile {
    std::vector<std::pair<int, int>> fields;  // type, bytes in the record
    std::vector<std::string> records;
};

IndexFile readIndexFile(const std::filesystem::path& file) {
    const std::string b = mig::test::readFileBytes(file);
    auto le16 = [&](std::size_t at) {
        return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
    };
    IndexFile x;
    const int recordSize = le16(0), headerSize = le16(2);
    const int blockSize = static_cast<unsigned char>(b[5]) * 1024;
    for (int i = 0; i < le16(0x21); ++i) {
        const int type = static_cast<unsigned char>(b[0x78 + 2 * static_cast<std::size_t>(i)]);
        const int size = static_cast<unsigned char>(b[0x79 + 2 * static_cast<std::size_t>(i)]);
        x.fields.emplace_back(type, pdx::physicalSize(static_cast<pdx::FieldType>(type), size));
    }
    for (int block = le16(0x0E); block != 0;) {
        const std::size_t at =
            static_cast<std::size_t>(headerSize) +
            static_cast<std::size_t>(block - 1) * static_cast<std::size_t>(blockSize);
        const int n = static_cast<std::int16_t>(le16(at + 4)) / recordSize + 1;
        for (int i = 0; i < n; ++i)
            x.records.push_back(b.substr(at + 6 + static_cast<std::size_t>(i * recordSize),
                                         static_cast<std::size_t>(recordSize)));
        block = le16(at);
    }
    return x;
}

// The first n characters of a text, without the blanks that would end it.
std::string cut(const std::string& text, std::size_t n) {
    std::string out = text.substr(0, n);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Rows of Portuguese names appended into copies of tables the legacy engine wrote under
// ANSIINTL and DBWINUS0: every index (the old keys and the new) stays in the order Firebird's
// collation of the driver's table gives (byte order under DBWINUS0), the checker passes, and
// pxlib reads every row. Texts the engine does not place are refused before anything is
// written. The ANSII850 sample is an unkeyed table, whose indexes the engine does not write:
// its stored order is held against the oracle all the same.
TEST_F(SortOrderOracle, AppendsIntoTheShopsTablesKeepEveryIndexInTheDriversOrder) {
    MIG_REQUIRE_SHARED_DIR(shared);
    const std::vector<std::string> names{"Jos\xE9 da Concei\xE7\xE3o Ara\xFAjo",
                                         "\xC1GUA MINERAL S\xC3O JO\xC3O",
                                         "S\xF3 a m\xE3"
                                         "e",
                                         "Ana",
                                         "ana",
                                         "Ana Maria",
                                         "An\xE1lia",
                                         "ANA",
                                         "Cep",
                                         "cep",
                                         "CEP",
                                         "Concei\xE7\xE3o",
                                         "CONCEI\xC7\xC3O",
                                         "Conceicao",
                                         "Ant\xF4nio",
                                         "antonio",
                                         "\xC9rica",
                                         "\xCDris",
                                         "O'Brien",
                                         "Jo\xE3o",
                                         "Jo\xE3ozinho",
                                         "Jo"};
    // Capitals with accents and small letters without: a case-insensitive index under DBWINUS0
    // stores the capitals of a-z only.
    const std::vector<std::string> capitals{"P\xC3O DE QUEIJO MINEIRO",
                                            "A\xC7"
                                            "A\xCD COM GRANOLA",
                                            "bolo de fuba",
                                            "CAF\xC9 COM LEITE",
                                            "Caf\xC9 Expresso",
                                            "\xC1GUA T\xD4NICA ZERO",
                                            "X-TUDO",
                                            "x-salada"};
    struct Sample {
        const char* file;
        const char* collation;  // "" = byte order
        std::vector<std::string> rows;
        std::function<void(pdx::Table&, pdx::Record&, int, const std::string&)> fill;
        std::string refusedText;  // placed nowhere: the insert is refused
    };
    const Sample samples[] = {
        {"apolo/ApoloDic.DB", "PXW_INTL", names,
         [](pdx::Table& t, pdx::Record& r, int i, const std::string& name) {
             r.setInteger(t.fieldIndex("OBJID"), 900000 + i);
             r.setInteger(t.fieldIndex("VERSION"), 1);
             r.setText(t.fieldIndex("NAME"), name);
             r.setText(t.fieldIndex("ALIASNAME"), cut(name, 3));
             r.setInteger(t.fieldIndex("TYPEID"), 1 + i % 3);
         },
         "Stra\xDF"
         "e"},
        {"automacafeteria/Estoque.DB", "", capitals,
         [](pdx::Table& t, pdx::Record& r, int i, const std::string& name) {
             r.setText(t.fieldIndex("Descricao"), name);
             r.setText(t.fieldIndex("CodMerc"), cut("N" + std::to_string(i) + name, 6));
         },
         "\xE1gua de coco"},
        {"demarket/Produto.DB", "PXW_INTL850", {}, nullptr, ""},
    };
    std::map<std::pair<std::string, std::string>, int> asked;
    auto oracle = [&](const char* collation, const std::string& a, const std::string& b) {
        auto& answer = asked[{a, b}];
        if (answer == 0) {
            const auto r = ranks(1252, collation, {a, b});
            answer = r[0] < r[1] ? -1 : r[0] > r[1] ? 1 : 2;
        }
        return answer == 2 ? 0 : answer;
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(sample.file);
        mig::test::TempDir dir{"field-samples"};
        const auto db =
            mig::test::copyTableFamily(shared / "field-samples" / sample.file, dir.path());
        const std::size_t before = pdx::Table::open(db)->recordCount();
        if (sample.fill) {
            auto t = pdx::Table::open(db);
            for (std::size_t i = 0; i < sample.rows.size(); ++i) {
                pdx::Record r = t->blankRecord();
                sample.fill(*t, r, static_cast<int>(i), sample.rows[i]);
                EXPECT_NO_THROW(t->insert(r)) << sample.rows[i];
            }
            const auto family = mig::test::tableFamily(db);
            std::vector<std::string> bytes;
            for (const auto& f : family) bytes.push_back(mig::test::readFileBytes(f));
            pdx::Record r = t->blankRecord();
            sample.fill(*t, r, 999, sample.refusedText);
            EXPECT_THROW(t->insert(r), pdx::EngineError) << sample.refusedText;
            for (std::size_t f = 0; f < family.size(); ++f)
                EXPECT_EQ(mig::test::readFileBytes(family[f]), bytes[f]) << family[f];
        }
        const pdx::CheckReport check = pdx::checkTable(db);
        EXPECT_TRUE(check.ok()) << (check.ok() ? "" : check.problems.front());
        const auto pxlib = mig::test::readWithPxlib(db);
        EXPECT_EQ(pxlib.records.size(), before + sample.rows.size());
        // Every index, along its chain: each record above the one before it, field by field
        // (the hint left out), texts by the oracle.
        int texts = 0;
        for (const auto& file : mig::test::tableFamily(db)) {
            const std::string ext = file.extension().string();
            if (ext.size() != 4 || (ext[1] != 'X' && ext[1] != 'x')) continue;
            SCOPED_TRACE(file.filename().string());
            const IndexFile x = readIndexFile(file);
            EXPECT_EQ(x.records.size(), before + sample.rows.size());
            for (std::size_t k = 1; k < x.records.size(); ++k) {
                const std::string &a = x.records[k - 1], &b = x.records[k];
                int order = 0;
                std::size_t at = 0;
                for (std::size_t f = 0; f + 1 < x.fields.size() && order == 0; ++f) {
                    const auto [type, size] = x.fields[f];
                    const std::string fa = a.substr(at, static_cast<std::size_t>(size));
                    const std::string fb = b.substr(at, static_cast<std::size_t>(size));
                    at += static_cast<std::size_t>(size);
                    if (fa == fb) continue;
                    if (type == static_cast<int>(pdx::FieldType::Alpha) && *sample.collation) {
                        ++texts;
                        order = oracle(sample.collation, fa.c_str(), fb.c_str());
                        EXPECT_NE(order, 0) << "distinct texts equal in Firebird";
                    } else {
                        order = fa < fb ? -1 : 1;
                    }
                }
                EXPECT_EQ(order, -1) << "record " << k + 1 << " does not follow record " << k;
            }
        }
        if (*sample.collation) {
            EXPECT_GT(texts, 0);
        }
    }
}

}  // namespace
