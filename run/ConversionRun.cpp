#include "run/ConversionRun.h"

#include <chrono>
#include <string>

#include "jobs/Formatting.h"
#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// The run's transaction: commits at the run's commit points, and once more when the run ends
// or fails (what was posted before a failing row stays posted).
class RunCommits {
  public:
    explicit RunCommits(const CommitPoints& points)
        : points_(points), last_(std::chrono::steady_clock::now()) {}
    ~RunCommits() {
        if (finished_) return;
        try {
            txn_.commit();
        } catch (const pdx::EngineError&) {
            // the run's own error says more; the rows since the last commit are undone
        }
    }
    RunCommits(const RunCommits&) = delete;
    RunCommits& operator=(const RunCommits&) = delete;

    void rowDone() {
        if (++rows_ >= points_.rows || txn_.cacheFull() ||
            std::chrono::steady_clock::now() - last_ >= std::chrono::milliseconds(points_.millis))
            commit();
    }
    void finish() {
        finished_ = true;
        commit();
    }

  private:
    void commit() {
        try {
            txn_.commit();
        } catch (const pdx::EngineError& e) {
            throw DataError(e.what());
        }
        rows_ = 0;
        last_ = std::chrono::steady_clock::now();
    }

    pdx::Transaction txn_;
    CommitPoints points_;
    int rows_ = 0;
    std::chrono::steady_clock::time_point last_;
    bool finished_ = false;
};

}  // namespace

int ConversionRun::count(std::span<const char* const> countSql) {
    manutencao_.close();
    manutencao_.clearSql();
    for (const char* line : countSql) manutencao_.addSql(line);
    manutencao_.open();
    return manutencao_.fieldByName("TOTAL").asInteger();
}

void ConversionRun::startGauge(int total) {
    // Each run starts from 0: the progress a finished run left would show 100% at once.
    progress_.reset();
    progress_.setMaximum(total);
}

void ConversionRun::writeRecord(LegacyTable& table, RowMapping& mapping) {
    table.insert();
    try {
        mapping.writeRow();
        table.post();
    } catch (...) {
        table.cancel();
        throw;
    }
}

RunSummary ConversionRun::copyRows(std::span<const char* const> countSql, SqlQuery& source,
                                   LegacyTable& table, RowMapping& mapping) {
    const int total = count(countSql);
    // The statement runs again on every run, so rows added since the last one are seen.
    source.close();
    source.open();
    startGauge(total);
    source.first();
    table.open();
    mapping.bind(source);

    RunSummary summary;
    RunCommits commits(commits_);
    while (!source.eof()) {
        ++summary.rowsRead;
        pdx::Savepoint row;  // a failing row is undone alone
        writeRecord(table, mapping);
        row.release();
        ++summary.recordsWritten;
        commits.rowDone();
        progress_.advance();
        source.next();
        pump_.processMessages();
    }
    commits.finish();
    return summary;
}

RunSummary ConversionRun::copyProducts(std::span<const char* const> countSql, SqlQuery& source,
                                       LegacyTable& products, RowMapping& productMapping,
                                       LegacyTable& taxRows, RowMapping& taxMapping) {
    const int total = count(countSql);
    source.close();
    source.open();
    startGauge(total);
    source.first();
    products.open();
    productMapping.bind(source);
    taxMapping.bind(source);

    RunSummary summary;
    RunCommits commits(commits_);
    while (!source.eof()) {
        ++summary.rowsRead;
        pdx::Savepoint row;  // a failing tax row takes its product back with it
        writeRecord(products, productMapping);
        taxRows.open();
        writeRecord(taxRows, taxMapping);
        row.release();
        summary.recordsWritten += 2;
        commits.rowDone();
        progress_.advance();
        source.next();
        pump_.processMessages();
    }
    commits.finish();
    return summary;
}

RunSummary ConversionRun::updateFound(std::span<const char* const> countSql,
                                      std::span<const char* const> rowSql, LegacyTable& table,
                                      const LocateKey& key, RowMapping& mapping) {
    startGauge(count(countSql));

    manutencao_.close();
    manutencao_.clearSql();
    for (const char* line : rowSql) manutencao_.addSql(line);
    manutencao_.open();
    manutencao_.first();
    table.open();

    SqlField& keySource = manutencao_.fieldByName(key.source);
    mapping.bind(manutencao_);

    RunSummary summary;
    RunCommits commits(commits_);
    std::string keyText;  // keeps its capacity from row to row
    while (!manutencao_.eof()) {
        ++summary.rowsRead;
        keyText.clear();
        keySource.appendString(keyText);
        if (table.locate(key.legacyField, trimText(keyText))) {
            pdx::Savepoint row;
            table.edit();
            try {
                mapping.writeRow();
                table.post();
            } catch (...) {
                table.cancel();
                throw;
            }
            row.release();
            ++summary.recordsWritten;
        }
        commits.rowDone();
        progress_.advance();
        pump_.processMessages();
        manutencao_.next();
    }
    commits.finish();
    return summary;
}

}  // namespace mig
