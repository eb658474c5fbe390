#include "cli/Options.h"

#include "paradox/PathText.h"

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

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    CliOptions& o = parsed.options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--config" || arg == "--report") {
            if (++i >= args.size()) {
                parsed.error = arg + " needs a file name";
                return parsed;
            }
            (arg == "--config" ? o.config : o.report) = pdx::pathFromUtf8(args[i]);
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
