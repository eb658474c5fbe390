// Text conversion between Windows-1252 and a table's code page (437, 850, 1252). A character
// the target lacks becomes its nearest look-alike (the letter without its accent), else '?'.
#pragma once

#include <string>
#include <string_view>

namespace pdx {

bool isSupportedCodePage(int codePage);
// Unsupported code pages pass the bytes through unchanged.
std::string fromWindows1252(std::string_view text, int codePage);
std::string toWindows1252(std::string_view text, int codePage);

}  // namespace pdx
