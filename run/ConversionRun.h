// The conversion run every job follows: count the source rows on MANUTENCAO, make the count the
// gauge's maximum, execute the source statement again, and turn each source row into legacy
// records in the source's order, advancing the gauge after every row and letting the window's
// events through as run/EventPass.h says. The source rows may be fetched ahead on a thread of
// their own (SqlQuery::readAhead); the mapping, the posts and the pump stay on the run's thread.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "jobs/Job.h"
#include "jobs/RowMapping.h"
#include "legacy/LegacyTable.h"
#include "legacy/TableSafety.h"
#include "run/RunGauge.h"
#include "run/RunObserver.h"
#include "run/Session.h"
#include "settings/Settings.h"
#include "source/SourceQuery.h"

namespace mig {

// When a run commits what it has posted: every `rows` source rows or `millis` milliseconds,
// whichever comes first; also when the tables' page cache is full and when the run ends or
// fails. A row that fails is undone alone; the rows before it are committed. By default, where
// the settings' [Safety] section puts them.
struct CommitPoints {
    int rows = SafetySettings{}.commitRows;
    int millis = SafetySettings{}.commitMillis;
};

class ConversionRun {
  public:
    ConversionRun(SqlQuery& manutencao, Progress& progress, MessagePump& pump,
                  CommitPoints commits = {})
        : manutencao_(manutencao), pump_(pump), gauge_(manutencao, progress), commits_(commits) {}

    // rowName names the source rows in the messages of the errors that stop a row ("source
    // row 57, client 42"). observer (may be none) watches the run: it is told what the tables'
    // layouts lose, and decides whether a failing row is skipped; without one, the first
    // failing row stops the run.
    void observe(RunObserver* observer, SourceRowName rowName);

    // Whether the source rows are fetched ahead while the rows before them are written (on
    // unless turned off; the tables written are the same either way).
    void readAhead(bool on) { readAhead_ = on; }
    // Whether the count statement runs aside, on a connection like `like` of its own, while the
    // rows are read and written (none: on MANUTENCAO before the rows, as without the read-ahead).
    // The gauge then takes its maximum, and the rows done so far, when the count arrives, and at
    // the latest at the last row.
    void countAside(SqlConnection* like) { countAside_ = like; }

    // One new legacy record per source row.
    RunSummary copyRows(std::span<const char* const> countSql, SqlQuery& source, LegacyTable& table,
                        RowMapping& mapping);

    // A product record and then its tax row per source row; the tax table is opened after the
    // first product record has been posted.
    RunSummary copyProducts(std::span<const char* const> countSql, SqlQuery& source,
                            LegacyTable& products, RowMapping& productMapping, LegacyTable& taxRows,
                            RowMapping& taxMapping);

    // The rows of rowSql, walked on MANUTENCAO itself: the record whose key field holds the
    // trimmed text of the key's source column is edited by the mapping; a row whose key finds
    // no record is passed over.
    RunSummary updateFound(std::span<const char* const> countSql,
                           std::span<const char* const> rowSql, LegacyTable& table,
                           const LocateKey& key, RowMapping& mapping);

  private:
    // The connection the count runs aside on: none unless the rows are read ahead.
    SqlConnection* countAside() const { return readAhead_ ? countAside_ : nullptr; }
    // Inserts, writes and posts one record; a failing row is cancelled, never left pending.
    static void writeRecord(LegacyTable& table, RowMapping& mapping);
    // Edits, writes and posts the record the table is on; a failing row is cancelled.
    static void editRecord(LegacyTable& table, RowMapping& mapping);
    // The mapping's writes into the record just inserted or put in edit, posted; a failing row
    // is cancelled, never left pending.
    static void postMapped(LegacyTable& table, RowMapping& mapping);
    // For as long as a run lasts: the observer on the run's tables, told where the run ended.
    class Watch {
      public:
        Watch(ConversionRun& run, std::initializer_list<LegacyTable*> tables);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

      private:
        ConversionRun& run_;
        std::vector<LegacyTable*> tables_;  // the list given lives only as long as its expression
    };
    // One row's writes. False when they failed and the observer skipped the row; otherwise
    // the error leaves with the source row as its place ("... (source row 57, client 42)").
    template <class Write>
    bool rowWritten(Write&& write);
    // Walks the source rows (loop) and commits at the end. An error stops the walk: what the
    // rows before it posted is committed, and the error leaves, saying also which rows were
    // not kept when that commit failed. A count that fails stops it too, and then nothing is
    // committed: the run ends as before its first row.
    template <class Loop>
    void walkRows(TableCommits& commits, const RunSummary& summary, Loop&& loop);
    // The walk every job makes, from the source's current row to its end, once the source's
    // fields are bound: each row is read (what its writes need before they start; a read that
    // fails stops the run, whatever the observer would say of a failing row) and then written
    // (rowWritten); write returns the records it wrote. The first of the tables is opened here,
    // while the first rows are fetched ahead; the others are opened by the writes.
    template <class Read, class Write>
    RunSummary walk(SqlQuery& source, std::initializer_list<LegacyTable*> tables, Read&& read,
                    Write&& write);
    // The source column that names each row, when the source has it.
    void bindRowCode(SqlQuery& source);

    SqlQuery& manutencao_;
    MessagePump& pump_;
    RunGauge gauge_;
    RunObserver* observer_ = nullptr;
    SourceRowName rowName_{nullptr, &msg::RowKindRow};
    SourceRow row_;
    RunSummary ended_;  // where the last run ended: rows read, records kept, rows skipped
    CommitPoints commits_;
    bool readAhead_ = true;
    SqlConnection* countAside_ = nullptr;
};

}  // namespace mig
