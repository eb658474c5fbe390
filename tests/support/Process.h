// Runs a program of the build (pdxtool and the like) and collects its exit status and output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mig::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not end normally
    std::string out;
    std::string err;
};

ProcessResult runProgram(const std::filesystem::path& program,
                         const std::vector<std::string>& args);

// The path of an executable built in this build tree, e.g. buildProgram("tools/pdxtool/pdxtool").
std::filesystem::path buildProgram(const std::string& relativePath);

}  // namespace mig::test
