#include "cli/CheckReport.h"

#include <chrono>
#include <exception>
#include <map>
#include <vector>

#include "base/ConsoleText.h"
#include "base/Csv.h"
#include "base/Messages.h"
#include "cli/Interruption.h"
#include "cli/ProgressBar.h"
#include "cli/Terminal.h"
#include "run/ClaimedFolder.h"
#include "run/ErrorReport.h"
#include "run/ProgramLanguage.h"
#include "run/TableCopies.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// "source row 57, client 42", or "" before the first row.
std::string rowText(const Finding& f) {
    return f.sourceRow > 0 ? rowPlaceText(f.place()) : std::string();
}

// "source row 57, client 42: " or "" before the first row.
std::string rowPrefix(const Finding& f) {
    return f.sourceRow > 0 ? rowText(f) + ": " : std::string();
}

// "3 key violations" in the operator's language, for a summary.
std::string kindCount(FindingKind kind, long count) {
    const bool one = count == 1;
    const base::MessageText* text = nullptr;
    switch (kind) {
        case FindingKind::KeyViolation:
            text = one ? &msg::SummaryKeyViolationsOne : &msg::SummaryKeyViolationsMany;
            break;
        case FindingKind::UnplaceableKey:
            text = one ? &msg::SummaryUnplaceableKeysOne : &msg::SummaryUnplaceableKeysMany;
            break;
        case FindingKind::BadNumber:
            text = one ? &msg::SummaryBadNumbersOne : &msg::SummaryBadNumbersMany;
            break;
        default:
            text = one ? &msg::SummaryOtherErrorsOne : &msg::SummaryOtherErrorsMany;
            break;
    }
    return base::format(*text, {{"count", count}});
}

}  // namespace

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

std::string csvLine(const Finding& f) {
    return base::csvCell(f.job) + "," + (f.sourceRow > 0 ? std::to_string(f.sourceRow) : "") + "," +
           base::csvCell(f.sourceKey) + "," + base::csvCell(f.table) + "," +
           base::csvCell(f.field) + "," + findingKindName(f.kind) + "," + base::csvCell(f.detail);
}

std::string excelLine(const Finding& f) {
    const auto cell = [](std::string_view text) { return base::excelCell(text, ';'); };
    return cell(f.job) + ";" + (f.sourceRow > 0 ? std::to_string(f.sourceRow) : "") + ";" +
           base::excelCell(f.sourceKey, ';', true) + ";" + cell(f.table) + ";" + cell(f.field) +
           ";" + findingKindName(f.kind) + ";" + cell(f.detail);
}

ReportSinks::ReportSinks(const CliOptions& options, std::FILE* terminal, bool checking)
    : terminal_(terminal), checking_(checking) {
    for (const auto& [path, excel] :
         {std::pair{options.report, false}, std::pair{options.reportExcel, true}}) {
        if (!path) continue;
        Report& report = reports_.emplace_back(Report{*path, std::ofstream(), excel});
        report.file.open(*path, std::ios::binary | std::ios::trunc);
        if (!report.file)
            throw DataError(base::format(msg::CannotWriteReport, {{"file", path->string()}}));
        // The byte order mark is how Excel knows the file is UTF-8.
        report.file << (excel ? "\xEF\xBB\xBFjob;source_row;source_key;table;field;kind;detail\r\n"
                              : "job,source_row,source_key,table,field,kind,detail\n");
    }
}

void ReportSinks::add(const Finding& finding) {
    if (!reports_.empty()) {
        for (Report& report : reports_)
            report.file << (report.excel ? excelLine(finding) + "\r\n" : csvLine(finding) + '\n');
        return;
    }
    if (!finding.skipped || terminal_ == nullptr) return;
    const bool at = finding.sourceRow > 0;
    const base::MessageText& text = checking_ ? (at ? msg::RowWouldFailAt : msg::RowWouldFail)
                                              : (at ? msg::RowSkippedAt : msg::RowSkipped);
    const std::string line = base::format(
        text, {{"job", finding.job}, {"position", rowText(finding)}, {"error", finding.detail}});
    base::writeText(terminal_, line + "\n");
}

void ReportSinks::close() {
    for (Report& report : reports_) {
        report.file.flush();
        report.file.close();
        if (report.file.fail())
            throw DataError(
                base::format(msg::ReportNotWrittenWhole, {{"file", report.path.string()}}));
    }
}

void printSummary(const Findings& findings, std::FILE* out, bool listFailures,
                  RowsCounted counted) {
    const FindingKind rowKinds[] = {FindingKind::KeyViolation, FindingKind::UnplaceableKey,
                                    FindingKind::BadNumber, FindingKind::Error};
    const bool skippedOnly = counted == RowsCounted::Skipped;
    if (const long rows = skippedOnly ? findings.skippedRows() : findings.failedRows(); rows > 0) {
        std::string byKind;
        for (const FindingKind kind : rowKinds)
            if (const long n = skippedOnly ? findings.skippedCount(kind) : findings.count(kind);
                n > 0)
                byKind += (byKind.empty() ? "" : ", ") + kindCount(kind, n);
        const std::string line =
            base::format(skippedOnly ? msg::SummaryRowsSkipped : msg::SummaryRowsWouldFail,
                         {{"rows", rows}, {"kinds", byKind}});
        base::writeText(out, line + "\n");
    }
    if (findings.refusedTables() > 0)
        base::writeText(
            out,
            base::format(msg::SummaryTablesRefused, {{"count", findings.refusedTables()}}) + "\n");
    if (listFailures) {
        const auto& listed = findings.listedFailures();
        for (const Finding& f : listed)
            base::writeText(out, "  " + f.job + ": " + rowPrefix(f) + f.detail + "\n");
        const long all =
            findings.count(FindingKind::KeyViolation) +
            findings.count(FindingKind::UnplaceableKey) + findings.count(FindingKind::BadNumber) +
            findings.count(FindingKind::RefusedTable) + findings.count(FindingKind::Error);
        if (all > static_cast<long>(listed.size()))
            base::writeText(out, base::format(msg::SummaryMoreInReport,
                                              {{"count", all - static_cast<long>(listed.size())}}) +
                                     "\n");
    }

    using Kind = Findings::LossKind;
    bool headed = false;
    const auto head = [&] {
        if (!headed) base::writeText(out, base::format(msg::SummaryLossesHeading) + "\n");
        headed = true;
    };
    for (const auto& [key, loss] : findings.losses()) {
        const auto& [job, table, field, kind] = key;
        if (kind == Kind::Null) continue;
        head();
        std::string examples;
        for (const std::string& e : loss.examples) examples += (examples.empty() ? "" : "; ") + e;
        const base::MessageText& text =
            kind == Kind::Cut
                ? (loss.count == 1 ? msg::SummaryLossCutOne : msg::SummaryLossCutMany)
                : (loss.count == 1 ? msg::SummaryLossCharsOne : msg::SummaryLossCharsMany);
        base::writeText(out, base::format(text, {{"job", job},
                                                 {"table", table},
                                                 {"field", field},
                                                 {"count", loss.count},
                                                 {"examples", examples}}) +
                                 "\n");
    }
    // NULLs: one line per job and table, the fields with their counts.
    std::map<std::pair<std::string, std::string>, std::string> nulls;
    for (const auto& [key, loss] : findings.losses()) {
        const auto& [job, table, field, kind] = key;
        if (kind != Kind::Null) continue;
        std::string& line = nulls[{job, table}];
        const std::string& first = loss.examples.front();
        line += (line.empty() ? "" : ", ") +
                base::format(msg::SummaryNullField,
                             {{"field", field}, {"count", loss.count}, {"example", first}});
    }
    for (const auto& [jobTable, line] : nulls) {
        head();
        base::writeText(out, base::format(msg::SummaryNulls, {{"job", jobTable.first},
                                                              {"table", jobTable.second},
                                                              {"fields", line}}) +
                                 "\n");
    }
}

int runCheck(const CliOptions& options, const std::filesystem::path& executableDir) {
    // The copies hold the operator's data: an interrupted check removes them before it ends.
    Interruption interruption([] {
        const std::string text = base::format(ClaimedFolder::removeAllNow()
                                                  ? msg::CheckStoppedWithoutWaitingCopiesRemoved
                                                  : msg::CheckStoppedWithoutWaitingCopiesLater);
        base::writeText(stderr, text + "\n");
    });
    Settings settings;
    try {
        settings = loadSettingsAndLanguage(options.config, executableDir);
        for (const std::string& warning : settings.warnings)
            base::writeText(stderr, "migracao-cli: " + warning + "\n");
    } catch (const std::exception& e) {
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
        return 2;
    }
    std::vector<JobId> ids;
    for (const Job* job : options.jobs) ids.push_back(job->id);

    std::optional<ReportSinks> sinks;
    std::optional<TableCopies> copies;
    try {
        sinks.emplace(options, stdout, true);
        copies.emplace(settings, ids);
    } catch (const std::exception& e) {
        if (interruption.requested()) return interruption.end();  // the copies went with it
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
        return 2;
    }
    Findings findings(true, &*sinks);
    findings.setMessageRewrite([&copies](std::string_view m) { return copies->legacyNames(m); });
    {
        std::optional<Session> session;
        try {
            session.emplace(copies->settings());
            session->connect();
        } catch (const std::exception& e) {
            base::writeText(stderr, base::format(msg::ErrorBoxPrefix,
                                                 {{"message", copies->legacyNames(e.what())}}) +
                                        "\n");
            return 2;
        }
        const bool terminal = stderrIsTerminal();
        for (const Job* job : options.jobs) {
            if (interruption.requested()) break;
            findings.startJob(job->cliName);
            ProgressBar bar(job->cliName, terminal);
            InterruptionPump pump(interruption);
            const auto start = std::chrono::steady_clock::now();
            try {
                const RunSummary summary = session->runJob(job->id, bar, pump, &findings);
                bar.finish();
                const std::chrono::duration<double> seconds =
                    std::chrono::steady_clock::now() - start;
                base::writeText(stdout, base::format(msg::CheckJobDone,
                                                     {{"job", job->cliName},
                                                      {"read", summary.rowsRead},
                                                      {"failing", summary.rowsSkipped},
                                                      {"seconds", secondsText(seconds.count())}}) +
                                            "\n");
            } catch (const std::exception& e) {
                bar.finish();
                if (interruption.requested()) break;
                findings.jobFailed(e);
                base::writeText(stdout,
                                base::format(msg::CheckJobStopped, {{"job", job->cliName}}) + "\n");
                base::writeText(stderr, std::string(job->cliName) + ": " +
                                            copies->legacyNames(errorReportText(e.what())) + "\n");
            }
            std::fflush(stdout);
        }
    }  // the copies are closed before they are removed
    if (interruption.requested()) {
        copies.reset();
        base::writeText(stderr, base::format(msg::CheckStoppedCopiesRemoved) + "\n");
        return interruption.end();
    }
    try {
        sinks->close();
    } catch (const std::exception& e) {
        base::writeText(stderr, base::format(msg::ErrorBoxPrefix, {{"message", e.what()}}) + "\n");
        return 2;
    }
    printSummary(findings, stdout, options.report || options.reportExcel, RowsCounted::WouldFail);
    if (findings.otherStops() > 0) return 2;
    return findings.failedRows() > 0 || findings.refusedTables() > 0 ? 1 : 0;
}

}  // namespace mig
