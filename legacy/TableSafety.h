// What protects the legacy tables while a run writes them: the settings' backup handed to the
// engine, the run's commits, the undo of a failing row, and the flush of the open tables.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "settings/Settings.h"

namespace mig {

// Applies to every table written from now on.
void applyTableSafety(const SafetySettings& safety);

// Puts what every open table has posted on the disk; throws DataError.
void flushTables();

// What a run's commits have made durable: the first `rows` source rows, with their `records`.
struct KeptRows {
    long rows = 0;
    long records = 0;
};

// The run's commits: what the run posts reaches the tables every `rows` source rows or
// `millis` milliseconds, whichever comes first, when the pages waiting for a commit pass the
// engine's budget, and at finish(). A commit that fails undoes every row since the last one;
// its message says so, naming `tables` (the run's tables, "Acadprod, Aprdtrib") and the last
// source row kept. One at a time per program.
class TableCommits {
  public:
    TableCommits(int rows, int millis, std::string tables);
    // Neither finished nor stopped (an error the run did not see): commits what was posted,
    // and keeps quiet about a failure.
    ~TableCommits();
    TableCommits(const TableCommits&) = delete;
    TableCommits& operator=(const TableCommits&) = delete;

    // After each source row, with the records the run has written so far and the time the row
    // ended (a run reads the clock once a row, for this and for its event pass: a reading costs
    // a fair part of a short row). Throws DataError when a commit fails.
    void rowDone(long recordsWritten,
                 std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    void finish(long recordsWritten);  // throws DataError
    // Called before each commit (the run's count: a commit waits for it); what it throws leaves
    // the commit before anything is written.
    void beforeEachCommit(std::function<void()> gate);
    // The run stops with nothing kept: every post since the last commit is dropped.
    // The run stops on an error: commits what the rows before it posted (the failing row is
    // undone already). Returns the message of that commit's failure, empty when it succeeded or
    // when an earlier commit has failed (its own error is the run's).
    std::string stop(long recordsWritten) noexcept;
    void abandon() noexcept;
    // What the commits that succeeded hold.
    KeptRows kept() const;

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
    // The engine's savepoint, made in place (the constructor checks that it fits): a heap
    // allocation a row would cost more than the savepoint does.
    alignas(8) std::byte savepoint_[8];
};

}  // namespace mig
