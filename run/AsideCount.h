// The count statement on a connection of its own, on a thread of its own, while the run reads
// and writes its rows: the count no longer holds up the first row.
//
// Each connection is used by one thread at a time: the aside connection is opened, used and
// closed on the count's thread only, and the run's connection never sees that thread. The count
// and the rows are two statements either way; under read committed (the default) each already
// sees what was committed when it ran. Under a snapshot (RepeatableRead) both must read in one
// transaction, so the count is not taken aside then (Session decides).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "source/SourceQuery.h"

namespace mig {

class AsideCount {
  public:
    // Starts attaching with the connection's settings and running the lines of countSql, whose
    // one column is TOTAL, as the MANUTENCAO query would.
    AsideCount(const SqlConnection& like, std::span<const char* const> countSql);
    // Waits for the count's thread (a count cannot be cut short; it ends by itself).
    ~AsideCount();
    AsideCount(const AsideCount&) = delete;
    AsideCount& operator=(const AsideCount&) = delete;

    // The count has ended, with its total or an error.
    bool ready() const { return ready_.load(std::memory_order_acquire); }
    // Whether the aside connection could not be opened (nothing was counted): the run then
    // counts on its own connection, before its rows. Waits for the attachment only, not for
    // the count.
    bool couldNotAttach();
    // Waits for the count; the total, or the count statement's error as the run's connection
    // would have given it.
    int total();

  private:
    void count(ConnectionParams params, Regional regional, std::span<const char* const> countSql);
    void wait();
    void attachEnded(int state);

    std::atomic<bool> ready_{false};
    // Whether the aside connection is open: kAttaching until the count's thread knows. A mutex
    // and a condition, not std::atomic's wait: the Windows build's library implements that with
    // a wake-up that can be lost, and a run then waited for ever for a count long ended.
    static constexpr int kAttaching = 0, kAttached = 1, kAttachFailed = 2;
    std::mutex attachMutex_;
    std::condition_variable attachEnded_;
    int attach_ = kAttaching;
    int total_ = 0;
    std::exception_ptr error_;
    std::thread thread_;
};

}  // namespace mig
