// Windows access lists for the tests of a migracao.ini that others may or may not read.
#pragma once

#ifdef _WIN32
#include <filesystem>

namespace mig::test {

// Gives the file exactly these entries: its owner, the system, and maybe everyone (read). False
// when Windows refuses.
bool setFileAccess(const std::filesystem::path& file, bool everyoneMayRead);

}  // namespace mig::test
#endif
