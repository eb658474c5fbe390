/*
 * Runs the text routines behind the mapping jobs over small tables of inputs, each paired with the
 * exact result it must give. Most tests loop over their own table and stream the input into the
 * failure message, so a failing row names itself. Source values are written as Windows-1252 byte
 * escapes, while the Portuguese words in literals are UTF-8; the two meet where error messages
 * quote a source value. The one state shared between tests is the message language, which one test
 * switches and puts back.
 */
#include "jobs/Formatting.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Messages.h"
#include "jobs/MappingPlan.h"

namespace mig {
namespace {

// Both texts are plain C strings, so a NUL byte inside a row would end it early.
struct Case {
    const char* argument;
    const char* expected;
};

// Padding goes by length alone: "-5" has two characters, so four zeros go in front, and the seven
// characters of "1234567" are not cut.
TEST(PadCode, PadsToSixAndLeavesLongerCodesAlone) {
    const Case cases[] = {
        {"0", "000000"},      {"1", "000001"},        {"42", "000042"},
        {"123456", "123456"}, {"1234567", "1234567"}, {"-5", "0000-5"},  // zeros before the sign
        {"-12345", "-12345"}, {"", "000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(CompletaCodigo(c.argument), c.expected) << c.argument;
}

// Text without a digit gives eleven zeros, the length of a CPF. The two formatters below turn that
// filler into empty text, so the three functions have to agree on it.
TEST(DigitsOnly, KeepsDigitsOrGivesElevenZeros) {
    const Case cases[] = {
        {"12345-678", "12345678"},
        {"123.456.789-01", "12345678901"},
        {"(12) 3456-7890", "1234567890"},
        {"", "00000000000"},
        {"sem numero", "00000000000"},
        {"\xB9\xB2\xB3", "00000000000"},  // superscript digits are not digits
    };
    for (const Case& c : cases) EXPECT_EQ(SoNumeros(c.argument), c.expected) << c.argument;
}

// Digits are counted, not characters: "1234-567" is eight characters long but holds seven digits,
// so it gives empty text.
TEST(FormatCep, NeedsExactlyEightDigits) {
    const Case cases[] = {
        {"12345678", "12345-678"}, {"12345-678", "12345-678"}, {"1234-567", ""},
        {"123456789", ""},         {"00000000000", ""},        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormataCep(c.argument), c.expected) << c.argument;
}

// Punctuation goes before the length is taken: "123.456.789-01" has 14 characters as written, yet
// is treated as 11 and not as a CNPJ. Blanks stay and count, so "ABC DEF GHI" splits as "ABC", "
// DE", "F G", "HI". Other lengths come back as given.
TEST(FormatCpfCnpj, PunctuatesElevenOrFourteenCharacters) {
    const Case cases[] = {
        {"12345678901", "123.456.789-01"},
        {"123.456.789-01", "123.456.789-01"},
        {"12345678000100", "12.345.678/0001-00"},
        {"12.345.678/0001-00", "12.345.678/0001-00"},
        {"1234567890", "1234567890"},
        {"123456789012", "123456789012"},
        {"00000000000", ""},  // the empty document of SoNumeros ends empty
        {"000.000.000-00", ""},
        {"00000000000000", "00.000.000/0000-00"},  // only the CPF form is emptied
        {"", ""},
        {"ABC DEF GHI", "ABC. DE.F G-HI"},  // letters and blanks count as characters
    };
    for (const Case& c : cases) EXPECT_EQ(FormataCpfCnpj(c.argument), c.expected) << c.argument;
}

TEST(TextRoutines, TrimRemovesControlsAndUpperCaseKeepsAccents) {
    EXPECT_EQ(trimText(" \t\x01 caf\xE9 au lait \r\n"), "caf\xE9 au lait");
    EXPECT_EQ(trimText("   "), "");
    std::string upper = "x ";
    // The literal is split after \xFA because a hex escape takes in the hex digits that follow it,
    // here the "ca" of "car". The lower-case "x " already in the target must stay as it is.
    appendUpperAscii(upper,
                     "p\xE3o de a\xE7\xFA"
                     "car z");
    EXPECT_EQ(upper,
              "x P\xE3O DE A\xE7\xFA"
              "CAR Z");
}

TEST(TextToFloat, ReadsNumbersWithTheRegionalSeparator) {
    struct FloatCase {
        const char* text;
        char separator;
        double expected;
    };
    const FloatCase ok[] = {
        {"01", ',', 1.0},    {"7 ", ',', 7.0},    {" -2,5 ", ',', -2.5}, {"+3", ',', 3.0},
        {"1,5E2", ',', 150}, {"2.25", '.', 2.25}, {",5", ',', 0.5},      {"1e-2", ',', 0.01},
    };
    for (const FloatCase& c : ok)
        EXPECT_DOUBLE_EQ(textToFloat(c.text, c.separator), c.expected) << c.text;

    // With a comma as separator, "1.5" is refused and not read as 1.5 or 15.
    const char* bad[] = {"AB", "", "  ", "1.5", "1,2,3", "1e", "--1", "1 2", "0x10"};
    for (const char* text : bad) {
        try {
            textToFloat(text, ',');
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const ConversionError& e) {
            // The message quotes the text untrimmed, so two blanks show as two blanks between the
            // quotes.
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(text) + "' is not a valid floating point value");
        }
    }
}

// Our words in Portuguese (UTF-8) around a source value in Windows-1252 read whole in UTF-8.
TEST(MixedTextToUtf8, KeepsUtf8AndReadsTheOtherBytesAsWindows1252) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"'AB' n\xC3\xA3o \xC3\xA9 v\xC3\xA1lido", "'AB' n\xC3\xA3o \xC3\xA9 v\xC3\xA1lido"},
        {"'A\xC7\xDA"
         "car' n\xC3\xA3o",
         "'A\xC3\x87\xC3\x9A"
         "car' n\xC3\xA3o"},
        {"N\xBA 5 \x80", "N\xC2\xBA 5 \xE2\x82\xAC"},
        {"fim \xC3", "fim \xC3\x83"},
        {"", ""},
        // Bytes shaped like UTF-8 that are none (a surrogate, an overlong form, past U+10FFFF)
        // are Windows-1252 text too: kept as they are, the result would not be UTF-8.
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"\xE0\x80\xA9", "\xC3\xA0\xE2\x82\xAC\xC2\xA9"},
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(mixedTextToUtf8(c.text), c.expected) << c.text;
}

// A source value that is no number, told in Portuguese around the value as the source has it.
TEST(TextToFloat, TellsABadValueInPortuguese) {
    // The destructor puts English back however the test ends; the test above compares the English
    // wording.
    struct PortugueseGuard {
        PortugueseGuard() { base::setLanguage(base::Language::Portuguese); }
        ~PortugueseGuard() { base::setLanguage(base::Language::English); }
    } portuguese;
    try {
        textToFloat("A\xC7", ',');
        ADD_FAILURE() << "accepted";
    } catch (const ConversionError& e) {
        // The message holds the raw byte C7 beside UTF-8 words, so it can match a UTF-8 literal
        // only after conversion.
        EXPECT_EQ(mixedTextToUtf8(e.what()), "'A\xC3\x87' não é um número decimal válido");
    }
}

// A text that is not matched exactly comes back unchanged: the trailing blank in "Normal " is
// enough to miss "Normal".
TEST(Tributo, ComparesWholeTextByteForByte) {
    const Case cases[] = {
        {"Substitui\xE7\xE3o tribut\xE1ria", "Subst. Tribut\xE1ria"},
        {"Normal", "Tributado"},
        {"normal", "normal"},
        {"Normal ", "Normal "},
        {"Substituicao tributaria", "Substituicao tributaria"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tributoFor(c.argument), c.expected) << c.argument;
}

}  // namespace
}  // namespace mig
