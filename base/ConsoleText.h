// Writing the program's UTF-8 texts to its standard streams so that a Windows console shows
// them as they are. A console there gets the text whole, as UTF-16: the C runtime would hand it
// over byte by byte (the accents of a character cut in two) or read it in its own locale's code
// page (Wine's msvcrt does: "cÃ³pias"). A file or a pipe gets the bytes unchanged.
#pragma once

#include <cstdio>
#include <string_view>

namespace base {

void writeText(std::FILE* stream, std::string_view utf8);

}  // namespace base
