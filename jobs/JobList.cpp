#include "jobs/JobList.h"

#include <array>
#include <stdexcept>

namespace mig {

std::span<const Job* const> jobList() {
    static const std::array<const Job*, 7> jobs{&kGruposJob,       &kVendedorJob, &kClientesJob,
                                                &kFornecedoresJob, &kTipoJob,     &kProdutosJob,
                                                &kAtualizaJob};
    return jobs;
}

const Job& jobById(JobId id) {
    for (const Job* job : jobList())
        if (job->id == id) return *job;
    throw std::logic_error("unknown job");
}

}  // namespace mig
