#include "legacy/TableSafety.h"

#include <chrono>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "base/Messages.h"
#include "paradox/Backup.h"
#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

void applyTableSafety(const SafetySettings& safety) {
    pdx::configureSafety({safety.backup, safety.backupFolder, safety.keepBackups});
}

void flushTables() {
    try {
        pdx::flushAll();
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
}

struct TableCommits::Impl {
    pdx::Transaction txn;
    std::string tables;
    int everyRows = 1, everyMillis = 0;
    long rowsDone = 0, rowsPending = 0;
    KeptRows kept;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool ended = false;   // finished or stopped
    bool failed = false;  // a commit failed: its rows are undone, the run ends
    std::function<void()> gate;

    // Throws DataError saying which source rows were not kept, or what the gate threw.
    void commit(long recordsWritten) {
        if (gate) gate();
        try {
            txn.commit();
        } catch (const std::exception& e) {
            failed = true;
            throw DataError(notKept(e.what()));
        }
        kept = {rowsDone, recordsWritten};
        rowsPending = 0;
        last = std::chrono::steady_clock::now();
    }

    std::string notKept(const std::string& reason) const {
        if (kept.rows == 0)
            return base::format(msg::CommitFailedNothingKept,
                                {{"tables", tables}, {"reason", reason}});
        return base::format(msg::CommitFailedAfterRow,
                            {{"tables", tables}, {"row", kept.rows}, {"reason", reason}});
    }
};

TableCommits::TableCommits(int rows, int millis, std::string tables)
    : impl_(std::make_unique<Impl>()) {
    impl_->tables = std::move(tables);
    impl_->everyRows = rows;
    impl_->everyMillis = millis;
}

TableCommits::~TableCommits() {
    if (impl_->ended || impl_->failed) return;
    try {
        impl_->txn.commit();
    } catch (...) {
        // an error the run did not catch is leaving it; that error is the one to report
    }
}

void TableCommits::rowDone(long recordsWritten, std::chrono::steady_clock::time_point now) {
    Impl& m = *impl_;
    ++m.rowsDone;
    if (++m.rowsPending >= m.everyRows || m.txn.cacheFull() ||
        now - m.last >= std::chrono::milliseconds(m.everyMillis))
        m.commit(recordsWritten);
}

void TableCommits::finish(long recordsWritten) {
    impl_->ended = true;
    if (!impl_->failed) impl_->commit(recordsWritten);
}

std::string TableCommits::stop(long recordsWritten) noexcept {
    Impl& m = *impl_;
    if (m.ended || m.failed) return {};
    m.ended = true;
    try {
        m.commit(recordsWritten);
        return {};
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return m.notKept(base::format(msg::UnknownError));
    }
}

void TableCommits::beforeEachCommit(std::function<void()> gate) {
    impl_->gate = std::move(gate);
}

void TableCommits::abandon() noexcept {
    impl_->ended = true;
    try {
        impl_->txn.rollback();
    } catch (...) {
        // the transaction drops what is left when the run's commits end
    }
}

KeptRows TableCommits::kept() const {
    return impl_->kept;
}

namespace {
pdx::Savepoint& savepointIn(std::byte* storage) {
    return *std::launder(reinterpret_cast<pdx::Savepoint*>(storage));
}
}  // namespace

RowScope::RowScope() {
    static_assert(sizeof(pdx::Savepoint) <= sizeof savepoint_ && alignof(pdx::Savepoint) <= 8);
    new (savepoint_) pdx::Savepoint();
}

RowScope::~RowScope() {
    savepointIn(savepoint_).~Savepoint();
}

void RowScope::release() {
    savepointIn(savepoint_).release();
}

}  // namespace mig
