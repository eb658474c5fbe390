// The conversion run every job follows: count the source rows on MANUTENCAO, make the count the
// gauge's maximum, execute the source statement again, and turn each source row into legacy
// records, advancing the gauge and letting the window breathe after every row.
#pragma once

#include <span>

#include "legacy/LegacyTable.h"
#include "settings/Settings.h"
#include "source/SourceQuery.h"
#include "jobs/Job.h"
#include "jobs/RowMapping.h"
#include "run/Session.h"

namespace mig {

// When a run commits what it has posted: every `rows` source rows or `millis` milliseconds,
// whichever comes first; also when the tables' page cache is full and when the run ends or
// fails. A row that fails is undone alone; the rows before it are committed.
struct CommitPoints {
    int rows = 1000;
    int millis = 250;
};

class ConversionRun {
public:
    ConversionRun(SqlQuery& manutencao, Progress& progress, MessagePump& pump,
                  CommitPoints commits = {})
        : manutencao_(manutencao), progress_(progress), pump_(pump), commits_(commits) {}

    // One new legacy record per source row.
    RunSummary copyRows(std::span<const char* const> countSql, SqlQuery& source,
                        LegacyTable& table, RowMapping& mapping);

    // A product record and then its tax row per source row; the tax table is opened after the
    // first product record has been posted.
    RunSummary copyProducts(std::span<const char* const> countSql, SqlQuery& source,
                            LegacyTable& products, RowMapping& productMapping,
                            LegacyTable& taxRows, RowMapping& taxMapping);

    // The rows of rowSql, walked on MANUTENCAO itself: the record whose key field holds the
    // trimmed text of the key's source column is edited by the mapping; a row whose key finds
    // no record is passed over.
    RunSummary updateFound(std::span<const char* const> countSql,
                           std::span<const char* const> rowSql, LegacyTable& table,
                           const LocateKey& key, RowMapping& mapping);

private:
    int count(std::span<const char* const> countSql);
    void startGauge(int total);
    // Inserts, writes and posts one record; a failing row is cancelled, never left pending.
    static void writeRecord(LegacyTable& table, RowMapping& mapping);

    SqlQuery& manutencao_;
    Progress& progress_;
    MessagePump& pump_;
    CommitPoints commits_;
};

}  // namespace mig
