// migracao-cli's command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "run/Session.h"

namespace mig {

struct CliOptions {
    std::optional<std::filesystem::path> config;
    std::vector<const Job*> jobs;
    bool check = false;                           // run on copies of the tables: nothing changes
    bool keepGoing = false;                       // a failing row is reported and skipped
    std::optional<std::filesystem::path> report;  // CSV of every finding
    // The same findings for a spreadsheet: UTF-8 with a byte order mark, ';' between cells,
    // cells that would read as formulas made plain text.
    std::optional<std::filesystem::path> reportExcel;
    bool help = false;
};

// The options, or the message that says what is wrong with the command line.
struct ParsedOptions {
    CliOptions options;
    std::string error;  // empty when the command line is good
};
// args: the command line as UTF-8, the program first.
ParsedOptions parseOptions(const std::vector<std::string>& args);

// The usage text, with the job list's names.
std::string usageText();

}  // namespace mig
