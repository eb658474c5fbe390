/*
 * Runs a program through the system shell and returns its exit code and both output streams. Each
 * part of the command is quoted for the platform, the streams go to separate files in a scratch
 * folder, and the files are read back once the program has ended.
 */
#include "tests/support/Process.h"

#include <cstdlib>

#include "base/PathText.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace mig::test {

// Platform parts (Process_posix.cpp, Process_win32.cpp).
std::string shellQuote(const std::string& arg);
int exitCodeOf(int systemResult);
const char* executableSuffix();

ProcessResult runProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& args) {
    TempDir scratch("migracao-run");
    const auto out = scratch / "out.txt";
    const auto err = scratch / "err.txt";
    std::string command = shellQuote(program.string());
    for (const auto& arg : args) command += " " + shellQuote(arg);
    command += " >" + shellQuote(out.string()) + " 2>" + shellQuote(err.string());
#ifdef _WIN32
    command = "\"" + command + "\"";  // cmd.exe strips one pair of outer quotes
#endif
    ProcessResult result;
#ifdef _WIN32
    // Through the wide call: the arguments may name folders outside the code page.
    result.exitCode = exitCodeOf(_wsystem(base::pathFromUtf8(command).c_str()));
#else
    result.exitCode = exitCodeOf(std::system(command.c_str()));
#endif
    // Read before scratch goes out of scope and takes the files with it. A file that was never
    // made leaves its text empty.
    if (std::filesystem::exists(out)) result.out = readFileBytes(out);
    if (std::filesystem::exists(err)) result.err = readFileBytes(err);
    return result;
}

std::filesystem::path buildProgram(const std::string& relativePath) {
    // The suffix is joined to the text first, because the path operator would make it a component
    // of its own.
    return std::filesystem::path(MIGRACAO_BINARY_DIR) / (relativePath + executableSuffix());
}

}  // namespace mig::test
