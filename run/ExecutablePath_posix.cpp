/*
 * Reads the /proc/self/exe link, or else resolves argv[0] against the current folder.
 */
#ifndef _WIN32
#include <system_error>

#include "run/ExecutablePath.h"

namespace mig {

std::filesystem::path executablePath(const char* argv0) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path;
    // The error_code overload returns an empty path on failure.
    return std::filesystem::absolute(argv0 ? argv0 : "", error);
}

}  // namespace mig
#endif
