// The statements a run executes on a query of its own: the count of the rows it will walk
// (on MANUTENCAO, or aside on a connection of its own), and the rows an update walks.
#pragma once

#include <span>

#include "source/SourceQuery.h"

namespace mig {

// Closes the query, puts the lines of sql in place of the statement it held, and executes it.
void openStatement(SqlQuery& query, std::span<const char* const> sql);

// Executes the count statement on the query (as openStatement does); its one column, TOTAL, is
// the number of rows the run will walk.
int countTotal(SqlQuery& query, std::span<const char* const> countSql);

}  // namespace mig
