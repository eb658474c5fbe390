#include "legacy/TableSafety.h"

#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

void applyTableSafety(const SafetySettings& safety) {
    pdx::configureSafety(
        {safety.flushEveryPost ? pdx::Durability::PerPost : pdx::Durability::PerRun, safety.backup,
         safety.backupFolder, safety.keepBackups});
}

void flushTables() {
    try {
        pdx::flushAll();
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
}

}  // namespace mig
