// make-legacy-tables FOLDER [--block-size KIB] [--driver NAME] [--unkeyed] [--replace]
// Creates the empty legacy tables the jobs write (for demos, tests and benchmarks).
#include <cstdio>
#include <exception>
#include <string>

#include <vector>

#include "paradox/PathText.h"
#include "settings/CommandLine.h"
#include "tools/make-legacy-tables/LegacyTableFiles.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args = mig::commandLineArguments(argc, argv);
    if (argc < 2) {
        std::fputs(
            "usage: make-legacy-tables FOLDER [--block-size KIB] [--driver NAME] [--unkeyed] "
            "[--replace]\n",
            stderr);
        return 2;
    }
    mig::LegacyTableOptions options;
    bool replace = false;
    for (int i = 2; i < argc; ++i) {
        const std::string& arg = args[static_cast<std::size_t>(i)];
        if (arg == "--block-size" && i + 1 < argc) {
            options.blockSizeKiB = std::stoi(args[static_cast<std::size_t>(++i)]);
        } else if (arg == "--driver" && i + 1 < argc) {
            options.driver = args[static_cast<std::size_t>(++i)];
        } else if (arg == "--unkeyed") {
            options.keyed = false;
        } else if (arg == "--replace") {
            replace = true;
        } else {
            std::fprintf(stderr, "make-legacy-tables: unknown option '%s'\n", arg.c_str());
            return 2;
        }
    }
    try {
        mig::createLegacyTables(pdx::pathFromUtf8(args[1]), options, replace);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-legacy-tables: %s\n", e.what());
        return 1;
    }
    return 0;
}
