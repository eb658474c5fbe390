// make-legacy-tables FOLDER [--block-size KIB] [--driver NAME] [--index TABLE:FIELD]...
//                    [--unkeyed] [--replace]
// Creates the empty legacy tables the jobs write (for demos, tests and benchmarks). Messages are
// in the user's language (English or Brazilian Portuguese).
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "base/ConsoleText.h"
#include "base/Message.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "tools/make-legacy-tables/LegacyTableFiles.h"

namespace {

int usageError(const std::string& why) {
    base::writeText(stderr,
                    "make-legacy-tables: " + why + "\n" + base::format(msg::MakeLegacyTablesUsage));
    return 2;
}

// The whole text as a number, or nothing ("2k", "", a number too large for an int).
std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    base::setLanguage(base::userLanguage());
    const std::vector<std::string> args = base::commandLineArguments(argc, argv);
    std::optional<std::string> folder;
    mig::LegacyTableOptions options;
    bool replace = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "-h" || arg == "--help") {
            base::writeText(stdout, base::format(msg::MakeLegacyTablesUsage));
            return 0;
        } else if (arg == "--block-size") {
            if (!hasValue) return usageError(base::format(msg::MakeLegacyTablesBlockSizeMissing));
            const std::optional<int> kib = wholeNumber(args[++i]);
            if (!kib || *kib < 1 || *kib > 32)
                return usageError(
                    base::format(msg::MakeLegacyTablesBlockSizeWrong, {{"value", args[i]}}));
            options.blockSizeKiB = *kib;
        } else if (arg == "--driver") {
            if (!hasValue) return usageError(base::format(msg::MakeLegacyTablesDriverMissing));
            options.driver = args[++i];
        } else if (arg == "--index") {
            const std::string value = hasValue ? args[++i] : "";
            const std::size_t colon = value.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == value.size())
                return usageError(
                    base::format(msg::MakeLegacyTablesIndexWrong, {{"value", value}}));
            options.indexes.emplace_back(value.substr(0, colon), value.substr(colon + 1));
        } else if (arg == "--unkeyed") {
            options.keyed = false;
        } else if (arg == "--replace") {
            replace = true;
        } else if (arg.starts_with("-")) {
            // A folder whose name starts with '-' is named as ./-name.
            return usageError(base::format(msg::MakeLegacyTablesUnknownOption, {{"option", arg}}));
        } else if (folder) {
            return usageError(base::format(msg::MakeLegacyTablesOneFolderOnly,
                                           {{"first", *folder}, {"second", arg}}));
        } else {
            folder = arg;
        }
    }
    if (!folder) return usageError(base::format(msg::MakeLegacyTablesNoFolder));
    try {
        mig::createLegacyTables(base::pathFromUtf8(*folder), options, replace);
    } catch (const std::exception& e) {
        base::writeText(stderr, "make-legacy-tables: " + std::string(e.what()) + "\n");
        return 1;
    }
    return 0;
}
