/*
 * Sets up a source database, empty legacy tables and a session for an end-to-end job test, and
 * reads the tables back afterwards. The constructor makes the database and tables before the
 * session, since settings() draws on both; run then passes the harness's own progress and pump to
 * the session, where a test can inspect them. Results come back through pxlib as values or through
 * the checker as a list of problems.
 */
#include "tests/support/JobHarness.h"

#include <charconv>

#include "paradox/Table.h"

namespace mig::test {

void RecordingProgress::setMaximum(int n) {
    // Setting the same maximum again adds nothing to the history.
    if (n == maximum) return;
    maximum = n;
    // Keeps the percentage at 100 or below: progress 50 with a new maximum of 30 becomes 30.
    if (progress > n) progress = n;
    shownPercents.push_back(percent());
}

void RecordingProgress::advance() {
    // Counts calls even when the gauge is full, so advances can exceed progress.
    ++advances;
    if (progress < maximum) ++progress;
    shownPercents.push_back(percent());
}

void RecordingProgress::reset() {
    progress = 0;
    shownPercents.push_back(percent());
}

Regional testRegional() {
    Regional regional;
    regional.shortDateFormat = "dd/MM/yyyy";
    regional.dateSeparator = '/';
    regional.longTimeFormat = "hh:mm:ss";
    regional.decimalSeparator = ',';
    return regional;
}

JobHarness::JobHarness(std::string_view rowsSql, LegacyTableOptions tables, bool overServer)
    : overServer_(overServer) {
    FirebirdDatabase::Options options;
    // The fixture rows stay out, so the source holds just the rows the test passes in, which run
    // after the schema.
    options.rows = false;
    options.forServer = overServer;
    database_ = std::make_unique<FirebirdDatabase>(options, rowsSql);
    legacy_ = dir_.path() / "legacy";
    createLegacyTables(legacy_, tables);
    session_ = std::make_unique<Session>(settings());
}

Settings JobHarness::settings() const {
    Settings s;
    s.connection = overServer_ ? database_->serverParams() : database_->embeddedParams();
    s.aliasAutomacao = legacy_;
    s.aliasAutomac = legacy_;
    // As [Regional] in migracao.ini would set them: each run reads the system's formats again,
    // and these stand over them.
    s.regional = testRegional();
    // Has to list the same four values as s.regional, or a run would go back to the system's
    // format for the one left out.
    s.regionalOverrides = {s.regional.shortDateFormat, s.regional.dateSeparator,
                           s.regional.longTimeFormat, s.regional.decimalSeparator};
    return s;
}

RunSummary JobHarness::run(JobId job) {
    return session_->runJob(job, progress, pump);
}

void JobHarness::addRows(std::string_view sql) {
    const ConnectionParams p = settings().connection;
    // Connects with the same parameters as the session. Only the server parameters carry a
    // password, so an embedded connection gets none in the statement.
    std::string connect = "CONNECT '" + p.database + "' USER 'SYSDBA'";
    if (p.password) connect += " PASSWORD '" + *p.password + "'";
    runIsql(connect + ";\n" + std::string(sql) + "\nCOMMIT;\n", database_->folder());
}

PxTable JobHarness::read(const std::string& fileName) const {
    return readWithPxlib(legacy_ / fileName, PxText::Windows1252);
}

std::vector<std::string> JobHarness::problems(const std::string& fileName) const {
    return pdx::checkTable(legacy_ / fileName).problems;
}

std::vector<std::string> JobHarness::column(const std::string& fileName,
                                            const std::string& field) const {
    const PxTable table = read(fileName);
    const int index = table.fieldIndex(field);
    // An unknown field name throws, so a misspelt one cannot pass for a table without records.
    if (index < 0) throw std::runtime_error("no field " + field + " in " + fileName);
    std::vector<std::string> values;
    for (const auto& record : table.records) {
        const PxValue& v = record[static_cast<std::size_t>(index)];
        switch (v.kind) {
            case PxValue::Kind::Null:
                values.emplace_back("<null>");
                break;
            case PxValue::Kind::Text:
                values.push_back(v.text);
                break;
            case PxValue::Kind::Integer:
                values.push_back(std::to_string(v.integer));
                break;
            case PxValue::Kind::Number: {
                char buffer[64];
                // Without a precision to_chars writes the shortest text that reads back as the
                // same double: 1500.5 gives 1500.5. It adds no terminating zero, so the end comes
                // from r.ptr.
                const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.number);
                values.emplace_back(buffer, r.ptr);
                break;
            }
            case PxValue::Kind::Logical:
                values.emplace_back(v.logical ? "true" : "false");
                break;
            case PxValue::Kind::Skipped:
                values.emplace_back("<skipped>");
                break;
        }
    }
    return values;
}

}  // namespace mig::test
