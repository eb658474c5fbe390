// Loading the client library with LoadLibrary. The name is UTF-8 (a path may hold any
// character); the current folder is taken out of the search, so that a fbclient.dll left in
// whatever folder the program was started from is never loaded in place of the installed one.
#ifdef _WIN32

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/Messages.h"
#include "base/PathText.h"
#include "source/FirebirdLibrary.h"

namespace mig {

namespace {

std::string systemMessage(DWORD code) {
    wchar_t buf[512] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buf, 512, nullptr);
    std::string text = base::utf8OfPath(std::filesystem::path(std::wstring(buf, n)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty()
               ? base::format(msg::LibraryErrorNumber, {{"number", code}})
               : base::format(msg::LibraryErrorWithNumber, {{"reason", text}, {"number", code}});
}

}  // namespace

Utf8ClientTexts::Utf8ClientTexts() = default;
Utf8ClientTexts::~Utf8ClientTexts() = default;

void* openSharedLibrary(const std::string& name, std::string& error) {
    SetDllDirectoryW(L"");
    // No "insert a disk" or "cannot find" box: the reason comes back as text.
    DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    const std::wstring wide = base::pathFromUtf8(name).wstring();
    HMODULE lib = LoadLibraryW(wide.c_str());
    const DWORD code = lib ? 0 : GetLastError();
    SetThreadErrorMode(oldMode, nullptr);
    if (!lib) {
        // "The specified module could not be found" for a file that is there: a library it
        // needs (a runtime DLL of the Firebird installation) is missing, and the system does not
        // say which.
        std::error_code ec;
        const std::filesystem::path found =
            code == ERROR_MOD_NOT_FOUND ? sharedLibraryFile(name) : std::filesystem::path();
        error = !found.empty() && std::filesystem::is_regular_file(found, ec)
                    ? base::format(msg::LibraryNeedsMissingLibrary,
                                   {{"file", base::utf8OfPath(found)}, {"number", code}})
                    : systemMessage(code);
    }
    return reinterpret_cast<void*>(lib);
}

void* sharedLibrarySymbol(void* library, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

// LoadLibraryW's search with the current folder taken out: the program's folder, the system
// folder, the Windows folder, then PATH.
std::filesystem::path sharedLibraryFile(const std::string& name) {
    std::filesystem::path file = base::pathFromUtf8(name);
    if (name.find_first_of("\\/:") != std::string::npos) return file;
    if (!file.has_extension()) file += ".dll";
    std::vector<std::filesystem::path> folders;
    wchar_t buffer[MAX_PATH * 4];
    if (const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4); n > 0)
        folders.push_back(std::filesystem::path(std::wstring(buffer, n)).parent_path());
    if (const UINT n = GetSystemDirectoryW(buffer, MAX_PATH * 4); n > 0)
        folders.emplace_back(std::wstring(buffer, n));
    if (const UINT n = GetWindowsDirectoryW(buffer, MAX_PATH * 4); n > 0)
        folders.emplace_back(std::wstring(buffer, n));
    if (const wchar_t* path = _wgetenv(L"PATH"); path != nullptr) {  // NOLINT: read at a failure
        std::wstring entries = path;
        for (std::size_t start = 0; start <= entries.size();) {
            std::size_t end = entries.find(L';', start);
            if (end == std::wstring::npos) end = entries.size();
            if (end > start) folders.emplace_back(entries.substr(start, end - start));
            start = end + 1;
        }
    }
    for (const std::filesystem::path& folder : folders) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(folder / file, ec)) return folder / file;
    }
    return {};
}

std::filesystem::path loadedLibraryFile(void* library) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(library), buffer, MAX_PATH * 4);
    return n > 0 ? std::filesystem::path(std::wstring(buffer, n)) : std::filesystem::path();
}

}  // namespace mig

#endif
