// The clients job: clients joined with their address and additional-data rows.
#pragma once

#include <span>

#include "jobs/Declarations.h"
#include "jobs/MappingPlan.h"

namespace mig {

extern const std::span<const char* const> kClientesCount;
extern const QueryDecl kClientesQuery;
extern const TableDecl kClienteTable;
extern const std::span<const MappingStep> kClientesMapping;

}  // namespace mig
