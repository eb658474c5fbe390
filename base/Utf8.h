// UTF-8, the program's text inside: one decoder, so that every reader refuses the same bytes,
// and one encoder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// One character read from UTF-8: its code point and how many bytes it took.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 0;  // 0: the bytes there are not one well-formed character
};

// The character at text[at]. Length 0 (not a character) for a stray continuation byte, a lead
// byte that is never used (0xC0, 0xC1, 0xF5-0xFF), an overlong form, a surrogate
// (U+D800-U+DFFF), anything past U+10FFFF, a sequence cut short, and at the end of the text.
Utf8Char decodeUtf8(std::string_view text, std::size_t at = 0);

// True when the whole text is well-formed UTF-8.
bool isUtf8(std::string_view text);

// Appends c as UTF-8; c must be a Unicode scalar value (no surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t c);

// Each byte read as the character of the same number (ISO 8859-1) and written as UTF-8.
std::string latin1ToUtf8(std::string_view text);

}  // namespace base
