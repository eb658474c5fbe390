#include "tools/pdxtool/Cp1252.h"

#include "base/Utf8.h"
#include "paradox/CodePage.h"

namespace mig::pdxtool {

namespace {

char windows1252Byte(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (unsigned char b = 0x80; b < 0xA0; ++b) {
        const char32_t meant = pdx::unicodeOf(b, 1252);
        if (meant == c || (meant == 0xFFFD && c == b)) return static_cast<char>(b);
    }
    return '?';
}

}  // namespace

bool utf8ToCp1252(std::string_view utf8, std::string& out) {
    std::string result;
    result.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const base::Utf8Char c = base::decodeUtf8(utf8, i);
        if (c.length == 0) return false;
        result += windows1252Byte(c.code);
        i += c.length;
    }
    out = std::move(result);
    return true;
}

}  // namespace mig::pdxtool
