// The three small jobs that copy a code and a name per row: product groups, salespeople and
// payment kinds.
#pragma once

#include <span>

#include "jobs/Declarations.h"
#include "jobs/MappingPlan.h"

namespace mig {

extern const std::span<const char* const> kGruposCount;
extern const QueryDecl kGruposQuery;
extern const TableDecl kGrupoTable;
extern const std::span<const MappingStep> kGruposMapping;

extern const std::span<const char* const> kVendedorCount;
extern const QueryDecl kVendedorQuery;
extern const TableDecl kVendedorTable;
extern const std::span<const MappingStep> kVendedorMapping;

extern const std::span<const char* const> kTipoCount;
extern const QueryDecl kTipoQuery;
extern const TableDecl kTipoTable;
extern const std::span<const MappingStep> kTipoMapping;

}  // namespace mig
