// Text conversion between Windows-1252 and a table's code page (437, 850, 1252). A character
// the target lacks becomes its nearest look-alike (the letter without its accent), else '?'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pdx {

bool isSupportedCodePage(int codePage);

// What writing Windows-1252 text in one code page takes, looked up once (a table keeps its own):
// each byte's counterpart, and which bytes read back as themselves.
struct TextEncoder {
    const std::array<char, 256>* map = nullptr;   // nullptr: the bytes pass through
    const std::array<bool, 256>* kept = nullptr;  // nullptr: every byte reads back
};
TextEncoder textEncoderFor(int codePage);
std::size_t fromWindows1252(std::string_view text, const TextEncoder& encoder,
                            std::span<std::uint8_t> out);
bool keepsEveryCharacter(std::string_view text, const TextEncoder& encoder);

// Unsupported code pages pass the bytes through unchanged.
std::string fromWindows1252(std::string_view text, int codePage);
// The same into out: as much of text as out holds; returns the bytes written (one per byte).
std::size_t fromWindows1252(std::string_view text, int codePage, std::span<std::uint8_t> out);
std::string toWindows1252(std::string_view text, int codePage);
// True when every character of text (Windows-1252) reads back as itself from the code page,
// as toWindows1252(fromWindows1252(text)) would, without making either text.
bool keepsEveryCharacter(std::string_view text, int codePage);
// Text stored in a table (its field names, its text) as UTF-8, for messages and listings.
// Code page 0 (a level-3 table) is read as 437, as the engine reads its text; a code page the
// engine does not know is read as Windows-1252 (its five undefined bytes as the C1 controls
// of the same number), so that no byte is lost.
std::string toUtf8(std::string_view text, int codePage);
// The character a byte stands for in a supported code page; U+FFFD when the page leaves it
// undefined or is not supported.
char32_t unicodeOf(unsigned char byte, int codePage);

}  // namespace pdx
