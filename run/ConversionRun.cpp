#include "run/ConversionRun.h"

#include <exception>
#include <initializer_list>
#include <string>

#include "jobs/Formatting.h"
#include "run/EventPass.h"

namespace mig {

namespace {

// Rows fetched ahead at most: enough to ride out a slow row, and, while they fit in 1 MiB, the
// milliseconds a commit flushing the tables to the disk keeps the run away; a small fraction of
// the memory of the tables' page cache either way.
constexpr std::size_t kReadAheadRows = 256;
constexpr std::size_t kReadAheadBytes = 1u << 20;

// The source read ahead for as long as a run lasts: however the run ends (at the end of data, on
// a failing row or fetch, or stopped from the window's event pass), the reader is joined and its
// ring freed before the run returns, and the connection is the run's thread's again.
class SourceReadAhead {
  public:
    SourceReadAhead(SqlQuery& source, bool on) : source_(source) {
        if (on) source_.readAhead(kReadAheadRows, kReadAheadBytes);
    }
    ~SourceReadAhead() { source_.endReadAhead(); }
    SourceReadAhead(const SourceReadAhead&) = delete;
    SourceReadAhead& operator=(const SourceReadAhead&) = delete;

  private:
    SqlQuery& source_;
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
    gaugeKnown_ = true;
}

void ConversionRun::startCount(std::span<const char* const> countSql) {
    aside_.reset();
    gaugeKnown_ = false;
    rowsUncounted_ = 0;
    countError_ = nullptr;
    if (countAside_ == nullptr || !readAhead_) {
        startGauge(count(countSql));
        return;
    }
    // The run's connection first, as the count on it would: a source that cannot be reached
    // leaves the gauge alone.
    countAside_->open();
    progress_.reset();
    aside_.emplace(*countAside_, countSql);
    // Without a connection of its own the count runs here first, as without the read-ahead.
    if (aside_->couldNotAttach()) {
        aside_.reset();
        startGauge(count(countSql));
    }
}

void ConversionRun::rowDoneOnGauge() {
    if (gaugeKnown_) {
        progress_.advance();
        return;
    }
    ++rowsUncounted_;
    if (aside_->ready()) awaitAsideCount();
}

void ConversionRun::startGaugeAfterRows(int total) {
    startGauge(total);
    for (; rowsUncounted_ > 0; --rowsUncounted_) progress_.advance();
}

void ConversionRun::awaitAsideCount() {
    if (gaugeKnown_ || !aside_) return;
    int total = 0;
    try {
        total = aside_->total();
    } catch (...) {
        countError_ = std::current_exception();
        throw;
    }
    startGaugeAfterRows(total);
}

void ConversionRun::settleGauge(bool quiet) {
    if (gaugeKnown_) return;
    try {
        awaitAsideCount();
    } catch (const std::exception&) {
        if (!quiet) throw;
    }
}

void ConversionRun::observe(RunObserver* observer, SourceRowName rowName) {
    observer_ = observer;
    rowName_ = rowName;
}

ConversionRun::Watch::Watch(ConversionRun& run, std::initializer_list<LegacyTable*> tables)
    : run_(run), tables_(tables) {
    run_.row_ = SourceRow{0, run_.rowName_.noun, nullptr};
    run_.ended_ = RunSummary{};
    for (LegacyTable* t : tables_) t->setLossObserver(run_.observer_);
    if (run_.observer_ != nullptr) run_.observer_->runStarted(run_.row_);
}

ConversionRun::Watch::~Watch() {
    for (LegacyTable* t : tables_) t->setLossObserver(nullptr);
    if (run_.observer_ != nullptr) run_.observer_->runEnded(run_.row_, run_.ended_);
}

template <class Write>
bool ConversionRun::rowWritten(Write&& write) {
    try {
        write();
        return true;
    } catch (LegacyError& e) {
        if (e.rowOnly() && observer_ != nullptr && observer_->rowFailed(e)) return false;
        e.setPlace(row_.place());
        throw;
    } catch (DataError& e) {
        e.setPlace(row_.place());
        throw;
    }
}

namespace {

// "Acadprod, Aprdtrib": the tables a failed commit leaves as they were at the commit before.
std::string tableNames(std::initializer_list<const LegacyTable*> tables) {
    std::string names;
    for (const LegacyTable* t : tables) names += (names.empty() ? "" : ", ") + t->tableName();
    return names;
}

}  // namespace

template <class Loop>
void ConversionRun::walkRows(TableCommits& commits, const RunSummary& summary, Loop&& loop) {
    // The count comes first in the job: nothing is committed before it has arrived, and a count
    // that fails ends the job with nothing written.
    commits.beforeEachCommit([this] { awaitAsideCount(); });
    try {
        loop();
        settleGauge(false);
        commits.finish(summary.recordsWritten);
    } catch (std::exception& e) {
        settleGauge(true);
        if (countError_) {
            commits.abandon();
            row_ = SourceRow{0, rowName_.noun, nullptr};
            ended_ = RunSummary{};
            std::rethrow_exception(countError_);
        }
        const std::string lost = commits.stop(summary.recordsWritten);
        ended_ = {summary.rowsRead, commits.kept().records, summary.rowsSkipped};
        if (lost.empty()) throw;
        // Both matter: why the run stopped, and that rows before it were not kept either.
        if (auto* data = dynamic_cast<DataError*>(&e)) {
            data->setNote(lost);
            throw;
        }
        DataError error(e.what());
        error.setNote(lost);
        throw error;
    }
    ended_ = summary;
}

void ConversionRun::bindRowCode(SqlQuery& source) {
    row_.code = nullptr;
    if (rowName_.column == nullptr) return;
    try {
        row_.code = &source.fieldByName(rowName_.column);
    } catch (const DataError&) {
        // the messages name the row by its number alone
    }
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
    const Watch watch(*this, {&table});
    startCount(countSql);
    // The statement runs again on every run, so rows added since the last one are seen.
    source.close();
    source.open();
    source.first();
    // The fields are taken first: a query whose blobs are read is not read ahead.
    mapping.bind(source);
    bindRowCode(source);
    // The first rows are fetched while the table opens and its backup is made.
    const SourceReadAhead readAhead(source, readAhead_);
    table.open();

    RunSummary summary;
    TableCommits commits(commits_.rows, commits_.millis, tableNames({&table}));
    EventPass events;
    walkRows(commits, summary, [&] {
        while (!source.eof()) {
            ++summary.rowsRead;
            ++row_.number;
            if (rowWritten([&] {
                    RowScope row;  // a failing row is undone alone
                    writeRecord(table, mapping);
                    row.release();
                }))
                ++summary.recordsWritten;
            else
                ++summary.rowsSkipped;
            const EventPass::Clock::time_point now = EventPass::Clock::now();  // once a row
            commits.rowDone(summary.recordsWritten, now);
            rowDoneOnGauge();
            source.next();
            if (source.eof()) awaitAsideCount();
            if (events.due(source.eof(), now)) pump_.processMessages();
        }
    });
    return summary;
}

RunSummary ConversionRun::copyProducts(std::span<const char* const> countSql, SqlQuery& source,
                                       LegacyTable& products, RowMapping& productMapping,
                                       LegacyTable& taxRows, RowMapping& taxMapping) {
    const Watch watch(*this, {&products, &taxRows});
    startCount(countSql);
    source.close();
    source.open();
    source.first();
    productMapping.bind(source);
    taxMapping.bind(source);
    bindRowCode(source);
    const SourceReadAhead readAhead(source, readAhead_);
    products.open();

    RunSummary summary;
    TableCommits commits(commits_.rows, commits_.millis, tableNames({&products, &taxRows}));
    EventPass events;
    walkRows(commits, summary, [&] {
        while (!source.eof()) {
            ++summary.rowsRead;
            ++row_.number;
            // A failing tax row takes its product back with it: the row is skipped whole.
            if (rowWritten([&] {
                    RowScope row;
                    writeRecord(products, productMapping);
                    taxRows.open();
                    writeRecord(taxRows, taxMapping);
                    row.release();
                }))
                summary.recordsWritten += 2;
            else
                ++summary.rowsSkipped;
            const EventPass::Clock::time_point now = EventPass::Clock::now();  // once a row
            commits.rowDone(summary.recordsWritten, now);
            rowDoneOnGauge();
            source.next();
            if (source.eof()) awaitAsideCount();
            if (events.due(source.eof(), now)) pump_.processMessages();
        }
    });
    return summary;
}

RunSummary ConversionRun::updateFound(std::span<const char* const> countSql,
                                      std::span<const char* const> rowSql, LegacyTable& table,
                                      const LocateKey& key, RowMapping& mapping) {
    const Watch watch(*this, {&table});
    startCount(countSql);

    manutencao_.close();
    manutencao_.clearSql();
    for (const char* line : rowSql) manutencao_.addSql(line);
    manutencao_.open();
    manutencao_.first();
    SqlField& keySource = manutencao_.fieldByName(key.source);
    mapping.bind(manutencao_);
    bindRowCode(manutencao_);
    const SourceReadAhead readAhead(manutencao_, readAhead_);
    table.open();

    RunSummary summary;
    TableCommits commits(commits_.rows, commits_.millis, tableNames({&table}));
    std::string keyText;  // keeps its capacity from row to row
    EventPass events;
    walkRows(commits, summary, [&] {
        while (!manutencao_.eof()) {
            ++summary.rowsRead;
            ++row_.number;
            keyText.clear();
            keySource.appendString(keyText);
            const bool written = rowWritten([&] {
                if (!table.locate(key.legacyField, trimText(keyText))) return;
                RowScope row;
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
            });
            if (!written) ++summary.rowsSkipped;
            const EventPass::Clock::time_point now = EventPass::Clock::now();  // once a row
            commits.rowDone(summary.recordsWritten, now);
            rowDoneOnGauge();
            manutencao_.next();
            if (manutencao_.eof()) awaitAsideCount();
            if (events.due(manutencao_.eof(), now)) pump_.processMessages();
        }
    });
    return summary;
}

}  // namespace mig
