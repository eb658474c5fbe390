// A gauge's count from 0 to its maximum, as every progress display counts it: the window's
// gauges (both toolkits) and migracao-cli's bar. Each change says whether the percentage shown
// moved, for the display to redraw only then (a run holds the event loop, and a repaint per row
// would cost more than the row itself).
#pragma once

namespace mig {

class GaugeCount {
  public:
    // Same maximum: nothing changes. Otherwise the maximum becomes n (a count below 0 is 0) and
    // the progress is lowered to n when above it.
    bool setMaximum(int n) {
        if (n < 0) n = 0;
        if (n == maximum_) return false;
        return change(n, progress_ > n ? n : progress_);
    }
    // Progress + 1, never past the maximum.
    bool advance() { return progress_ < maximum_ && change(maximum_, progress_ + 1); }
    bool reset() { return change(maximum_, 0); }

    int maximum() const { return maximum_; }
    int progress() const { return progress_; }
    // Whole part of 100 × progress ÷ maximum; 0 when the maximum is 0. In 64 bits: 100 ×
    // progress overflows an int from 21,474,837 rows on.
    int percentDone() const {
        if (maximum_ <= 0) return 0;
        return static_cast<int>(static_cast<long long>(progress_) * 100 / maximum_);
    }

  private:
    bool change(int maximum, int progress) {
        const int before = percentDone();
        maximum_ = maximum;
        progress_ = progress;
        return percentDone() != before;
    }

    int maximum_ = 100;
    int progress_ = 0;
};

}  // namespace mig
