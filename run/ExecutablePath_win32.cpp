/*
 * Asks Windows for the running module's path, or else makes argv[0] absolute.
 */
#ifdef _WIN32
#include <windows.h>

#include <system_error>

#include "run/ExecutablePath.h"

namespace mig {

std::filesystem::path executablePath(const char* argv0) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(std::size(buffer)));
    // Zero is a failure; n equal to the buffer's 1040 characters means a cut path.
    if (n > 0 && n < std::size(buffer)) return std::filesystem::path(buffer);
    std::error_code error;
    return std::filesystem::absolute(argv0 ? argv0 : "", error);
}

}  // namespace mig
#endif
