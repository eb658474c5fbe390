// A persistent field of a legacy table: a column of the Paradox table bound by name at open,
// written and read in the table's record states.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "legacy/LossObserver.h"
#include "settings/DateTime.h"

namespace pdx {
class Record;
}

namespace mig {

// The table's field types each kind accepts at open: Text alpha; Float number or money; Integer
// long or autoincrement; Smallint short; Date date; Logical logical; Memo memo or formatted
// memo; Timestamp timestamp; Blob BLOB.
enum class LegacyKind { Text, Float, Integer, Smallint, Date, Logical, Memo, Timestamp, Blob };

// The kind as messages name it: "text", "float", ...
const char* legacyKindName(LegacyKind kind);

class LegacyTable;

class LegacyField {
  public:
    const std::string& name() const { return name_; }
    const std::string& objectName() const { return objectName_; }
    LegacyKind kind() const { return kind_; }
    int size() const { return size_; }
    LegacyTable& table() const { return *table_; }

    // Writes; the table must be in insert or edit state. A value the field cannot take throws
    // LegacyError (BadNumber, BadValue) naming the table and the field.
    void setAsString(std::string_view text);  // Windows-1252; cut to Size; empty = NULL
    void setAsFloat(double value);
    void setAsInteger(std::int32_t value);
    void setAsDateTime(TDateTime value);  // stores the day
    void clear();

    // Reads of the current record.
    bool isNull() const;
    std::string asString() const;
    double asFloat() const;
    std::int32_t asInteger() const;
    TDateTime asDateTime() const;

  private:
    friend class LegacyTable;
    // Tells the observer what the field lost of given (kept is what was stored).
    void tellLosses(LossObserver& observer, const pdx::Record& record, std::string_view given,
                    std::string_view kept) const;
    LegacyField(LegacyTable& table, std::string name, LegacyKind kind, int size,
                std::string objectName)
        : table_(&table),
          name_(std::move(name)),
          objectName_(std::move(objectName)),
          kind_(kind),
          size_(size) {}
    LegacyTable* table_;
    std::string name_;
    std::string objectName_;
    LegacyKind kind_;
    int size_;
    int index_ = -1;      // position in the physical table, bound at open
    int storedSize_ = 0;  // the bytes the table's field holds, bound at open
};

}  // namespace mig
