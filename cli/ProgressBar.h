// A job's progress on the terminal: the same maximum-and-advance rules as the window's gauge,
// redrawn only when the shown percentage changes.
#pragma once

#include <cstdio>
#include <string>

#include "run/Session.h"

namespace mig {

class ProgressBar : public Progress {
  public:
    ProgressBar(std::string label, bool draw, std::FILE* out = stderr)
        : label_(std::move(label)), draw_(draw), out_(out) {}

    void setMaximum(int n) override;
    void advance() override;
    void reset() override;
    // Ends the bar's line.
    void finish();

    int percent() const {
        return maximum_ == 0 ? 0 : static_cast<int>(100LL * progress_ / maximum_);
    }
    int progress() const { return progress_; }
    int maximum() const { return maximum_; }

  private:
    void redraw();

    std::string label_;
    bool draw_;
    std::FILE* out_;
    int maximum_ = 100;
    int progress_ = 0;
    int shown_ = -1;
};

class NoPump : public MessagePump {
  public:
    void processMessages() override {}
};

}  // namespace mig
