// What protects the legacy tables while a run writes them: the settings' durability and backup
// handed to the engine, and the flush that puts the posted records on the disk.
#pragma once

#include "settings/Settings.h"

namespace mig {

// Applies to every table written from now on.
void applyTableSafety(const SafetySettings& safety);

// Puts what every open table has posted on the disk; throws DataError.
void flushTables();

}  // namespace mig
