#include "source/RowReader.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <exception>

#include "base/Messages.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// The run hands slots back in groups of this many rows (or when it has caught up with the
// reader), so that the two threads meet on the lock about once every so many rows, not at each.
constexpr std::uint64_t kReleaseEvery = 16;
// A run that has caught up with the reader sleeps until this many rows are ready (or the end
// or an error comes), not one: when fetching is the slower side, the run would otherwise be
// woken, and put back to sleep, at every row.
constexpr std::uint64_t kWakeAfter = 16;
// The reader makes the rows it fetched known in groups of at most this many (fewer when the
// ring has less room): one look at the lock a group.
constexpr std::uint64_t kPublishEvery = 16;

}  // namespace

RowReader::RowReader(Firebird::IMaster* master, Firebird::IResultSet* cursor,
                     std::size_t messageLength, std::size_t rows, std::string query,
                     std::size_t slotsHeldBack)
    : master_(master),
      cursor_(cursor),
      slotWords_((messageLength + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t)),
      rows_(rows < 2 ? 2 : rows),
      query_(std::move(query)),
      slotsHeldBack_(slotsHeldBack),
      ring_(slotWords_ * rows_) {
    thread_ = std::thread([this] { read(); });
}

RowReader::~RowReader() {
    stop();
}

unsigned char* RowReader::slot(std::uint64_t row) {
    return reinterpret_cast<unsigned char*>(ring_.data() + (row % rows_) * slotWords_);
}

void RowReader::stop() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopAsked_ = true;
    }
    roomMade_.notify_one();
    thread_.join();
}

const unsigned char* RowReader::next() {
    // Every row taken so far is done with: the row the run was on is given up by this call.
    const bool caughtUp = taken_ == known_;
    if (caughtUp || taken_ - lastRelease_ >= kReleaseEvery) {
        std::unique_lock lock(mutex_);
        released_ = taken_;
        lastRelease_ = taken_;
        if (readerWaiting_) roomMade_.notify_one();
        if (caughtUp) {
            wanted_ = taken_ + std::min<std::uint64_t>(kWakeAfter, rows_ / 2);
            awaitRows(lock);
        }
        known_ = fetched_;
        if (known_ == taken_) {
            if (state_ == State::Failed) throw DataError(error_);
            return nullptr;
        }
    }
    return slot(taken_++);
}

void RowReader::awaitRows(std::unique_lock<std::mutex>& lock) {
    // The run has just given back every row it took. From here, a reader that decides to wait
    // for room has been given all the room there is: it would wait for the run, and the run for
    // it. (The reader's decision from before this call does not count: it may not have seen the
    // room yet, and is woken to look again.)
    const std::uint64_t readerWaitsBefore = readerWaits_;
    runWaiting_ = true;
    while (fetched_ < wanted_ && state_ == State::Reading) {
        if (readerWaiting_ && readerWaits_ != readerWaitsBefore) {
            runWaiting_ = false;
            stopAsked_ = true;
            roomMade_.notify_one();
            throw DataError(
                base::format(msg::QueryError,
                             {{"query", query_}, {"error", base::format(msg::ReadAheadStalled)}}));
        }
        rowReady_.wait(lock);
    }
    runWaiting_ = false;
}

void RowReader::read() {
    // A status of the reader's own: the connection's belongs to the run's thread.
    Firebird::IStatus* status = master_->getStatus();
    try {
        fetchAll(status);
    } catch (const std::exception& e) {
        // Whatever ends the reader is told to the run, which would otherwise wait for it.
        const std::lock_guard lock(mutex_);
        error_ =
            base::format(msg::QueryError,
                         {{"query", query_},
                          {"error", base::format(msg::ReadAheadEnded, {{"reason", e.what()}})}});
        state_ = State::Failed;
    } catch (...) {
        const std::lock_guard lock(mutex_);
        error_ = base::format(
            msg::QueryError,
            {{"query", query_},
             {"error",
              base::format(msg::ReadAheadEnded, {{"reason", base::format(msg::UnknownError)}})}});
        state_ = State::Failed;
    }
    // fetchAll returns only at the end of data, an error or a stop, each told in state_.
    rowReady_.notify_one();
    status->dispose();
}

void RowReader::fetchAll(Firebird::IStatus* status) {
    Firebird::CheckStatusWrapper st(status);
    std::uint64_t row = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!stopAsked_ && row - released_ + slotsHeldBack_ >= rows_) {
            readerWaiting_ = true;
            ++readerWaits_;
            if (runWaiting_) rowReady_.notify_one();  // the run may be waiting for this reader
            roomMade_.wait(lock);
            readerWaiting_ = false;
        }
        if (stopAsked_) {
            state_ = State::Stopped;
            break;
        }
        // The rows fetched before the next look: the room there is, in groups, so that the
        // lock is taken once a group, not once a row.
        const std::uint64_t batch =
            std::min<std::uint64_t>(kPublishEvery, rows_ - slotsHeldBack_ - (row - released_));
        lock.unlock();
        std::uint64_t got = 0;
        int result = Firebird::IStatus::RESULT_OK;
        std::string error;
        for (; got < batch && !stopAsked_.load(std::memory_order_relaxed); ++got) {
            result = cursor_->fetchNext(&st, slot(row + got));
            if (result == Firebird::IStatus::RESULT_NO_DATA) break;
            if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
                char text[2048];
                master_->getUtilInterface()->formatStatus(text, sizeof text, status);
                error = base::format(msg::QueryError, {{"query", query_}, {"error", text}});
                break;
            }
        }
        lock.lock();
        row += got;
        fetched_ = row;
        if (result == Firebird::IStatus::RESULT_NO_DATA) {
            state_ = State::End;
        } else if (!error.empty()) {
            error_ = std::move(error);
            state_ = State::Failed;
        }
        if (runWaiting_ && (fetched_ >= wanted_ || state_ != State::Reading))
            rowReady_.notify_one();
        if (state_ != State::Reading) break;
    }
}

}  // namespace mig
