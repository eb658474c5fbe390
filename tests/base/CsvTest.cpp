#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/Csv.h"

namespace {

// A cell is quoted where an RFC 4180 reader needs it (the separator, a quote, a line break) and
// where a reader that trims unquoted cells would lose its blanks: a source's CHAR key padded
// with blanks, a text field that starts with one.
TEST(CsvCell, QuotesWhatAReaderWouldOtherwiseSplitOrTrim) {
    const struct {
        const char* cell;
        char separator;
        const char* written;
    } cases[] = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {"a,b", ',', "\"a,b\""},
        {"a;b", ',', "a;b"},
        {"a;b", ';', "\"a;b\""},
        {"a,b", ';', "a,b"},
        {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
        {"two\nlines", ',', "\"two\nlines\""},
        {"cr\r", ';', "\"cr\r\""},
        {"AB  ", ',', "\"AB  \""},
        {" 42", ';', "\" 42\""},
        {"a b", ',', "a b"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::csvCell(c.cell, c.separator), c.written) << c.cell;
}

// A cell for Excel: what would start a formula gets a "'" in front (whatever its first
// character); a key, and digits Excel would turn into another number (a leading zero, more
// than 15 digits), are written as the formula ="text", inside which nothing is evaluated.
TEST(ExcelCell, NothingStartsAFormulaAndKeysAndCodesStayText) {
    const std::string longKey(256, '7');
    const struct {
        const char* why;
        std::string cell;
        bool key;
        std::string written;
    } cases[] = {
        {"plain text", "Vale", false, "Vale"},
        {"empty", "", false, ""},
        {"empty key", "", true, ""},
        {"a number Excel reads as it is", "42", false, "42"},
        {"'=' starts a formula", "=1", false, "'=1"},
        {"'+' starts a formula", "+1", false, "'+1"},
        {"'-' starts a formula", "-1+1", false, "'-1+1"},
        {"'@' starts a formula", "@x", false, "'@x"},
        {"a tab starts a formula", "\t1", false, "'\t1"},
        {"a carriage return starts a formula", "\r1", false, "\"'\r1\""},
        {"the separator quotes the guarded cell", "=1;2", false, "\"'=1;2\""},
        {"a leading zero", "00", false, "\"=\"\"00\"\"\""},
        {"a single zero is a number", "0", false, "0"},
        {"an EAN-13 code of 13 digits", "7890000000299", false, "7890000000299"},
        {"16 digits", "1234567890123456", false, "\"=\"\"1234567890123456\"\"\""},
        {"a key of digits", "01", true, "\"=\"\"01\"\"\""},
        {"an EAN-13 key", "7890000000299", true, "\"=\"\"7890000000299\"\"\""},
        {"a key that would be a formula", "=1", true, "\"=\"\"=1\"\"\""},
        {"a key with a quote and the separator", "a\";b", true, "\"=\"\"a\"\"\"\";b\"\"\""},
        {"a key with a line break is guarded as other cells", "-1\n2", true, "\"'-1\n2\""},
        {"a key too long for a formula", longKey, true, longKey},
    };
    for (const auto& c : cases) EXPECT_EQ(base::excelCell(c.cell, ';', c.key), c.written) << c.why;
}

// What the writer writes, the reader reads back cell for cell: blanks, quotes, commas and line
// breaks included.
TEST(CsvReader, ReadsBackWhatTheWriterWrote) {
    const std::vector<std::vector<std::string>> rows = {
        {"Codigo", "Nome", "Obs"},
        {"1", " Ana ", "diz \"oi\", e sai"},
        {"2", "", "linha 1\nlinha 2"},
        {""},
    };
    std::ostringstream out;
    for (const auto& row : rows) base::writeCsvRow(out, row);
    std::istringstream in(out.str());
    base::CsvReader reader(in);
    std::vector<long> lines;
    for (const auto& row : rows) {
        const auto read = reader.next();
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, row);
        lines.push_back(reader.rowLine());
    }
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(lines, (std::vector<long>{1, 2, 3, 5})) << "a row's line counts the breaks before";
}

TEST(CsvReader, TakesCrLfRowsAndRefusesAMalformedQuoteNamingItsLine) {
    std::istringstream crlf("a,b\r\nc,d\r\n");
    base::CsvReader reader(crlf);
    EXPECT_EQ(reader.next(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(reader.next(), (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(reader.next().has_value());

    const struct {
        const char* text;
        const char* says;
    } bad[] = {
        {"a\n\"open,b\nc\n", "line 2: a quoted cell is not closed"},
        {"a\n\"x\"y,b\n", "line 2: text after the closing quote"},
        {"ab\"c\n", "line 1: a quote inside a cell"},
    };
    for (const auto& b : bad) {
        std::istringstream in(b.text);
        base::CsvReader r(in);
        try {
            while (r.next()) {
            }
            ADD_FAILURE() << "read " << b.text;
        } catch (const base::CsvError& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

}  // namespace
