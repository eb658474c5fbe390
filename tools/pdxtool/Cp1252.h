// Text from the UTF-8 of pdxtool's CSV to the Windows-1252 the engine reads and writes (the way
// back is pdx::toUtf8 with code page 1252).
#pragma once

#include <string>
#include <string_view>

namespace mig::pdxtool {

// A character Windows-1252 does not have becomes '?'; the C1 controls U+0081, U+008D, U+008F,
// U+0090 and U+009D become the five bytes Windows-1252 leaves undefined, as pdx::toUtf8 reads
// them, so that every byte survives a round trip. Returns false (and leaves out unchanged) when
// the input is not well-formed UTF-8.
bool utf8ToCp1252(std::string_view utf8, std::string& out);

}  // namespace mig::pdxtool
