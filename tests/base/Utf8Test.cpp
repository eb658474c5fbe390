#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/Utf8.h"

namespace {

// What the one decoder takes and what it refuses: every reader of UTF-8 in the program (the
// settings file, the code pages, pdxtool's CSV, the reasons of a failed row, the window's
// texts) refuses the same bytes.
TEST(Utf8Decoding, TakesEachWellFormedCharacterAndRefusesEveryOtherSequence) {
    const struct {
        const char* what;
        std::string bytes;
        char32_t code;       // when taken
        std::size_t length;  // 0: refused
    } cases[] = {
        {"ASCII", "A", U'A', 1},
        {"two bytes, the least", "\xC2\x80", 0x80, 2},
        {"two bytes (ã)", "\xC3\xA3", 0xE3, 2},
        {"three bytes, the least", "\xE0\xA0\x80", 0x800, 3},
        {"three bytes (€)", "\xE2\x82\xAC", 0x20AC, 3},
        {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"just above the surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"four bytes, the least", "\xF0\x90\x80\x80", 0x10000, 4},
        {"the last character", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"a stray continuation byte", "\x80", 0, 0},
        {"overlong '/' in two bytes", "\xC0\xAF", 0, 0},
        {"overlong U+007F in two bytes", "\xC1\xBF", 0, 0},
        {"overlong U+07FF in three bytes", "\xE0\x9F\xBF", 0, 0},
        {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF", 0, 0},
        {"the first surrogate", "\xED\xA0\x80", 0, 0},
        {"the last surrogate", "\xED\xBF\xBF", 0, 0},
        {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"a lead byte never used", "\xF5\x80\x80\x80", 0, 0},
        {"0xFF", "\xFF", 0, 0},
        {"two bytes cut short", "\xC3", 0, 0},
        {"three bytes cut short", "\xE2\x82", 0, 0},
        {"four bytes cut short", "\xF0\x9F\x98", 0, 0},
        {"a continuation byte missing mid-way", "\xE2\x41\xAC", 0, 0},
        {"nothing", "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const base::Utf8Char got = base::decodeUtf8(c.bytes);
        EXPECT_EQ(got.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(std::uint32_t{got.code}, std::uint32_t{c.code});
        }
        EXPECT_EQ(base::isUtf8(c.bytes), c.length == c.bytes.size());
    }
}

// A text is UTF-8 only when every character in it is: a bad one after good ones, or a
// character cut short at the very end, makes the whole text refused.
TEST(Utf8Decoding, ReadsAtAPositionAndJudgesTheWholeText) {
    const std::string text = "S\xC3\xA3o \xE2\x82\xAC";
    EXPECT_EQ(base::decodeUtf8(text, 1).code, 0xE3u);
    EXPECT_EQ(base::decodeUtf8(text, 1).length, 2u);
    EXPECT_EQ(base::decodeUtf8(text, 2).length, 0u) << "inside a character";
    EXPECT_EQ(base::decodeUtf8(text, text.size()).length, 0u) << "past the end";
    EXPECT_TRUE(base::isUtf8(text));
    EXPECT_FALSE(base::isUtf8(text + "\xED\xA0\x80"));
    EXPECT_FALSE(base::isUtf8(text.substr(0, text.size() - 1)));
}

// Each length of sequence at both of its ends is written so that the decoder reads it back.
TEST(Utf8Encoding, WritesWhatTheDecoderReadsBack) {
    for (const char32_t code : {0x00u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFDu,
                                0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string text;
        base::appendUtf8(text, code);
        const base::Utf8Char back = base::decodeUtf8(text);
        EXPECT_EQ(back.length, text.size()) << std::hex << std::uint32_t{code};
        EXPECT_EQ(std::uint32_t{back.code}, std::uint32_t{code}) << std::hex << std::uint32_t{code};
    }
    EXPECT_EQ(base::latin1ToUtf8("S\xE3o Jo\xE3o"), "S\xC3\xA3o Jo\xC3\xA3o");
}

}  // namespace
