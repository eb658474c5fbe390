#include "run/ErrorReport.h"

#include <cstdint>

#include "base/Utf8.h"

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
    if (base::isUtf8(name)) {
        // A path in UTF-8 (every system but Windows, and Windows' wide names converted).
        for (std::size_t i = 0; i < name.size();) {
            const base::Utf8Char c = base::decodeUtf8(name, i);
            base::appendUtf8(title, i == 0 ? c.code : lowerInWindows1252(c.code));
            i += c.length;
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
