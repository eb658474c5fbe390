#include "run/ConversionRun.h"

#include <exception>
#include <initializer_list>
#include <string>

#include "jobs/Formatting.h"
#include "run/EventPass.h"
#include "run/SourceStatement.h"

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

// The rows of a walk whose writes need nothing read before them.
constexpr auto kNothingToRead = [] {};

}  // namespace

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
std::string tableNames(std::initializer_list<LegacyTable*> tables) {
    std::string names;
    for (const LegacyTable* t : tables) names += (names.empty() ? "" : ", ") + t->tableName();
    return names;
}

}  // namespace

template <class Loop>
void ConversionRun::walkRows(TableCommits& commits, const RunSummary& summary, Loop&& loop) {
    // The count comes first in the job: nothing is committed before it has arrived, and a count
    // that fails ends the job with nothing written.
    commits.beforeEachCommit([this] { gauge_.awaitCount(); });
    try {
        loop();
        gauge_.settle(false);
        commits.finish(summary.recordsWritten);
    } catch (std::exception& e) {
        gauge_.settle(true);
        if (gauge_.countError()) {
            commits.abandon();
            row_ = SourceRow{0, rowName_.noun, nullptr};
            ended_ = RunSummary{};
            std::rethrow_exception(gauge_.countError());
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
    postMapped(table, mapping);
}

void ConversionRun::editRecord(LegacyTable& table, RowMapping& mapping) {
    table.edit();
    postMapped(table, mapping);
}

void ConversionRun::postMapped(LegacyTable& table, RowMapping& mapping) {
    try {
        mapping.writeRow();
        table.post();
    } catch (...) {
        table.cancel();
        throw;
    }
}

template <class Read, class Write>
RunSummary ConversionRun::walk(SqlQuery& source, std::initializer_list<LegacyTable*> tables,
                               Read&& read, Write&& write) {
    bindRowCode(source);
    // The first rows are fetched while the table opens and its backup is made.
    const SourceReadAhead readAhead(source, readAhead_);
    (*tables.begin())->open();

    RunSummary summary;
    TableCommits commits(commits_.rows, commits_.millis, tableNames(tables));
    EventPass events;
    walkRows(commits, summary, [&] {
        while (!source.eof()) {
            ++summary.rowsRead;
            ++row_.number;
            read();
            int records = 0;
            if (rowWritten([&] { records = write(); }))
                summary.recordsWritten += records;
            else
                ++summary.rowsSkipped;
            const EventPass::Clock::time_point now = EventPass::Clock::now();  // once a row
            commits.rowDone(summary.recordsWritten, now);
            gauge_.rowDone();
            source.next();
            if (source.eof()) gauge_.awaitCount();
            if (events.due(source.eof(), now)) pump_.processMessages();
        }
    });
    return summary;
}

RunSummary ConversionRun::copyRows(std::span<const char* const> countSql, SqlQuery& source,
                                   LegacyTable& table, RowMapping& mapping) {
    const Watch watch(*this, {&table});
    gauge_.start(countSql, countAside());
    // The statement runs again on every run, so rows added since the last one are seen.
    source.close();
    source.open();
    source.first();
    // The fields are taken first: a query whose blobs are read is not read ahead.
    mapping.bind(source);
    return walk(source, {&table}, kNothingToRead, [&] {
        RowScope row;  // a failing row is undone alone
        writeRecord(table, mapping);
        row.release();
        return 1;
    });
}

RunSummary ConversionRun::copyProducts(std::span<const char* const> countSql, SqlQuery& source,
                                       LegacyTable& products, RowMapping& productMapping,
                                       LegacyTable& taxRows, RowMapping& taxMapping) {
    const Watch watch(*this, {&products, &taxRows});
    gauge_.start(countSql, countAside());
    source.close();
    source.open();
    source.first();
    productMapping.bind(source);
    taxMapping.bind(source);
    // A failing tax row takes its product back with it: the row is skipped whole.
    return walk(source, {&products, &taxRows}, kNothingToRead, [&] {
        RowScope row;
        writeRecord(products, productMapping);
        taxRows.open();
        writeRecord(taxRows, taxMapping);
        row.release();
        return 2;
    });
}

RunSummary ConversionRun::updateFound(std::span<const char* const> countSql,
                                      std::span<const char* const> rowSql, LegacyTable& table,
                                      const LocateKey& key, RowMapping& mapping) {
    const Watch watch(*this, {&table});
    gauge_.start(countSql, countAside());
    openStatement(manutencao_, rowSql);
    manutencao_.first();
    SqlField& keySource = manutencao_.fieldByName(key.source);
    mapping.bind(manutencao_);
    std::string keyText;  // keeps its capacity from row to row
    return walk(
        manutencao_, {&table},
        [&] {
            keyText.clear();
            keySource.appendString(keyText);
        },
        [&] {
            if (!table.locate(key.legacyField, trimText(keyText))) return 0;
            RowScope row;
            editRecord(table, mapping);
            row.release();
            return 1;
        });
}

}  // namespace mig
