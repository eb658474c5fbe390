// Text conversion between Windows-1252 (the program's code page) and the code page of a
// table (437, 850 or 1252), from static tables so that it is the same on every system.
#include "paradox/CodePage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/Utf8.h"

namespace pdx {
namespace {

using Upper = std::array<char16_t, 128>;  // bytes 0x80..0xFF; 0xFFFD = not defined

// Entry i is the character of byte 0x80 + i, and all 128 entries are filled and distinct, so
// reverseOf can turn the table round without two bytes meeting in one slot. The same holds for
// kCp850.
constexpr Upper kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr Upper kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// From 0xA0 up each byte is its own code point. The five 0xFFFD entries are bytes 0x81, 0x8D,
// 0x8F, 0x90 and 0x9D, which every user of this table has to treat apart.
constexpr Upper kCp1252 = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039,
    0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3,
    0x00A4, 0x00A5, 0x00A6, 0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// The address returned also serves as the identity of the code page: reverseOf, byteMap and
// keptBytes compare it with &kCp437 and &kCp850. Always pass these tables by reference, because a
// copy would be taken for another page. A null result means the page is not supported.
const Upper* upperHalf(int codePage) {
    switch (codePage) {
        case 437:
            return &kCp437;
        case 850:
            return &kCp850;
        case 1252:
            return &kCp1252;
        default:
            return nullptr;
    }
}

// ASCII is the same in all three pages, so the tables begin at 0x80: byte 0x82 in page 437 reads
// table[2], which is U+00E9.
char32_t toUnicode(const Upper& table, unsigned char byte) {
    return byte < 0x80 ? byte : table[byte - 0x80];
}

// The look-alike of a character a code page lacks: the letter without its accent, a plain
// quote for a typographic one, a line for a box-drawing stroke. 0 when there is none.
char32_t nearest(char32_t u) {
    static constexpr const char* kLatin1 =
        // 0xC0..0xFF
        "AAAAAAACEEEEIIII"
        "DNOOOOOxOUUUUYTs"
        "aaaaaaaceeeeiiii"
        "dnooooo/ouuuuyty";
    // The string holds 64 letters, one for each code point from 0xC0: U+00E9 is at index 0x29
    // (41), the tenth letter of the third row, 'e'.
    if (u >= 0xC0 && u <= 0xFF) return static_cast<unsigned char>(kLatin1[u - 0xC0]);
    switch (u) {
        case 0x00A0:
            return ' ';
        case 0x00A1:
            return '!';
        case 0x00A2:
            return 'c';
        case 0x00A5:
            return 'Y';
        case 0x00A6:
            return '|';
        case 0x00A8:
            return '"';
        case 0x00A9:
            return 'C';
        case 0x00AA:
            return 'a';
        case 0x00AB:
            return '<';
        case 0x00AD:
            return '-';
        case 0x00AE:
            return 'R';
        case 0x00AF:
            return '-';
        case 0x00B2:
            return '2';
        case 0x00B3:
            return '3';
        case 0x00B4:
            return '\'';
        case 0x00B7:
            return '.';
        case 0x00B8:
            return ',';
        case 0x00B9:
            return '1';
        case 0x00BA:
            return 'o';
        case 0x00BB:
            return '>';
        case 0x00BF:
            return '?';
        case 0x0131:
            return 'i';
        case 0x0152:
            return 'O';
        case 0x0153:
            return 'o';
        case 0x0160:
            return 'S';
        case 0x0161:
            return 's';
        case 0x0178:
            return 'Y';
        case 0x017D:
            return 'Z';
        case 0x017E:
            return 'z';
        case 0x0192:
            return 'f';
        case 0x02C6:
            return '^';
        case 0x02DC:
            return '~';
        case 0x03B1:
            return 'a';
        case 0x03B2:
            return 'b';
        case 0x03B5:
            return 'e';
        case 0x03BC:
            return 'u';
        case 0x03C0:
            return 'p';
        case 0x03C3:
            return 's';
        case 0x03C4:
            return 't';
        case 0x2013:
        case 0x2014:
        case 0x2017:
            return '-';
        case 0x2018:
        case 0x2019:
        case 0x201A:
            return '\'';
        case 0x201C:
        case 0x201D:
        case 0x201E:
            return '"';
        case 0x2020:
            return '+';
        case 0x2022:
        case 0x2219:
            return '.';
        case 0x2026:
            return '.';
        case 0x2039:
            return '<';
        case 0x203A:
            return '>';
        case 0x20AC:
            return 'E';
        case 0x2122:
            return 'T';
        case 0x2248:
            return '~';
        case 0x2264:
            return '<';
        case 0x2265:
            return '>';
        case 0x2310:
            return '-';
        default:
            break;
    }
    // Box drawing: horizontal strokes, vertical strokes, everything else is a joint.
    if (u == 0x2500 || u == 0x2550) return '-';
    // The straight strokes must be tested before the range below, which contains them and would
    // turn them into '+'. Shades and blocks such as U+2591 lie above 0x257F, so they get 0 and end
    // up as '?'.
    if (u == 0x2502 || u == 0x2551) return '|';
    if (u >= 0x2500 && u <= 0x257F) return '+';
    return 0;
}

// Zero can mean absent because the bytes stored are 0x80 to 0xFF. ASCII characters have no entry
// either, so they must be dealt with before the lookup, as convertOne does.
struct Reverse {
    std::array<unsigned char, 65536> bytes{};  // Unicode BMP -> byte, 0 = absent
};

// The first call builds all three reverse tables, 64 KiB each, whichever one is asked for; later
// calls just pick one. In the 437 table, for instance, slot 0x00E9 holds 0x82.
const Reverse& reverseOf(const Upper& table) {
    static const Reverse r437 = [] {
        Reverse r;
        for (int i = 0; i < 128; ++i)
            r.bytes[kCp437[static_cast<std::size_t>(i)]] = static_cast<unsigned char>(0x80 + i);
        return r;
    }();
    static const Reverse r850 = [] {
        Reverse r;
        for (int i = 0; i < 128; ++i)
            r.bytes[kCp850[static_cast<std::size_t>(i)]] = static_cast<unsigned char>(0x80 + i);
        return r;
    }();
    static const Reverse r1252 = [] {
        Reverse r;
        for (int i = 0; i < 128; ++i)
            r.bytes[kCp1252[static_cast<std::size_t>(i)]] = static_cast<unsigned char>(0x80 + i);
        // The five undefined bytes all wrote to this slot, the last of them leaving 0x9D there.
        // Clearing it makes U+FFFD absent, as in the other two tables.
        r.bytes[0xFFFD] = 0;
        return r;
    }();
    if (&table == &kCp437) return r437;
    if (&table == &kCp850) return r850;
    return r1252;
}

// Tries the exact character first, then its look-alike, then '?', so the result is always a single
// byte. U+00C1 becomes 0xB5 in page 850, but 'A' in page 437, which lacks it.
char convertOne(char32_t u, const Upper& to) {
    if (u == 0xFFFD) return '?';
    if (u < 0x80) return static_cast<char>(u);
    const Reverse& rev = reverseOf(to);
    // The reverse table ends at U+FFFF, so a larger code point must not be used as an index; it
    // counts as absent.
    unsigned char b = u < 65536 ? rev.bytes[u] : 0;
    if (b != 0) return static_cast<char>(b);
    char32_t alt = nearest(u);
    if (alt != 0) {
        if (alt < 0x80) return static_cast<char>(alt);
        unsigned char b2 = rev.bytes[alt];
        if (b2 != 0) return static_cast<char>(b2);
    }
    return '?';
}

// Every byte's counterpart from one code page to another: a text converts byte for byte.
using ByteMap = std::array<char, 256>;

// Holds a map for each pair of pages, all nine filled on the first call. They are static, so a
// reference or pointer to one stays valid until the program ends, which TextEncoder relies on. The
// map from 1252 to itself is not the identity: its undefined bytes become '?', which is why the
// public functions copy the text for page 1252 instead of coming here.
const ByteMap& byteMap(const Upper& from, const Upper& to) {
    static const std::array<const Upper*, 3> kTables = {&kCp437, &kCp850, &kCp1252};
    static const std::array<ByteMap, 9> kMaps = [] {
        std::array<ByteMap, 9> maps{};
        for (std::size_t f = 0; f < kTables.size(); ++f)
            for (std::size_t t = 0; t < kTables.size(); ++t)
                for (int b = 0; b < 256; ++b)
                    maps[f * 3 + t][static_cast<std::size_t>(b)] =
                        b < 0x80 ? static_cast<char>(b)
                                 : convertOne(toUnicode(*kTables[f], static_cast<unsigned char>(b)),
                                              *kTables[t]);
        return maps;
    }();
    const auto indexOf = [](const Upper& table) {
        return static_cast<std::size_t>(&table == &kCp437 ? 0 : &table == &kCp850 ? 1 : 2);
    };
    // The index is source times three plus target, in the order of kTables: from 1252 (2) to 850
    // (1) is map 7. The filling loop above uses the same formula, so both must change together.
    return kMaps[indexOf(from) * 3 + indexOf(to)];
}

// Whether eight bytes are all ASCII, which every code page here keeps as they are: most texts
// are, and go eight bytes at a time.
bool asciiWord(const char* at, std::uint64_t& word) {
    // memcpy reads from any alignment, but the caller must make sure that eight bytes are there.
    // The word is filled even when the answer is false.
    std::memcpy(&word, at, 8);
    // The mask picks the top bit of each byte, so the order of the bytes in the word does not
    // matter.
    return (word & 0x8080808080808080ull) == 0;
}

// Writes exactly text.size() bytes to out, which the caller must have made large enough. A text of
// 20 bytes takes two rounds of eight, and the last loop converts the remaining four.
void convertInto(std::string_view text, const ByteMap& map, char* out) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (std::uint64_t word = 0; i + 8 <= n; i += 8) {
        if (asciiWord(text.data() + i, word)) {
            std::memcpy(out + i, &word, 8);
            continue;
        }
        // One byte above 0x7F sends its whole group through the map. The ASCII bytes beside it
        // come out unchanged, since each map keeps them.
        for (std::size_t k = i; k < i + 8; ++k) out[k] = map[static_cast<unsigned char>(text[k])];
    }
    for (; i < n; ++i) out[i] = map[static_cast<unsigned char>(text[i])];
}

// Which Windows-1252 bytes read back as themselves from a table's code page.
using ByteSet = std::array<bool, 256>;

// Call this for 437 or 850 only: any table other than kCp437 gets the answer for 850. The callers
// turn page 1252 away first.
const ByteSet& keptBytes(const Upper& to) {
    static const std::array<ByteSet, 2> kKept = [] {
        std::array<ByteSet, 2> kept{};
        const std::array<const Upper*, 2> tables = {&kCp437, &kCp850};
        for (std::size_t t = 0; t < tables.size(); ++t) {
            // Each byte is sent there and back through the maps used for real conversion, so the
            // answer agrees with what is written. For 437, 0xE9 goes to 0x82 and returns as 0xE9,
            // so it is kept; 0xC1 becomes 'A' and stays 'A', so it is not. Undefined 0x81 turns
            // into '?' and is not kept either.
            const ByteMap& there = byteMap(kCp1252, *tables[t]);
            const ByteMap& back = byteMap(*tables[t], kCp1252);
            for (std::size_t b = 0; b < 256; ++b)
                kept[t][b] = back[static_cast<unsigned char>(there[b])] == static_cast<char>(b);
        }
        return kept;
    }();
    return kKept[&to == &kCp437 ? 0 : 1];
}

std::string convert(std::string_view text, const Upper& from, const Upper& to) {
    std::string out(text.size(), '\0');
    convertInto(text, byteMap(from, to), out.data());
    return out;
}

}  // namespace

char32_t unicodeOf(unsigned char byte, int codePage) {
    const Upper* table = upperHalf(codePage);
    // An unsupported page gives U+FFFD even for ASCII bytes.
    return table == nullptr ? char32_t{0xFFFD} : toUnicode(*table, byte);
}

bool isSupportedCodePage(int codePage) {
    return upperHalf(codePage) != nullptr;
}

std::string fromWindows1252(std::string_view text, int codePage) {
    const Upper* to = upperHalf(codePage);
    // Page 1252 is copied and not mapped, so that its undefined bytes, such as 0x81, survive.
    if (to == nullptr || to == &kCp1252) return std::string(text);
    return convert(text, kCp1252, *to);
}

TextEncoder textEncoderFor(int codePage) {
    const Upper* to = upperHalf(codePage);
    if (to == nullptr || to == &kCp1252) return {};  // the bytes pass through both ways
    // Both pointers lead to static tables, so the encoder owns nothing and may be copied or kept
    // for as long as needed.
    return {&byteMap(kCp1252, *to), &keptBytes(*to)};
}

std::size_t fromWindows1252(std::string_view text, const TextEncoder& encoder,
                            std::span<std::uint8_t> out) {
    // The cut comes first, so neither branch can write past out: ten bytes of text for a span of
    // four convert the first four, and 4 is returned. The caller finds out about the cut by
    // comparing the result with the text's size.
    text = text.substr(0, std::min(text.size(), out.size()));
    if (encoder.map == nullptr)
        std::memcpy(out.data(), text.data(), text.size());
    else
        convertInto(text, *encoder.map, reinterpret_cast<char*>(out.data()));
    return text.size();
}

std::size_t fromWindows1252(std::string_view text, int codePage, std::span<std::uint8_t> out) {
    return fromWindows1252(text, textEncoderFor(codePage), out);
}

std::string toWindows1252(std::string_view text, int codePage) {
    const Upper* from = upperHalf(codePage);
    if (from == nullptr || from == &kCp1252) return std::string(text);
    return convert(text, *from, kCp1252);
}

bool keepsEveryCharacter(std::string_view text, int codePage) {
    return keepsEveryCharacter(text, textEncoderFor(codePage));
}

bool keepsEveryCharacter(std::string_view text, const TextEncoder& encoder) {
    // This covers page 1252 and unsupported pages alike, whose bytes are copied both ways.
    if (encoder.kept == nullptr) return true;
    const ByteSet& kept = *encoder.kept;
    const auto keeps = [&kept](char c) { return kept[static_cast<unsigned char>(c)]; };
    std::size_t i = 0;
    // Groups of pure ASCII are skipped without a lookup, because ASCII bytes are always kept. Only
    // a group with a high byte is checked byte by byte.
    for (std::uint64_t word = 0; i + 8 <= text.size(); i += 8)
        if (!asciiWord(text.data() + i, word) &&
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i),
                         text.begin() + static_cast<std::ptrdiff_t>(i + 8), keeps))
            return false;
    // Checks the up to seven bytes left over; an empty text gives true.
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), keeps);
}

std::string toUtf8(std::string_view text, int codePage) {
    const Upper* from = upperHalf(codePage == 0 ? 437 : codePage);
    if (from == nullptr) from = &kCp1252;
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const char32_t u = toUnicode(*from, byte);
        // Only the 1252 table can yield U+FFFD here. The byte's own value then stands in as the
        // code point, so 0x81 is written as U+0081 and can still be told from the other undefined
        // bytes.
        base::appendUtf8(out, u == 0xFFFD ? byte : u);
    }
    return out;
}

}  // namespace pdx
