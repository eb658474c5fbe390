#include "run/RunGauge.h"

#include "run/SourceStatement.h"

namespace mig {

void RunGauge::show(int total) {
    // Each run starts from 0: the progress a finished run left would show 100% at once.
    progress_.reset();
    progress_.setMaximum(total);
    known_ = true;
}

void RunGauge::start(std::span<const char* const> countSql, SqlConnection* aside) {
    aside_.reset();
    known_ = false;
    rowsUncounted_ = 0;
    countError_ = nullptr;
    if (aside == nullptr) {
        show(countTotal(manutencao_, countSql));
        return;
    }
    // The run's connection first, as the count on it would: a source that cannot be reached
    // leaves the gauge alone.
    aside->open();
    progress_.reset();
    aside_.emplace(*aside, countSql);
    // Without a connection of its own the count runs here first, as without the read-ahead.
    if (aside_->couldNotAttach()) {
        aside_.reset();
        show(countTotal(manutencao_, countSql));
    }
}

void RunGauge::takeAsideCount() {
    int total = 0;
    try {
        total = aside_->total();
    } catch (...) {
        countError_ = std::current_exception();
        throw;
    }
    // The count has arrived: the gauge takes it, and the rows done while it was on its way.
    show(total);
    for (; rowsUncounted_ > 0; --rowsUncounted_) progress_.advance();
}

void RunGauge::settle(bool quiet) {
    if (known_) return;
    try {
        awaitCount();
    } catch (const std::exception&) {
        if (!quiet) throw;
    }
}

}  // namespace mig
