#include "cli/ProgressBar.h"

namespace mig {

// The bar is drawn from its first change on, 0% included (redraw skips a percentage already
// shown), so a job over an empty source still shows its line.
void ProgressBar::setMaximum(int n) {
    const int before = count_.maximum();
    count_.setMaximum(n);
    if (count_.maximum() != before) redraw();
}

void ProgressBar::advance() {
    count_.advance();
    redraw();
}

void ProgressBar::reset() {
    count_.reset();
    redraw();
}

void ProgressBar::redraw() {
    if (!draw_) return;
    const int shown = percent();
    if (shown == shown_) return;
    shown_ = shown;
    constexpr int kWidth = 40;
    const int filled = shown * kWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kWidth - filled), ' ');
    std::fprintf(out_, "\r%-14s [%s] %3d%%", label_.c_str(), bar.c_str(), shown);
    std::fflush(out_);
}

void ProgressBar::finish() {
    if (draw_ && shown_ >= 0) std::fputc('\n', out_);
    shown_ = -1;
}

}  // namespace mig
