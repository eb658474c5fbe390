// migracao-cli: the conversion jobs without a window.
//   migracao-cli [--config FILE] JOB...   (the job list's names, or all in button order)
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/ProgressBar.h"
#include "cli/Terminal.h"
#include "paradox/PathText.h"
#include "run/ErrorReport.h"
#include "run/ExecutablePath.h"
#include "run/Session.h"
#include "settings/CommandLine.h"

namespace {

int usage() {
    std::string jobs;
    for (const mig::Job* job : mig::jobList())
        jobs += std::string(jobs.empty() ? "" : " ") + job->cliName;
    std::fprintf(stderr, "usage: migracao-cli [--config FILE] JOB...\njobs: %s, or all\n",
                 jobs.c_str());
    return 2;
}

const mig::Job* jobNamed(const std::string& name) {
    for (const mig::Job* job : mig::jobList())
        if (name == job->cliName) return job;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = mig::commandLineArguments(argc, argv);
    std::optional<std::filesystem::path> config;
    std::vector<const mig::Job*> jobs;
    for (int i = 1; i < argc; ++i) {
        const std::string& arg = args[static_cast<std::size_t>(i)];
        if (arg == "--config") {
            if (++i >= argc) return usage();
            config = pdx::pathFromUtf8(args[static_cast<std::size_t>(i)]);
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (arg == "all") {
            for (const mig::Job* job : mig::jobList()) jobs.push_back(job);
        } else if (const mig::Job* job = jobNamed(arg)) {
            jobs.push_back(job);
        } else {
            std::fprintf(stderr, "migracao-cli: unknown job '%s'\n", arg.c_str());
            return usage();
        }
    }
    if (jobs.empty()) return usage();

    const auto exe = mig::executablePath(argc > 0 ? argv[0] : nullptr);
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
    for (const mig::Job* job : jobs) {
        mig::ProgressBar bar(job->cliName, terminal);
        mig::NoPump pump;
        const auto start = std::chrono::steady_clock::now();
        try {
            const mig::RunSummary summary = session->runJob(job->id, bar, pump);
            bar.finish();
            const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
            std::printf("%s: %ld rows read, %ld records written, %.2f s\n", job->cliName,
                        summary.rowsRead, summary.recordsWritten, seconds.count());
        } catch (const std::exception& e) {
            bar.finish();
            allOk = false;
            std::printf("%s: failed\n", job->cliName);
            std::fprintf(stderr, "%s: %s\n", job->cliName, mig::errorReportText(e.what()).c_str());
        }
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
