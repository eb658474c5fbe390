// migracao-cli: the conversion jobs without a window.
//   migracao-cli [--config FILE] [--check | --keep-going] [--report FILE] JOB...
//   (grupos vendedor clientes fornecedores tipo produtos atualiza, or all in button order)
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/CheckReport.h"
#include "cli/Options.h"
#include "cli/ProgressBar.h"
#include "cli/Terminal.h"
#include "paradox/PathText.h"
#include "run/ErrorReport.h"
#include "run/ExecutablePath.h"
#include "run/Session.h"
#include "run/TableCopies.h"
#include "settings/CommandLine.h"

namespace {

// Where a failed job stopped and what the tables keep of it.
void printFailedJob(const char* job, const mig::Findings& findings) {
    const mig::RunSummary& outcome = findings.outcome();
    if (findings.endedAt().empty())
        std::printf("%s: failed before its first source row; nothing was written\n", job);
    else if (outcome.rowsSkipped > 0)
        std::printf("%s: failed at %s; %ld records kept, %ld rows skipped\n", job,
                    findings.endedAt().c_str(), outcome.recordsWritten, outcome.rowsSkipped);
    else
        std::printf("%s: failed at %s; %ld records kept\n", job, findings.endedAt().c_str(),
                    outcome.recordsWritten);
}

}  // namespace

int main(int argc, char** argv) {
    const mig::ParsedOptions parsed = mig::parseOptions(mig::commandLineArguments(argc, argv));
    if (parsed.options.help) {
        std::fputs(mig::usageText().c_str(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "migracao-cli: %s\n%s", parsed.error.c_str(),
                     mig::usageText().c_str());
        return 2;
    }
    // Copies of the tables that an earlier check stopped by force left behind hold the
    // operator's data: they go as soon as the program runs again.
    mig::TableCopies::removeStale();
    const mig::CliOptions& options = parsed.options;
    const std::optional<std::filesystem::path>& config = options.config;
    const std::vector<const mig::Job*>& jobs = options.jobs;

    const auto exe = mig::executablePath(argc > 0 ? argv[0] : nullptr);
    if (options.check) return mig::runCheck(options, exe.parent_path());
    // What the run finds goes to the report file, skipped rows to the terminal without one.
    std::optional<mig::ReportSinks> sinks;
    try {
        sinks.emplace(options.report, stderr, "skipped");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erro: %s\n", e.what());
        return 2;
    }
    mig::Findings findings(options.keepGoing, &*sinks);
    std::optional<mig::Session> session;
    try {
        mig::Settings settings = mig::Settings::load(config, exe.parent_path());
        for (const std::string& warning : settings.warnings)
            std::fprintf(stderr, "migracao-cli: %s\n", warning.c_str());
        session.emplace(std::move(settings));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erro: %s\n", e.what());
        return 1;
    }

    // As the window does when shown: a failed connection is reported, and each job retries it.
    try {
        session->connect();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erro: %s\n", e.what());
    }

    const bool terminal = mig::stderrIsTerminal();
    bool allOk = true;
    long skipped = 0;
    for (const mig::Job* job : jobs) {
        mig::ProgressBar bar(job->cliName, terminal);
        mig::NoPump pump;
        findings.startJob(job->cliName);
        const auto start = std::chrono::steady_clock::now();
        try {
            const mig::RunSummary summary = session->runJob(job->id, bar, pump, &findings);
            bar.finish();
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            const std::string skippedText =
                summary.rowsSkipped > 0
                    ? ", " + std::to_string(summary.rowsSkipped) + " rows skipped"
                    : "";
            skipped += summary.rowsSkipped;
            std::printf("%s: %ld rows read, %ld records written%s, %.2f s\n", job->cliName,
                        summary.rowsRead, summary.recordsWritten, skippedText.c_str(),
                        seconds.count());
        } catch (const std::exception& e) {
            bar.finish();
            findings.jobFailed(e);
            allOk = false;
            printFailedJob(job->cliName, findings);
            std::fprintf(stderr, "%s: %s\n", job->cliName, mig::errorReportText(e.what()).c_str());
        }
        std::fflush(stdout);
    }
    try {
        sinks->close();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Erro: %s\n", e.what());
        allOk = false;
    }
    mig::printSummary(findings, stdout, options.report.has_value(), mig::RowsCounted::Skipped);
    // 3: every job ran to its end, but rows were skipped.
    return !allOk ? 1 : skipped > 0 ? 3 : 0;
}
