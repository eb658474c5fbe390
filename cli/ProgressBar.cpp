#include "cli/ProgressBar.h"

namespace mig {

void ProgressBar::setMaximum(int n) {
    if (n == maximum_) return;
    maximum_ = n;
    if (progress_ > n) progress_ = n;
    redraw();
}

void ProgressBar::advance() {
    if (progress_ < maximum_) ++progress_;
    redraw();
}

void ProgressBar::reset() {
    progress_ = 0;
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
