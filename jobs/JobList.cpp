/*
 * Gathers the separately defined jobs into one fixed order and hands it out as a view.
 */
#include "jobs/JobList.h"

#include <array>

namespace mig {

std::span<const Job* const> jobList() {
    // Static, so the returned span stays valid after the call.
    static const std::array<const Job*, 7> jobs{&kGruposJob,       &kVendedorJob, &kClientesJob,
                                                &kFornecedoresJob, &kTipoJob,     &kProdutosJob,
                                                &kAtualizaJob};
    return jobs;
}

}  // namespace mig
