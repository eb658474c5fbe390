// A run's gauge: its maximum is the count of the source rows, and it moves on by one with each
// row done. The count comes first, on MANUTENCAO; or it runs aside (run/AsideCount.h) while the
// rows are read and written, and then the gauge counts the rows done until the count arrives and
// shows them when it does, at the latest at the last row.
#pragma once

#include <exception>
#include <optional>
#include <span>

#include "run/AsideCount.h"
#include "run/Session.h"
#include "source/SourceQuery.h"

namespace mig {

class RunGauge {
  public:
    RunGauge(SqlQuery& manutencao, Progress& progress)
        : manutencao_(manutencao), progress_(progress) {}

    // A run starts: the count runs aside on a connection like `aside`, or, with none, here on
    // MANUTENCAO, first. The gauge starts from 0 either way.
    void start(std::span<const char* const> countSql, SqlConnection* aside);

    // A row done: the gauge moves on, or counts the row until the count arrives.
    void rowDone() {
        if (known_) {
            progress_.advance();
            return;
        }
        ++rowsUncounted_;
        if (aside_->ready()) awaitCount();
    }

    // The aside count, waited for before each commit until it has arrived, and at the last row:
    // the gauge shows every row before the window's last event pass. Throws the count's error
    // (kept: see countError).
    void awaitCount() {
        if (known_ || !aside_) return;
        takeAsideCount();
    }

    // After the walk, however it ended: a count not yet taken is waited for. quiet: the walk
    // failed, and a failing count must not hide why.
    void settle(bool quiet);

    // The count's error when it failed (the run then keeps nothing); none otherwise.
    const std::exception_ptr& countError() const { return countError_; }

  private:
    void show(int total);
    void takeAsideCount();

    SqlQuery& manutencao_;
    Progress& progress_;
    // The run's count while it is on its way, and the rows done meanwhile.
    std::optional<AsideCount> aside_;
    int rowsUncounted_ = 0;
    bool known_ = false;  // the gauge has its maximum
    std::exception_ptr countError_;
};

}  // namespace mig
