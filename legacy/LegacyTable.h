// The legacy tables as the jobs see them: a Paradox table opened by file name under an alias,
// with persistent fields declared per table, and the record states browse, insert and edit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/LegacyError.h"
#include "legacy/LegacyField.h"
#include "legacy/LossObserver.h"

namespace mig {

// Alias name (upper case) to folder.
class Aliases {
  public:
    void set(const std::string& alias, std::filesystem::path folder);
    const std::filesystem::path& folder(const std::string& alias) const;  // throws DataError

  private:
    std::map<std::string, std::filesystem::path> folders_;
};

class LegacyTable {
  public:
    enum class State { Inactive, Browse, Insert, Edit };

    // componentName is S_CLIENTE and the like; tableName the file name ("Acadclie.DB"),
    // matched without regard to case inside the alias folder.
    LegacyTable(const Aliases& aliases, std::string componentName, std::string alias,
                std::string tableName);
    ~LegacyTable();
    LegacyTable(const LegacyTable&) = delete;
    LegacyTable& operator=(const LegacyTable&) = delete;

    // Text fields declared without a size get 20.
    LegacyField& declareField(std::string name, LegacyKind kind, int size = 0,
                              std::string objectName = {});

    // Does nothing when open. A table that cannot be opened throws LegacyError (TableRefused).
    void open();
    void close();  // drops a pending record
    bool active() const;
    State state() const;

    void insert();  // settles a pending record first (posts it if written, else drops it)
    void edit();    // current record into edit state; nothing when already inserting/editing
    // Throws LegacyError for a key violation, a key the sort order cannot place or a table that
    // refuses writes (message "Key violation in Acadclie: CODIGO 000042 is already there"),
    // DataError for the rest; the record stays pending.
    void post();
    void cancel();  // drops the pending record
    bool locate(std::string_view fieldName, std::string_view value);

    LegacyField& fieldByName(std::string_view name);
    // The table's file name without its extension ("Acadclie"), as messages name it.
    std::string tableName() const;

    // Told what each text written from now on loses (none: nothing is told).
    void setLossObserver(LossObserver* observer);
    LossObserver* lossObserver() const;

    struct Impl;

  private:
    friend class LegacyField;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
