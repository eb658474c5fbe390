#include "legacy/TableSafety.h"

#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

void applyTableSafety(const SafetySettings& safety) {
    pdx::configureSafety({safety.backup, safety.backupFolder});
}

void flushTables() {
    try {
        pdx::flushAll();
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
}

}  // namespace mig
