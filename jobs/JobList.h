// The seven jobs, each declared whole in its own file, and their order: the order of the
// window's rows and of migracao-cli's "all".
#pragma once

#include <span>

#include "jobs/Job.h"

namespace mig {

extern const Job kGruposJob;        // jobs/GruposJob.cpp
extern const Job kVendedorJob;      // jobs/VendedorJob.cpp
extern const Job kClientesJob;      // jobs/ClientesJob.cpp
extern const Job kFornecedoresJob;  // jobs/FornecedoresJob.cpp
extern const Job kTipoJob;          // jobs/TipoJob.cpp
extern const Job kProdutosJob;      // jobs/ProdutosJob.cpp
extern const Job kAtualizaJob;      // jobs/AtualizaJob.cpp

// The jobs in button order. A front end makes one row per job in this order: a button with the
// job's caption and a gauge beside it, named as the job's button and gauge names say.
std::span<const Job* const> jobList();

}  // namespace mig
