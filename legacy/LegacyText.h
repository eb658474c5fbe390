// Texts for messages and reports: the program's Windows-1252 values as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace mig {

std::string windows1252ToUtf8(std::string_view text);

}  // namespace mig
