// Loading the client library with LoadLibrary. The name is UTF-8 (a path may hold any
// character); the current folder is taken out of the search, so that a fbclient.dll left in
// whatever folder the program was started from is never loaded in place of the installed one.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>

#include "paradox/PathText.h"
#include "source/FirebirdLibrary.h"

namespace mig {

namespace {

std::string systemMessage(DWORD code) {
    wchar_t buf[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buf, 512, nullptr);
    std::string text = pdx::utf8OfPath(std::filesystem::path(std::wstring(buf, n)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code)
                        : text + " (error " + std::to_string(code) + ")";
}

}  // namespace

void* openSharedLibrary(const std::string& name, std::string& error) {
    SetDllDirectoryW(L"");
    // No "insert a disk" or "cannot find" box: the reason comes back as text.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    const std::wstring wide = pdx::pathFromUtf8(name).wstring();
    HMODULE lib = LoadLibraryW(wide.c_str());
    const DWORD code = lib ? 0 : GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (!lib) error = systemMessage(code);
    return reinterpret_cast<void*>(lib);
}

void* sharedLibrarySymbol(void* library, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

}  // namespace mig

#endif
