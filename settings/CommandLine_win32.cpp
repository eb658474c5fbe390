/*
 * Rereads the command line in UTF-16 and returns it as UTF-8, because argv on Windows comes in a
 * code page that may lack some of the characters typed.
 */
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <filesystem>

#include "paradox/PathText.h"
#include "settings/CommandLine.h"

namespace mig {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    SetConsoleOutputCP(CP_UTF8);
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    // A failed split, or one that disagrees with argv on the count, falls back to argv.
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(pdx::utf8OfPath(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return args;
}

}  // namespace mig
#endif
