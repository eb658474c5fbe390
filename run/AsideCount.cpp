#include "run/AsideCount.h"

namespace mig {

AsideCount::AsideCount(const SqlConnection& like, std::span<const char* const> countSql)
    : thread_(&AsideCount::count, this, like.params(), like.regional(), countSql) {}

AsideCount::~AsideCount() {
    wait();
}

void AsideCount::wait() {
    if (thread_.joinable()) thread_.join();
}

bool AsideCount::couldNotAttach() {
    wait();
    return attachFailed_;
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
            attachFailed_ = true;
            throw;
        }
        SqlQuery manutencao(connection, "MANUTENCAO");
        for (const char* line : countSql) manutencao.addSql(line);
        manutencao.open();
        total_ = manutencao.fieldByName("TOTAL").asInteger();
    } catch (...) {
        error_ = std::current_exception();
    }
    ready_.store(true, std::memory_order_release);
}

}  // namespace mig
