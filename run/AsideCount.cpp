/*
 * Runs a count in a thread started by the constructor, on a second connection. The attach state
 * passes under a mutex, so it can be known while the count still runs. The total or the exception
 * is plain data, read after the join.
 */
#include "run/AsideCount.h"

#include "run/SourceStatement.h"

namespace mig {

// The thread holds only a view of countSql, so its lines must outlive the count.
AsideCount::AsideCount(const SqlConnection& like, std::span<const char* const> countSql)
    : thread_(&AsideCount::count, this, like.params(), like.regional(), countSql) {}

AsideCount::~AsideCount() {
    wait();
}

void AsideCount::wait() {
    if (thread_.joinable()) thread_.join();
}

bool AsideCount::couldNotAttach() {
    std::unique_lock<std::mutex> lock(attachMutex_);
    attachEnded_.wait(lock, [this] { return attach_ != kAttaching; });
    return attach_ == kAttachFailed;
}

void AsideCount::attachEnded(int state) {
    {
        std::lock_guard<std::mutex> lock(attachMutex_);
        // The first outcome stands: a count that fails once attached also ends in
        // attachEnded(kAttachFailed), and attach_ stays kAttached.
        if (attach_ != kAttaching) return;
        attach_ = state;
    }
    attachEnded_.notify_all();
}

int AsideCount::total() {
    wait();
    if (error_) std::rethrow_exception(error_);
    return total_;
}

void AsideCount::count(ConnectionParams params, Regional regional,
                       std::span<const char* const> countSql) {
    try {
        SqlConnection connection(std::move(params), std::move(regional));
        try {
            connection.open();
        } catch (const std::exception&) {
            attachEnded(kAttachFailed);
            throw;
        }
        attachEnded(kAttached);
        SqlQuery manutencao(connection, "MANUTENCAO");
        total_ = countTotal(manutencao, countSql);
    } catch (...) {
        error_ = std::current_exception();
        attachEnded(kAttachFailed);  // when the connection could not even be made
    }
    // Stored last, so a reader that sees true also sees total_ or error_.
    ready_.store(true, std::memory_order_release);
}

}  // namespace mig
