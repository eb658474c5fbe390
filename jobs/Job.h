// One conversion job as a declaration: its names, the statements that count and read its
// source rows, the persistent source fields, the legacy tables it writes and the mapping for
// each. The session builds its components from these, the windows build their rows from them
// and migracao-cli takes its job names from them.
#pragma once

#include <span>

#include "jobs/Declarations.h"
#include "jobs/MappingPlan.h"

namespace mig {

enum class JobId { Grupos, Vendedor, Clientes, Fornecedores, Tipo, Produtos, Atualiza };

// How the run walks the source rows.
enum class Walk {
    // One new record in the job's table per source row.
    CopyRows,
    // A record in the first table and then one in the second per source row; the second table
    // is opened after the first record has been posted.
    CopyWithSecondRecord,
    // The row statement runs on MANUTENCAO itself; the record the key finds in the job's table
    // is edited with the mapping's fields, and a row whose key finds nothing is passed over.
    UpdateFound,
};

// A legacy table the job writes and the rule for each field it fills.
struct TableWrite {
    const TableDecl* table;
    std::span<const MappingStep> mapping;
};

// How an update finds its record: the legacy field located on the source column's trimmed text.
struct LocateKey {
    const char* legacyField = nullptr;
    const char* source = nullptr;
};

struct Job {
    JobId id;
    const char* cliName;  // the name migracao-cli takes
    const char* caption;  // the button's caption
    const char* button;   // the window's object names for the job's button and gauge
    const char* gauge;
    Walk walk;
    std::span<const char* const> countSql;     // run on MANUTENCAO; gives TOTAL
    const QueryDecl* source = nullptr;         // the source query (none for UpdateFound)
    std::span<const char* const> rowSql = {};  // UpdateFound: the rows, run on MANUTENCAO
    std::span<const TableWrite> tables;
    LocateKey key{};  // UpdateFound
};

}  // namespace mig
