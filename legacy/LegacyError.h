// The errors a legacy table raises for one record: each names the table and, where there is
// one, the field, so that a run can say which source row they stopped and skip it when asked.
#pragma once

#include <string>
#include <utility>

#include "settings/DataError.h"

namespace mig {

enum class LegacyErrorKind {
    KeyViolation,    // the record's key is already in the table
    UnplaceableKey,  // a key or index text the table's sort order cannot place
    BadNumber,       // a text that is not a number for a number field
    BadValue,        // another value the field cannot take
    TableRefused,    // the table cannot be opened or written at all: every row would fail
};

class LegacyError : public DataError {
  public:
    LegacyError(LegacyErrorKind kind, std::string message, std::string table, std::string field)
        : DataError(std::move(message)),
          kind_(kind),
          table_(std::move(table)),
          field_(std::move(field)) {}
    LegacyErrorKind kind() const { return kind_; }
    const std::string& table() const { return table_; }  // "Acadclie"
    const std::string& field() const { return field_; }  // the field(s); empty for the table
    // A record that fails this way can be skipped and the run can go on with the next one.
    bool rowOnly() const { return kind_ != LegacyErrorKind::TableRefused; }

  private:
    LegacyErrorKind kind_;
    std::string table_;
    std::string field_;
};

}  // namespace mig
