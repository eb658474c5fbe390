// What migracao-cli reports of its findings: the CSV report file, the skipped rows as they
// happen, the summary at the end; and the check, which runs the jobs on copies of the tables.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "run/Findings.h"

namespace mig {

// Every finding to the report file (when there is one) and each skipped row to the terminal
// (when there is no report file to find them in).
class ReportSinks : public FindingSink {
  public:
    // Throws DataError naming a file that cannot be written.
    // Opens (replaces) the report files given and writes their headers: the CSV for programs
    // and the one for Excel. checking: a row found failing is told as one that would fail, not
    // as one skipped.
    ReportSinks(const CliOptions& options, std::FILE* terminal, bool checking);
    void add(const Finding& finding) override;
    // Puts the report on the disk; throws DataError when it could not be written whole.
    void close();

  private:
    struct Report {
        std::filesystem::path path;
        std::ofstream file;
        bool excel;
    };
    std::vector<Report> reports_;
    std::FILE* terminal_;
    bool checking_;
};

// One CSV line (no line break) in UTF-8: job,source_row,source_key,table,field,kind,detail.
std::string csvLine(const Finding& finding);
// The same cells for Excel set to Portuguese (Brazil): ';' between them, the source key (and any
// cell of digits Excel would turn into a number) as ="text", which Excel shows as that text, and
// a cell that starts as a formula would ('=', '+', '-', '@', a tab or a carriage return) after a
// "'", which Excel takes as plain text (base::excelCell).
std::string excelLine(const Finding& finding);

// Which failing rows the summary counts: a run's skipped rows (the row that stopped a job was
// not skipped: the job's own line tells of it), or every row a check found failing.
enum class RowsCounted { Skipped, WouldFail };

// The short readable summary: counts by kind, the first failing rows (listFailures), what the
// layouts lose per field with the first few examples. Nothing when there is nothing to say.
void printSummary(const Findings& findings, std::FILE* out, bool listFailures, RowsCounted counted);

// Seconds with two decimals, as the summaries give them ("1.25").
std::string secondsText(double seconds);

// migracao-cli --check: 0 when no row would fail, 1 when some would, 2 when the check could not
// run.
int runCheck(const CliOptions& options, const std::filesystem::path& executableDir);

}  // namespace mig
