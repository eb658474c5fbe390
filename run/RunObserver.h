// What a run tells whoever watches it row by row: which source row it is on, what the legacy
// tables' layouts lose of each value, the rows that fail (which the watcher may have skipped),
// and where the run ended.
#pragma once

#include <string>

#include "base/Messages.h"

#include "legacy/LegacyError.h"
#include "legacy/LossObserver.h"
#include "run/Session.h"
#include "settings/DataError.h"
#include "source/SourceQuery.h"

namespace mig {

// The source row a run works on: its number (1 for the first row; 0 before it) and its code.
struct SourceRow {
    long number = 0;
    const base::MessageText* noun = &msg::RowKindRow;  // "client", "product" ...
    const SqlField* code = nullptr;                    // the column that identifies the row
    // The row's code as text (Windows-1252), trimmed ("42"); empty when NULL or blank.
    std::string key() const;
    // The row as an error carries it: its number, its word and its code in UTF-8 (rowPlaceText
    // shows it: "source row 57, client 42").
    RowPlace place() const;
};

// The column and the word that name a job's source rows in messages.
struct SourceRowName {
    const char* column;
    const base::MessageText* noun;
};
SourceRowName sourceRowName(JobId job);

class RunObserver : public LossObserver {
  public:
    // The run has started; row stays valid (and moves along the source) until runEnded.
    virtual void runStarted(const SourceRow& row) = 0;
    // A row failed on a record (the table's pending record is cancelled). True: the row is
    // skipped and the run goes on; false: the run stops with the error, which leaves the run
    // with the row as its place.
    virtual bool rowFailed(const LegacyError& error) = 0;
    // The run has returned, or an error is leaving it: row is where it ended (valid during the
    // call only); outcome holds the rows read, the records the tables keep (those the run's
    // commits made durable) and the rows skipped.
    virtual void runEnded(const SourceRow& row, const RunSummary& outcome) = 0;
};

}  // namespace mig
