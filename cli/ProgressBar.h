// A job's progress on the terminal: counted as the window's gauges count (GaugeCount), redrawn
// only when the shown percentage changes.
#pragma once

#include <cstdio>
#include <string>

#include "run/GaugeCount.h"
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

    int percent() const { return count_.percentDone(); }
    int progress() const { return count_.progress(); }
    int maximum() const { return count_.maximum(); }

  private:
    void redraw();

    std::string label_;
    bool draw_;
    std::FILE* out_;
    GaugeCount count_;
    int shown_ = -1;
};

class NoPump : public MessagePump {
  public:
    void processMessages() override {}
};

}  // namespace mig
