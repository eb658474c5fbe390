#include "cli/Options.h"

namespace mig {

namespace {

const Job* jobNamed(const std::string& name) {
    for (const Job* job : jobList())
        if (name == job->cliName) return job;
    return nullptr;
}

}  // namespace

std::string usageText() {
    std::string jobs;
    for (const Job* job : jobList()) jobs += std::string(jobs.empty() ? "" : " ") + job->cliName;
    return "usage: migracao-cli [--config FILE] [--check | --keep-going] [--report FILE] JOB...\n"
           "jobs: " +
           jobs +
           ", or all\n"
           "  --check        run the jobs on copies of the tables and report every row that\n"
           "                 would fail; the legacy tables do not change\n"
           "  --keep-going   report a failing row, skip it and go on with the next\n"
           "  --report FILE  write every finding to FILE (CSV, UTF-8)\n";
}

ParsedOptions parseOptions(int argc, char** argv) {
    ParsedOptions parsed;
    CliOptions& o = parsed.options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" || arg == "--report") {
            if (++i >= argc) {
                parsed.error = arg + " needs a file name";
                return parsed;
            }
            (arg == "--config" ? o.config : o.report) = std::filesystem::path(argv[i]);
        } else if (arg == "--check") {
            o.check = true;
        } else if (arg == "--keep-going") {
            o.keepGoing = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "all") {
            for (const Job* job : jobList()) o.jobs.push_back(job);
        } else if (const Job* job = jobNamed(arg)) {
            o.jobs.push_back(job);
        } else if (!arg.empty() && arg[0] == '-') {
            parsed.error = "unknown option '" + arg + "'";
            return parsed;
        } else {
            parsed.error = "unknown job '" + arg + "'";
            return parsed;
        }
    }
    if (o.jobs.empty() && !o.help) parsed.error = "no job given";
    return parsed;
}

}  // namespace mig
