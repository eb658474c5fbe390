// The products job (a product record and a tax row per stock item) and the product update
// (location and last purchase and sale dates of products already in the legacy table).
#pragma once

#include <span>

#include "jobs/Declarations.h"
#include "jobs/MappingPlan.h"

namespace mig {

extern const std::span<const char* const> kProdutosCount;
extern const QueryDecl kProdutoQuery;
extern const TableDecl kProdutoTable;  // S_PRODUTO, the whole product layout
extern const TableDecl kTribTable;     // S_TRIB
extern const std::span<const MappingStep> kProdutoMapping;
extern const std::span<const MappingStep> kTribMapping;

extern const std::span<const char* const> kAtualizaCount;
extern const std::span<const char* const> kAtualizaRows;  // run on MANUTENCAO itself
extern const TableDecl kProdutosTable;                    // S_PRODUTOS under AUTOMAC

}  // namespace mig
