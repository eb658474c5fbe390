#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>

#include "base/CommandLine.h"
#include "base/PathText.h"

namespace base {

namespace {

// The console's output code page as the program found it; 0 while it has not been changed.
UINT foundOutputCodePage = 0;

void putConsoleBack() {
    if (foundOutputCodePage != 0) SetConsoleOutputCP(foundOutputCodePage);
}

// Ctrl+C, Ctrl+Break, the console closed: the code page goes back, then the default handling
// ends the program as before.
BOOL WINAPI putConsoleBackOnBreak(DWORD) {
    putConsoleBack();
    return FALSE;
}

// The program's messages are UTF-8: the console shows them as they are while the program runs.
// The console is the operator's (cmd.exe's, shared by the programs started in it), so its code
// page goes back when the program ends.
void useUtf8Console() {
    static bool done = false;
    if (done) return;
    done = true;
    const UINT found = GetConsoleOutputCP();
    if (found == 0 || found == CP_UTF8) return;  // no console, or UTF-8 already
    if (!SetConsoleOutputCP(CP_UTF8)) return;
    foundOutputCodePage = found;
    std::atexit(&putConsoleBack);
    SetConsoleCtrlHandler(&putConsoleBackOnBreak, TRUE);
}

}  // namespace

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    useUtf8Console();
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr || count != argc) {
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(utf8OfPath(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return args;
}

}  // namespace base
#endif
