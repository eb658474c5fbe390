// Text between the UTF-8 of pdxtool's CSV and the Windows-1252 the engine reads and writes.
#pragma once

#include <string>
#include <string_view>

namespace mig::pdxtool {

std::string cp1252ToUtf8(std::string_view text);

// A character Windows-1252 does not have becomes '?'. Returns false (and leaves out unchanged)
// when the input is not valid UTF-8.
bool utf8ToCp1252(std::string_view utf8, std::string& out);

}  // namespace mig::pdxtool
