// What protects the legacy tables while a run writes them: the settings' backup handed to the
// engine, the run's commits, the undo of a failing row, and the flush of the open tables.
#pragma once

#include <memory>

#include "settings/Settings.h"

namespace mig {

// Applies to every table written from now on.
void applyTableSafety(const SafetySettings& safety);

// Puts what every open table has posted on the disk; throws DataError.
void flushTables();

// The run's commits: what the run posts reaches the tables every `rows` source rows or
// `millis` milliseconds, whichever comes first, when the pages waiting for a commit pass the
// engine's budget, and at finish(). Destroyed without finish() (the run failed), it commits
// what was posted: the rows before a failing one stay. One at a time per program.
class TableCommits {
  public:
    TableCommits(int rows, int millis);
    ~TableCommits();
    TableCommits(const TableCommits&) = delete;
    TableCommits& operator=(const TableCommits&) = delete;

    void rowDone();  // throws DataError when a commit fails (its rows are then undone)
    void finish();   // throws DataError

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One source row's posts: destroyed without release() (the row failed), every post made since
// it began is undone in memory, in every table, and nothing of the row reaches the files.
class RowScope {
  public:
    RowScope();
    ~RowScope();
    RowScope(const RowScope&) = delete;
    RowScope& operator=(const RowScope&) = delete;
    void release();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
