#ifndef _WIN32
#include "base/CommandLine.h"

namespace base {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace base
#endif
