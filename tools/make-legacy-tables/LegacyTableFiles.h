// Creates empty legacy tables with the layouts the jobs write, keyed as the legacy system keys
// them (the code tables on their code, the tax rows on product and state): for the demo, the
// tests and the benchmarks. The migration itself never creates a table.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "jobs/Job.h"

namespace mig {

struct LegacyTableOptions {
    int blockSizeKiB = 2;
    std::string driver = "ascii";
    bool keyed = true;
    // Secondary indexes to add, each on one field of a table (its file name without the
    // extension, any case): {"Acadclie", "NOME"}.
    std::vector<std::pair<std::string, std::string>> indexes;
};

// The table declarations that carry whole layouts, with their key field counts.
struct LegacyTableLayout {
    const TableDecl* table;
    int keyFieldCount;
};
const std::vector<LegacyTableLayout>& legacyTableLayouts();

// Creates every legacy table in the folder, with the options' indexes on the tables it makes; an
// existing table is left alone unless replace, which removes every file of its family first and
// refuses (EngineError naming the folder) while the legacy system uses the folder. An index on
// a table that is not a legacy table is refused before anything is made.
void createLegacyTables(const std::filesystem::path& folder, const LegacyTableOptions& options,
                        bool replace = false);

// Creates one table from its declaration.
void createLegacyTable(const std::filesystem::path& folder, const TableDecl& decl,
                       int keyFieldCount, const LegacyTableOptions& options);

}  // namespace mig
