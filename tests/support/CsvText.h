// Small text helpers for tests that read pdxtool's output: CSV cells (RFC 4180) and the
// Windows-1252 to UTF-8 mapping.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mig::test {

// Every row's cells; throws std::runtime_error on an unclosed quote.
std::vector<std::vector<std::string>> parseCsv(std::string_view text);

// Its own table of Windows-1252, apart from the engine's, to hold pdxtool's output to.
std::string cp1252ToUtf8(std::string_view text);

}  // namespace mig::test
