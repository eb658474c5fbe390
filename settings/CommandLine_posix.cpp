/*
 * Copies argv as it stands, argv[0] included, where the platform is not Windows.
 */
#ifndef _WIN32
#include "settings/CommandLine.h"

namespace mig {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace mig
#endif
