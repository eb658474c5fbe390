#include "run/ErrorReport.h"

#include <cstdint>

namespace mig {

std::string errorReportText(std::string_view message) {
    std::string text(message);
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
        text += '.';
    return text;
}

namespace {

// The lower-case letter of a character of the Windows ANSI code page (1252), by its Unicode
// code point: A-Z, the accented capitals À-Þ (but not ×), Š, Œ, Ž and Ÿ. Any other character
// stays as it is.
char32_t lowerInWindows1252(char32_t c) {
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
    switch (c) {
        case 0x160:  // Š
        case 0x152:  // Œ
        case 0x17D:  // Ž
            return c + 1;
        case 0x178:  // Ÿ
            return 0xFF;
        default:
            return c;
    }
}

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the bytes there are
// not one well-formed sequence.
std::size_t decodeUtf8(std::string_view text, std::size_t i, char32_t& out) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        c = (c << 6) | (byte(i + k) & 0x3Fu);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    out = c;
    return length;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool isUtf8(std::string_view text) {
    char32_t c = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = decodeUtf8(text, i, c);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// The same for a byte of the code page itself: Š, Œ, Ž are 0x8A, 0x8C, 0x8E (small 0x9A, 0x9C,
// 0x9E) and Ÿ is 0x9F (small 0xFF).
std::uint8_t lowerWindows1252Byte(std::uint8_t b) {
    switch (b) {
        case 0x8A:
        case 0x8C:
        case 0x8E:
            return static_cast<std::uint8_t>(b + 0x10);
        case 0x9F:
            return 0xFF;
        default:
            return static_cast<std::uint8_t>(lowerInWindows1252(b));
    }
}

}  // namespace

std::string applicationTitle(std::string_view executablePath) {
    const auto slash = executablePath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string title;
    title.reserve(name.size());
    if (isUtf8(name)) {
        // A path in UTF-8 (every system but Windows, and Windows' wide names converted).
        char32_t c = 0;
        for (std::size_t i = 0; i < name.size();) {
            const std::size_t n = decodeUtf8(name, i, c);
            appendUtf8(title, i == 0 ? c : lowerInWindows1252(c));
            i += n;
        }
        return title;
    }
    // A path in the ANSI code page itself.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(name[i]);
        title += static_cast<char>(i == 0 ? b : lowerWindows1252Byte(b));
    }
    return title;
}

}  // namespace mig
