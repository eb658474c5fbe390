// What runs found, row by row: the rows that failed or would fail, and what the legacy tables'
// layouts lose of the values written (texts cut, characters the code page lacks, NULLs made
// into an empty text or zero). Each finding goes to a sink as it is made (a report file);
// only counts and the first few examples stay in memory, so a run of any size is watched in
// bounded memory.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "run/RunObserver.h"
#include "settings/DataError.h"

namespace mig {

enum class FindingKind {
    KeyViolation,
    UnplaceableKey,
    BadNumber,
    RefusedTable,
    Cut,
    ReplacedChar,
    Error,
};

// key_violation, unplaceable_key, bad_number, refused_table, cut, replaced_char, error.
const char* findingKindName(FindingKind kind);

// Texts in UTF-8: messages as the program makes them, values converted from Windows-1252.
struct Finding {
    std::string job;
    long sourceRow = 0;  // 0: before the first row
    std::string sourceKey;
    std::string table;
    std::string field;
    FindingKind kind = FindingKind::Error;
    std::string detail;    // the message, without the row (that is in the columns above)
    bool skipped = false;  // a failing row that was skipped (the run went on)
    const base::MessageText* rowKind = nullptr;  // the word for the source's rows

    // The source row, as rowPlaceText shows it ("source row 57, client 42").
    RowPlace place() const { return RowPlace{sourceRow, rowKind, sourceKey}; }
};

class FindingSink {
  public:
    virtual ~FindingSink() = default;
    virtual void add(const Finding& finding) = 0;
};

class Findings : public RunObserver {
  public:
    // skipFailingRows: a failing row is recorded and skipped; otherwise it stops the run.
    explicit Findings(bool skipFailingRows, FindingSink* sink = nullptr);

    // Applied to every message before it is recorded (a check puts the legacy folders' own
    // names back in place of its copies').
    void setMessageRewrite(std::function<std::string(std::string_view)> rewrite);

    // Before each job's run: what its findings are filed under.
    void startJob(std::string job);
    // A job's run threw: recorded (at the row where the run ended) unless it is the failing
    // row already recorded.
    void jobFailed(const std::exception& error);

    void runStarted(const SourceRow& row) override;
    bool rowFailed(const LegacyError& error) override;
    void runEnded(const SourceRow& row, const RunSummary& outcome) override;
    void textCut(const LegacyField& field, std::string_view given,
                 std::string_view stored) override;
    void charsReplaced(const LegacyField& field, std::string_view given,
                       std::string_view stored) override;
    void nullWritten(const LegacyField& field, std::string_view written) override;

    // Rows that failed (skipped, or the one that stopped a run), over every job.
    long failedRows() const { return failedRows_; }
    // Rows that failed and were skipped, over every job; of one kind.
    long skippedRows() const { return skippedRows_; }
    long skippedCount(FindingKind kind) const {
        return skippedCounts_[static_cast<std::size_t>(kind)];
    }
    // Where the job's run ended (row 0 when it ended before its first row, or never started)
    // and what it left: rows read, records kept, rows skipped.
    const RowPlace& endedAt() const { return ended_; }
    const RunSummary& outcome() const { return outcome_; }
    // Runs stopped by a table that would refuse them.
    long refusedTables() const { return refusedTables_; }
    // Runs stopped by anything else (source, settings, disk): a check could not finish them.
    long otherStops() const { return otherStops_; }
    // Findings of one kind, over every job.
    long count(FindingKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }

    static constexpr std::size_t kExamples = 3;
    static constexpr std::size_t kListedFailures = 20;

    // What one field lost, over a job: how many values and the first few examples.
    struct Loss {
        long count = 0;
        std::vector<std::string> examples;  // "source value -> stored" and the like
    };
    enum class LossKind { Cut, ReplacedChar, Null };
    // (job, table, field, kind) in the order of the job names, tables and fields.
    using LossKey = std::tuple<std::string, std::string, std::string, LossKind>;
    const std::map<LossKey, Loss>& losses() const { return losses_; }
    // The first failing rows and run stops, in order.
    const std::vector<Finding>& listedFailures() const { return listed_; }

  private:
    void add(Finding finding);
    Finding at(std::string table, std::string field, FindingKind kind, std::string detail) const;
    void loss(const LegacyField& field, LossKind kind, std::string example);
    Loss& lossOf(const LegacyField& field, LossKind kind);
    std::string rewrite(std::string_view message) const;

    bool skip_;
    FindingSink* sink_;
    std::function<std::string(std::string_view)> rewrite_;
    std::string job_;
    const SourceRow* row_ = nullptr;  // during a run
    RowPlace ended_;                  // where the last run ended
    bool stopRecorded_ = false;
    long failedRows_ = 0;
    long refusedTables_ = 0;
    long otherStops_ = 0;
    long skippedRows_ = 0;
    std::array<long, 7> counts_{};
    std::array<long, 7> skippedCounts_{};
    RunSummary outcome_;
    std::map<LossKey, Loss> losses_;
    // The job's entries by field: a NULL in every row must not cost a lookup by names.
    std::map<std::pair<const LegacyField*, LossKind>, Loss*> lossByField_;
    std::vector<Finding> listed_;
};

}  // namespace mig
