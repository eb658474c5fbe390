#include "legacy/TableSafety.h"

#include <chrono>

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
    int rows = 0, everyRows = 1, everyMillis = 0;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool finished = false;

    void commit() {
        try {
            txn.commit();
        } catch (const pdx::EngineError& e) {
            throw DataError(e.what());
        }
        rows = 0;
        last = std::chrono::steady_clock::now();
    }
};

TableCommits::TableCommits(int rows, int millis) : impl_(std::make_unique<Impl>()) {
    impl_->everyRows = rows;
    impl_->everyMillis = millis;
}

TableCommits::~TableCommits() {
    if (impl_->finished) return;
    try {
        impl_->txn.commit();
    } catch (const pdx::EngineError&) {
        // the run's own error says more; the rows since the last commit are undone
    }
}

void TableCommits::rowDone() {
    Impl& m = *impl_;
    if (++m.rows >= m.everyRows || m.txn.cacheFull() ||
        std::chrono::steady_clock::now() - m.last >= std::chrono::milliseconds(m.everyMillis))
        m.commit();
}

void TableCommits::finish() {
    impl_->finished = true;
    impl_->commit();
}

struct RowScope::Impl {
    pdx::Savepoint savepoint;
};

RowScope::RowScope() : impl_(std::make_unique<Impl>()) {}

RowScope::~RowScope() = default;

void RowScope::release() {
    impl_->savepoint.release();
}

}  // namespace mig
