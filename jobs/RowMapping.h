// What one job writes for each source row: bound once per run to the open source query and the
// legacy table's fields, then called once per row.
#pragma once

#include "legacy/LegacyTable.h"
#include "source/SourceQuery.h"

namespace mig {

class RowMapping {
  public:
    virtual ~RowMapping() = default;
    // Looks the fields up once, after the source query has been opened.
    virtual void bind(SqlQuery& source) = 0;
    // Writes the fields of the legacy record that the run has inserted.
    virtual void writeRow() = 0;
};

}  // namespace mig
