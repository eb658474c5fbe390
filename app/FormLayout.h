// What the two windows (app/qt on Linux, app/win32 on Windows) share: where the rows go, and
// the arithmetic of a gauge.
#pragma once

#include <exception>
#include <optional>
#include <string>

namespace mig::form {

// One row per job: the button at left 24 (121 × 25), its gauge at left 168 (369 × 25), rows
// 32 pixels apart from top 16, in client coordinates.
constexpr int kButtonLeft = 24;
constexpr int kButtonWidth = 121;
constexpr int kGaugeLeft = 168;
constexpr int kGaugeWidth = 369;
constexpr int kRowHeight = 25;
constexpr int kFirstTop = 16;
constexpr int kRowStep = 32;

// A gauge's count: from 0 to its maximum. Each change says whether the percentage shown moved,
// for the window to repaint only then (a run holds the event loop, and a repaint per row would
// cost more than the row itself).
class GaugeCount {
  public:
    bool setMaximum(int n) {
        if (n < 0) n = 0;
        if (n == maximum_) return false;
        return change(n, progress_ > n ? n : progress_);
    }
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

// Runs a press's job: what it threw, as the text the window shows (nothing when it succeeded).
template <typename Run>
std::optional<std::string> failureOf(Run&& run) {
    try {
        run();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("falha desconhecida");
    }
}

}  // namespace mig::form
