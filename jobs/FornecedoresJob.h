// The suppliers job: suppliers joined with their additional data and address rows.
#pragma once

#include <span>

#include "jobs/Declarations.h"
#include "jobs/MappingPlan.h"

namespace mig {

extern const std::span<const char* const> kFornecedoresCount;
extern const QueryDecl kFornecedoresQuery;
extern const TableDecl kFornecedorTable;
extern const std::span<const MappingStep> kFornecedoresMapping;

}  // namespace mig
