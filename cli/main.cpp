// migracao-cli: the conversion jobs without a window.
//   migracao-cli [--config FILE] [--check | --keep-going] [--report FILE] [--report-excel FILE]
//                JOB...
//   (grupos vendedor clientes fornecedores tipo produtos atualiza, or all in button order)
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "base/CommandLine.h"
#include "base/ConsoleText.h"
#include "base/Messages.h"
#include "cli/CheckReport.h"
#include "cli/Options.h"
#include "cli/ProgressBar.h"
#include "cli/Terminal.h"
#include "run/ErrorReport.h"
#include "run/ExecutablePath.h"
#include "run/ProgramLanguage.h"
#include "run/Session.h"
#include "run/TableCopies.h"

namespace {

// Where a failed job stopped and what the tables keep of it.
void printFailedJob(const char* job, const mig::Findings& findings) {
    const mig::RunSummary& outcome = findings.outcome();
    std::string text;
    const mig::RowPlace& ended = findings.endedAt();
    if (ended.row == 0)
        text = base::format(msg::CliJobFailedBeforeFirstRow, {{"job", job}});
    else if (outcome.rowsSkipped > 0)
        text = base::format(msg::CliJobFailedAtWithSkips, {{"job", job},
                                                           {"position", mig::rowPlaceText(ended)},
                                                           {"kept", outcome.recordsWritten},
                                                           {"skipped", outcome.rowsSkipped}});
    else
        text = base::format(msg::CliJobFailedAt, {{"job", job},
                                                  {"position", mig::rowPlaceText(ended)},
                                                  {"kept", outcome.recordsWritten}});
    base::writeText(stdout, text + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    mig::startInUserLanguage();
    const mig::ParsedOptions parsed = mig::parseOptions(base::commandLineArguments(argc, argv));
    if (parsed.options.help) {
        base::writeText(stdout, mig::usageText());
        return 0;
    }
    if (!parsed.error.empty()) {
        base::writeText(stderr, "migracao-cli: " + parsed.error + "\n" + mig::usageText());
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
        sinks.emplace(options, stderr, false);
    } catch (const std::exception& e) {
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
        return 2;
    }
    mig::Findings findings(options.keepGoing, &*sinks);
    std::optional<mig::Session> session;
    try {
        mig::Settings settings = mig::loadSettingsAndLanguage(config, exe.parent_path());
        for (const std::string& warning : settings.warnings)
            base::writeText(stderr, "migracao-cli: " + warning + "\n");
        session.emplace(std::move(settings));
    } catch (const std::exception& e) {
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
        return 1;
    }

    // As the window does when shown: a failed connection is reported, and each job retries it.
    try {
        session->connect();
    } catch (const std::exception& e) {
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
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
            skipped += summary.rowsSkipped;
            const std::string seconds = mig::secondsText(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            const std::string text =
                summary.rowsSkipped > 0
                    ? base::format(msg::CliJobDoneWithSkips, {{"job", job->cliName},
                                                              {"read", summary.rowsRead},
                                                              {"written", summary.recordsWritten},
                                                              {"skipped", summary.rowsSkipped},
                                                              {"seconds", seconds}})
                    : base::format(msg::CliJobDone, {{"job", job->cliName},
                                                     {"read", summary.rowsRead},
                                                     {"written", summary.recordsWritten},
                                                     {"seconds", seconds}});
            base::writeText(stdout, text + "\n");
        } catch (const std::exception& e) {
            bar.finish();
            findings.jobFailed(e);
            allOk = false;
            printFailedJob(job->cliName, findings);
            base::writeText(
                stderr, std::string(job->cliName) + ": " + mig::errorReportText(e.what()) + "\n");
        }
        std::fflush(stdout);
    }
    try {
        sinks->close();
    } catch (const std::exception& e) {
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
        allOk = false;
    }
    mig::printSummary(findings, stdout, options.report || options.reportExcel,
                      mig::RowsCounted::Skipped);
    // 3: every job ran to its end, but rows were skipped.
    return !allOk ? 1 : skipped > 0 ? 3 : 0;
}
