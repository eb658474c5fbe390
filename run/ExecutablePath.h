// Where the running program's executable is; settings are looked up beside it.
#pragma once

#include <filesystem>

namespace mig {

// The executable's full path; falls back to the given argv[0] when the system cannot say.
std::filesystem::path executablePath(const char* argv0);

}  // namespace mig
