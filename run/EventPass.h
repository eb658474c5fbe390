// When a run lets the window's waiting events through: at the end of its first row, at the end
// of its last row, and at the end of any row that ends a millisecond or more after the last
// pass. The pass is what lets the window repaint and answer during a run; over an empty queue it
// is still a system call (ppoll under Qt, PeekMessage on Windows), a fair part of a short row,
// and a millisecond is far below what an operator can see or feel.
#pragma once

#include <chrono>

namespace mig {

class EventPass {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::milliseconds(1);

    // Whether the events are let through at the end of this row.
    bool due(bool lastRow, Clock::time_point now = Clock::now()) {
        if (passed_ && !lastRow && now - last_ < kInterval) return false;
        passed_ = true;
        last_ = now;
        return true;
    }

  private:
    bool passed_ = false;
    Clock::time_point last_{};
};

}  // namespace mig
