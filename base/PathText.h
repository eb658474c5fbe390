// Paths and text: inside the program every text is UTF-8, a path included. A std::filesystem
// path made from a plain std::string takes the bytes in the system's code page on Windows (and
// as they are elsewhere), so a UTF-8 folder name such as "São Paulo" goes through these two.
// pathFromUtf8 takes only well-formed UTF-8 on Windows (base::isUtf8; else std::filesystem
// throws a conversion error of its own).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace base {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8OfPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace base
