// Loading the client library with LoadLibrary.
#ifdef _WIN32

#include <windows.h>

#include "source/FirebirdLibrary.h"

namespace mig {

void* openSharedLibrary(const std::string& name, std::string& error) {
    HMODULE lib = LoadLibraryA(name.c_str());
    if (!lib) {
        char buf[512] = {};
        const DWORD code = GetLastError();
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       buf, sizeof buf, nullptr);
        error = buf[0] ? buf : "error " + std::to_string(code);
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r')) error.pop_back();
    }
    return reinterpret_cast<void*>(lib);
}

void* sharedLibrarySymbol(void* library, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace mig

#endif
