#include "cli/Options.h"

#include <system_error>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "base/PathText.h"

namespace mig {

namespace {

const Job* jobNamed(const std::string& name) {
    for (const Job* job : jobList())
        if (name == job->cliName) return job;
    return nullptr;
}

// One file named twice: the same path once made absolute and normal, or one file already there
// under two names (a link, another spelling of the folder).
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code errorA, errorB, error;
    const std::filesystem::path x = std::filesystem::weakly_canonical(a, errorA);
    const std::filesystem::path y = std::filesystem::weakly_canonical(b, errorB);
    if (!errorA && !errorB) {
#ifdef _WIN32
        // Windows file names do not tell case apart.
        if (base::asciiUppered(base::utf8OfPath(x)) == base::asciiUppered(base::utf8OfPath(y)))
            return true;
#else
        if (x == y) return true;
#endif
    }
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

std::string usageText() {
    std::string jobs;
    for (const Job* job : jobList()) jobs += std::string(jobs.empty() ? "" : " ") + job->cliName;
    return base::format(msg::CliUsage, {{"jobs", jobs}});
}

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions parsed;
    CliOptions& o = parsed.options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--config" || arg == "--report" || arg == "--report-excel") {
            if (++i >= args.size()) {
                parsed.error = base::format(msg::CliOptionNeedsFile, {{"option", arg}});
                return parsed;
            }
            (arg == "--config"   ? o.config
             : arg == "--report" ? o.report
                                 : o.reportExcel) = base::pathFromUtf8(args[i]);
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
            parsed.error = base::format(msg::CliUnknownOption, {{"option", arg}});
            return parsed;
        } else {
            parsed.error = base::format(msg::CliUnknownJob, {{"job", arg}});
            return parsed;
        }
    }
    if (o.report && o.reportExcel && sameFile(*o.report, *o.reportExcel)) {
        parsed.error =
            base::format(msg::CliSameReportFile, {{"file", base::utf8OfPath(*o.reportExcel)}});
        return parsed;
    }
    if (o.jobs.empty() && !o.help) parsed.error = base::format(msg::CliNoJob);
    return parsed;
}

}  // namespace mig
