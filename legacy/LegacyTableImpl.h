// What a legacy table holds: its file (shared with every component naming it), its record
// states and the fields declared on it. Shared by the table's and the fields' files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "legacy/LegacyError.h"
#include "legacy/LegacyField.h"
#include "legacy/LegacyTable.h"
#include "paradox/Table.h"

namespace mig {

struct LegacyTable::Impl {
    Impl(const Aliases& a, std::string component, std::string aliasName, std::string file)
        : aliases(a),
          componentName(std::move(component)),
          alias(std::move(aliasName)),
          tableName(std::move(file)) {}

    const Aliases& aliases;
    std::string componentName;
    std::string alias;
    std::string tableName;
    std::vector<std::unique_ptr<LegacyField>> fields;  // stable addresses for the jobs

    std::shared_ptr<pdx::Table> table;  // shared with every component naming the same file
    State state = State::Inactive;
    pdx::Record blank;    // every field NULL, copied into `pending` on insert
    pdx::Record current;  // the current record in browse state
    pdx::RecordId currentId;
    bool hasCurrent = false;
    pdx::Record pending;  // the record being inserted or edited
    pdx::Record probe;    // the value a locate looks for
    // A record a locate reads from the table, its bytes' room kept from one read to the next.
    pdx::Record fetched;
    bool written = false;  // a field of the pending record was written
    // Edit state: where the edited record was and what it held when the edit began.
    pdx::RecordId editId;
    pdx::Record original;
    int keySize = 0;
    bool hasAutoInc = false;
    LossObserver* lossObserver = nullptr;

    std::string where() const { return componentName + " (" + tableName + ")"; }

    // "Acadclie" for "Acadclie.DB".
    std::string shortName() const {
        const auto dot = tableName.rfind('.');
        return dot == std::string::npos ? tableName : tableName.substr(0, dot);
    }

    // "Key violation in Acadclie: CODIGO 000042 is already there".
    LegacyError keyViolation() const;

    // A key the table's sort order cannot place, naming the field, the value and the driver.
    LegacyError unplaceable(const pdx::UnplaceableKey& e) const;

    LegacyError badValue(LegacyErrorKind kind, const LegacyField& field,
                         const std::string& why) const {
        return LegacyError(kind, where() + ": " + why, shortName(), field.name());
    }

    // DataError unless the table is open.
    void requireActive() const;

    const pdx::Record& readable() const {
        requireActive();
        return state == State::Browse ? current : pending;
    }

    // The pending record, for a write of field: DataError outside insert and edit state.
    pdx::Record& writable(const LegacyField& field) {
        if (state != State::Insert && state != State::Edit) refuseWrite(field);
        written = true;
        return pending;
    }
    [[noreturn]] void refuseWrite(const LegacyField& field) const;

    // The table's file in its alias folder, its name matched without regard to case.
    std::filesystem::path resolve() const;

    // Binds field to the table's column of its name: DataError when missing or of another type.
    void bind(LegacyField& field) const;

    const pdx::FieldDef& def(const LegacyField& field) const {
        return table->info().fields[static_cast<std::size_t>(field.index_)];
    }

    // The pending record is posted when a field was written, else dropped.
    void settle(LegacyTable& self);

    // Where the edited record is when it is no longer at editId. Another component on the same
    // file may have inserted records since the edit began (a block split moves records): the
    // post checks the position against the bytes the edit started from, and looks here when
    // they are not there. DataError when no record holds them.
    pdx::RecordId movedEditedRecord() const;

    // A new record in insert state; over the edited one in edit state (its key unchanged).
    void postPending();
};

}  // namespace mig
