// Field encodings and text conversion, checked against the bytes Paradox stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "paradox/CodePage.h"
#include "paradox/Table.h"
#include "tests/support/TempDir.h"

namespace {

using pdx::FieldType;
using pdx::Record;

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char buf[4];
    for (auto b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

// One table holding a field of every type the engine writes.
class CodecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        pdx::CreateSpec shape;
        shape.fields = {{"A", FieldType::Alpha, 6},      {"S", FieldType::Short, 2},
                        {"I", FieldType::Long, 4},       {"N", FieldType::Number, 8},
                        {"M", FieldType::Money, 8},      {"D", FieldType::Date, 4},
                        {"L", FieldType::Logical, 1},    {"T", FieldType::Time, 4},
                        {"TS", FieldType::Timestamp, 8}, {"Auto", FieldType::AutoInc, 4},
                        {"B", FieldType::Bcd, 2},        {"Memo", FieldType::Memo, 11},
                        {"Y", FieldType::Bytes, 3}};
        pdx::Table::create(dir_ / "CODEC.DB", shape);
        table_ = pdx::Table::open(dir_ / "CODEC.DB");
    }
    int field(const char* name) { return table_->fieldIndex(name); }

    mig::test::TempDir dir_{"codec"};
    std::shared_ptr<pdx::Table> table_;
};

TEST_F(CodecTest, ValuesEncodeToTheBytesParadoxStores) {
    struct Case {
        const char* field;
        std::function<void(Record&, int)> set;
        const char* bytes;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"S", [](Record& r, int f) { r.setInteger(f, 0); }, "8000", "zero is not NULL"},
        {"S", [](Record& r, int f) { r.setInteger(f, 1); }, "8001", "top bit set for >= 0"},
        {"S", [](Record& r, int f) { r.setInteger(f, -1); }, "7FFF", "negatives keep byte order"},
        {"S", [](Record& r, int f) { r.setInteger(f, 32767); }, "FFFF", "largest short"},
        {"S", [](Record& r, int f) { r.setInteger(f, -32767); }, "0001", "smallest short"},
        {"I", [](Record& r, int f) { r.setInteger(f, 1); }, "80000001", "long"},
        {"I", [](Record& r, int f) { r.setInteger(f, -2); }, "7FFFFFFE", "negative long"},
        {"N", [](Record& r, int f) { r.setNumber(f, 5.0); }, "C014000000000000",
         "double, sign set"},
        {"N", [](Record& r, int f) { r.setNumber(f, -200.0); }, "3F96FFFFFFFFFFFF",
         "negative double: all bits inverted"},
        {"N", [](Record& r, int f) { r.setNumber(f, 0.0); }, "8000000000000000", "zero"},
        {"N", [](Record& r, int f) { r.setNumber(f, -0.0); }, "8000000000000000",
         "negative zero stored as zero, so that it sorts and compares as 0"},
        {"M", [](Record& r, int f) { r.setNumber(f, 5.0); }, "C014000000000000", "money like N"},
        {"D", [](Record& r, int f) { r.setDate(f, 726103); }, "800B1457", "1989-01-01"},
        {"D", [](Record& r, int f) { r.setDate(f, 1); }, "80000001", "0001-01-01"},
        {"L", [](Record& r, int f) { r.setLogical(f, false); }, "80", "false"},
        {"L", [](Record& r, int f) { r.setLogical(f, true); }, "81", "true"},
        {"T", [](Record& r, int f) { r.setTime(f, 3601000); }, "8036F268", "01:00:01"},
        {"TS", [](Record& r, int f) { r.setTimestamp(f, 86400000.0); }, "C194997000000000",
         "one day in ms"},
        {"Auto", [](Record& r, int f) { r.setInteger(f, 7); }, "80000007", "autoincrement"},
        {"A", [](Record& r, int f) { r.setText(f, "AB"); }, "414200000000", "NUL padded"},
        {"A", [](Record& r, int f) { r.setText(f, "ABCDEFGH"); }, "414243444546", "cut to size"},
        {"A", [](Record& r, int f) { r.setText(f, ""); }, "000000000000", "empty text is NULL"},
        {"A", [](Record& r, int f) { r.setText(f, std::string("AB\0CD", 5)); }, "414200000000",
         "text ends at a NUL"},
        {"A", [](Record& r, int f) { r.setText(f, "a\xC7\xE3o"); }, "6180C66F",
         "cp 850 of the ascii driver: C cedilla = 0x80, a tilde = 0xC6"},
        {"A",
         [](Record& r, int f) {
             r.setText(f, "ABCDEF");
             r.setText(f, "\xE7");
         },
         "870000000000", "a shorter text over a longer one leaves nothing of it"},
    };
    for (const auto& c : cases) {
        Record r = table_->blankRecord();
        int f = field(c.field);
        ASSERT_GE(f, 0) << c.field;
        c.set(r, f);
        std::string got = hex(r.raw(f));
        EXPECT_EQ(got.substr(0, std::string(c.bytes).size()), c.bytes) << c.field << ": " << c.why;
    }
}

TEST_F(CodecTest, ValuesReadBackAndNullIsAllZeros) {
    Record r = table_->blankRecord();
    for (int f = 0; f < r.fieldCount(); ++f) EXPECT_TRUE(r.isNull(f)) << f;
    r.setInteger(field("S"), -12345);
    r.setInteger(field("I"), -2147483647);
    r.setNumber(field("N"), -1e-300);
    r.setNumber(field("M"), 1234.56);
    r.setDate(field("D"), 738000);
    r.setLogical(field("L"), true);
    r.setTime(field("T"), 86399999);
    r.setTimestamp(field("TS"), 63000000000000.5);
    r.setText(field("A"), "Ma\xE7\xE3");  // Windows-1252
    EXPECT_EQ(r.integer(field("S")), -12345);
    EXPECT_EQ(r.integer(field("I")), -2147483647);
    EXPECT_EQ(r.number(field("N")), -1e-300);
    EXPECT_EQ(r.number(field("M")), 1234.56);
    EXPECT_EQ(r.date(field("D")), 738000);
    EXPECT_TRUE(r.logical(field("L")));
    EXPECT_EQ(r.time(field("T")), 86399999);
    EXPECT_EQ(r.timestamp(field("TS")), 63000000000000.5);
    EXPECT_EQ(r.text(field("A")), "Ma\xE7\xE3");
    r.setNull(field("S"));
    EXPECT_TRUE(r.isNull(field("S")));
    EXPECT_EQ(r.integer(field("S")), 0);
}

TEST_F(CodecTest, RefusesValuesTheFieldCannotHold) {
    Record r = table_->blankRecord();
    // -32768 would encode as 0000, which reads back as NULL.
    EXPECT_THROW(r.setInteger(field("S"), -32768), pdx::EngineError);
    EXPECT_THROW(r.setInteger(field("S"), 32768), pdx::EngineError);
    EXPECT_THROW(r.setInteger(field("I"), -2147483648LL), pdx::EngineError);
    EXPECT_THROW(r.setNumber(field("N"), std::nan("")), pdx::EngineError);
    EXPECT_THROW(r.setDate(field("D"), 0), pdx::EngineError);
    EXPECT_THROW(r.setTime(field("T"), 86400000), pdx::EngineError);
    EXPECT_THROW(r.setRaw(field("Y"), std::vector<std::uint8_t>{1, 2}), pdx::EngineError);
    EXPECT_THROW(r.setInteger(99, 1), pdx::EngineError);
    try {
        (void)r.text(field("S"));
        ADD_FAILURE() << "text() of a short field";
    } catch (const pdx::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("field S"), std::string::npos) << e.what();
    }
    // Nothing was stored by the refused calls.
    for (int f = 0; f < r.fieldCount(); ++f) EXPECT_TRUE(r.isNull(f)) << f;
}

TEST_F(CodecTest, BcdDecodesToDecimalText) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    std::vector<std::uint8_t> pos(17, 0), neg(17, 0xFF);
    pos[0] = 0xC2;  // positive, 2 decimals
    pos[15] = 0x01;
    pos[16] = 0x23;
    neg[0] = 0x42;  // negative: digits stored as 15 - digit
    neg[15] = 0xFE;
    neg[16] = 0xDC;
    std::vector<std::uint8_t> zero(17, 0);
    zero[0] = 0xC2;
    // Nibbles that are not digits: in the decimals they end the value, before the point they
    // show as what they are.
    std::vector<std::uint8_t> junkDecimal = pos, negJunkDecimal = neg, junkWhole = pos;
    junkDecimal[16] = 0x2B;     // 1.2 and a nibble 0xB
    negJunkDecimal[16] = 0xD4;  // -1.2 and a nibble 0xB (stored as 15 - 11)
    junkWhole[15] = 0x0A;       // a nibble 0xA before the point
    const std::vector<Case> cases = {{pos, "1.23"},        {neg, "-1.23"},
                                     {zero, "0.00"},       {std::vector<std::uint8_t>(17, 0), ""},
                                     {junkDecimal, "1.2"}, {negJunkDecimal, "-1.2"},
                                     {junkWhole, "a.23"}};
    Record r = table_->blankRecord();
    for (const auto& c : cases) {
        r.setRaw(field("B"), c.bytes);
        EXPECT_EQ(r.bcdText(field("B")), c.text);
    }
}

TEST(CodePageTest, ConvertsBetweenWindows1252AndTableCodePages) {
    struct Case {
        int codePage;
        std::string cp1252;
        std::string table;
        const char* why;
    };
    const std::vector<Case> cases = {
        {850, "A\xE7\xE3o", "A\x87\xC6o", "cp 850 has every Portuguese letter"},
        {437, "A\xE7\xE3o",
         "A\x87"
         "ao",
         "cp 437 lacks a-tilde: the letter without its accent"},
        {437, "\xC3", "A", "capital without accent"},
        {437, "\xE9", "\x82", "cp 437 has e-acute"},
        {850, "\x93quoted\x94", "\"quoted\"", "typographic quotes become plain"},
        {850, "\x96", "-", "en dash"},
        {850, "\x80", "E", "euro sign: nearest letter"},
        {850, "\x81", "?", "undefined in 1252: no equivalent"},
        {437, "\xA4", "?", "currency sign: none in 437, no look-alike"},
        {1252, "A\xE7\xE3o\x80", "A\xE7\xE3o\x80", "same code page: untouched"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdx::fromWindows1252(c.cp1252, c.codePage), c.table) << c.why;

    // Into a field's bytes: the same bytes, cut to the room there is.
    std::string every;
    for (int c = 1; c < 256; ++c) every.push_back(static_cast<char>(c));
    for (const int codePage : {437, 850, 1252, 866}) {
        SCOPED_TRACE(codePage);
        const std::string whole = pdx::fromWindows1252(every, codePage);
        for (const std::size_t room : {every.size() + 3, every.size(), std::size_t{100}}) {
            std::vector<std::uint8_t> out(room, 0xEE);
            const std::size_t n = pdx::fromWindows1252(every, codePage, out);
            ASSERT_EQ(n, std::min(room, every.size()));
            EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n)),
                      whole.substr(0, n));
            EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(),
                                    [](std::uint8_t b) { return b == 0xEE; }))
                << "nothing written past the text";
        }
    }

    EXPECT_EQ(pdx::toWindows1252("A\x87\xC6o", 850), "A\xE7\xE3o");
    EXPECT_EQ(pdx::toWindows1252("\xC4\xB3\xC5", 437), "-|+") << "box drawing strokes";
    EXPECT_EQ(pdx::toWindows1252("\xE0", 437), "a") << "alpha: look-alike";
    // Every character both pages have survives the round trip.
    for (int c = 0xA0; c <= 0xFF; ++c) {
        std::string one(1, static_cast<char>(c));
        std::string oem = pdx::fromWindows1252(one, 850);
        if (oem != "?" && static_cast<unsigned char>(oem[0]) >= 0x80) {
            EXPECT_EQ(pdx::toWindows1252(oem, 850), one) << c;
        }
    }
}

// Whether a text reads back whole is what the round trip through the code page gives, for
// every byte in every code page (unknown ones pass bytes through).
TEST(CodePageTest, KeepsEveryCharacterAgreesWithTheRoundTrip) {
    for (const int codePage : {437, 850, 1252, 866, 0}) {
        SCOPED_TRACE(codePage);
        // The byte at every place of a text longer than a word, ASCII around it.
        for (int c = 0; c < 256; ++c) {
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text = "abcdefghijklmnopqr";
                text.insert(at, 1, static_cast<char>(c));
                EXPECT_EQ(
                    pdx::keepsEveryCharacter(text, codePage),
                    pdx::toWindows1252(pdx::fromWindows1252(text, codePage), codePage) == text)
                    << c << " at " << at;
            }
        }
    }
    struct Case {
        int codePage;
        const char* cp1252;
        bool kept;
    };
    const Case cases[] = {
        {850, "A\xC7\xC3O", true},                             // cp 850 has every Portuguese letter
        {437, "A\xC7\xC3O", false},                            // cp 437 lacks A-tilde
        {437, "A\xC7O", true},      {850, "pre\x80o", false},  // no euro sign before cp 1252
        {1252, "pre\x80o", true},   {437, "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pdx::keepsEveryCharacter(c.cp1252, c.codePage), c.kept)
            << c.codePage << " " << c.cp1252;
}

// Every accented letter of Portuguese, in each code page a legacy table may use: the byte it
// is stored as (cp 437 lacks some: the letter without its accent), both ways, and as UTF-8.
TEST(CodePageTest, PortugueseLettersMapToTheirBytesInEachCodePage) {
    struct Letter {
        const char* utf8;
        char cp1252, cp850, cp437;  // cp437: the look-alike where 437 lacks the letter
    };
    const Letter letters[] = {
        {"á", '\xE1', '\xA0', '\xA0'}, {"à", '\xE0', '\x85', '\x85'}, {"â", '\xE2', '\x83', '\x83'},
        {"ã", '\xE3', '\xC6', 'a'},    {"é", '\xE9', '\x82', '\x82'}, {"ê", '\xEA', '\x88', '\x88'},
        {"í", '\xED', '\xA1', '\xA1'}, {"ó", '\xF3', '\xA2', '\xA2'}, {"ô", '\xF4', '\x93', '\x93'},
        {"õ", '\xF5', '\xE4', 'o'},    {"ú", '\xFA', '\xA3', '\xA3'}, {"ü", '\xFC', '\x81', '\x81'},
        {"ç", '\xE7', '\x87', '\x87'}, {"Á", '\xC1', '\xB5', 'A'},    {"À", '\xC0', '\xB7', 'A'},
        {"Â", '\xC2', '\xB6', 'A'},    {"Ã", '\xC3', '\xC7', 'A'},    {"É", '\xC9', '\x90', '\x90'},
        {"Ê", '\xCA', '\xD2', 'E'},    {"Í", '\xCD', '\xD6', 'I'},    {"Ó", '\xD3', '\xE0', 'O'},
        {"Ô", '\xD4', '\xE2', 'O'},    {"Õ", '\xD5', '\xE5', 'O'},    {"Ú", '\xDA', '\xE9', 'U'},
        {"Ü", '\xDC', '\x9A', '\x9A'}, {"Ç", '\xC7', '\x80', '\x80'},
    };
    for (const Letter& l : letters) {
        SCOPED_TRACE(l.utf8);
        const std::string w(1, l.cp1252), oem850(1, l.cp850), oem437(1, l.cp437);
        EXPECT_EQ(pdx::fromWindows1252(w, 850), oem850);
        EXPECT_EQ(pdx::toWindows1252(oem850, 850), w);
        EXPECT_EQ(pdx::toUtf8(oem850, 850), l.utf8);
        EXPECT_EQ(pdx::fromWindows1252(w, 437), oem437);
        if (static_cast<unsigned char>(l.cp437) >= 0x80) {
            EXPECT_EQ(pdx::toWindows1252(oem437, 437), w);
            EXPECT_EQ(pdx::toUtf8(oem437, 437), l.utf8);
            EXPECT_EQ(pdx::toUtf8(oem437, 0), l.utf8) << "a level-3 table's text is 437";
        }
        EXPECT_EQ(pdx::fromWindows1252(w, 1252), w);
        EXPECT_EQ(pdx::toWindows1252(w, 1252), w);
        EXPECT_EQ(pdx::toUtf8(w, 1252), l.utf8);
    }
}

}  // namespace
