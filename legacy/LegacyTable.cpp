/*
 * Runs a table through the states Inactive, Browse, Insert and Edit. open() resolves the alias to
 * a file, binds the declared fields and makes the first record current; insert() and edit() fill a
 * pending record, which the fields change and post() writes. The current record is replaced only
 * after the engine has succeeded, so a failed post leaves both records for a correction or a
 * cancel(). insert() and locate() first settle a pending record, which may post it. Errors leave
 * as LegacyError where they concern a row's key or the whole table, otherwise as DataError.
 */
#include "legacy/LegacyTable.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "legacy/FieldValues.h"
#include "legacy/LegacyTableImpl.h"
#include "paradox/CodePage.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// Which physical types a persistent field of each kind accepts. Money is a Number with another
// display: the bytes and the values written are the same, so a float field takes either.
bool kindMatches(LegacyKind kind, pdx::FieldType type) {
    switch (kind) {
        case LegacyKind::Text:
            return type == pdx::FieldType::Alpha;
        case LegacyKind::Float:
            return type == pdx::FieldType::Number || type == pdx::FieldType::Money;
        case LegacyKind::Integer:
            return type == pdx::FieldType::Long || type == pdx::FieldType::AutoInc;
        case LegacyKind::Smallint:
            return type == pdx::FieldType::Short;
        case LegacyKind::Date:
            return type == pdx::FieldType::Date;
        case LegacyKind::Logical:
            return type == pdx::FieldType::Logical;
        case LegacyKind::Memo:
            return type == pdx::FieldType::Memo || type == pdx::FieldType::FmtMemo;
        case LegacyKind::Timestamp:
            return type == pdx::FieldType::Timestamp;
        case LegacyKind::Blob:
            return type == pdx::FieldType::Blob;
    }
    return false;
}

// A key field's value as a message shows it (text in UTF-8, as every message).
std::string keyValueText(const pdx::Record& record, const pdx::FieldDef& def, int index) {
    // A key field without a value gets a wording of its own, so the message does not show a bare
    // gap.
    if (record.isNull(index)) return base::format(msg::KeyValueEmpty);
    switch (def.type) {
        case pdx::FieldType::Alpha:
            return pdx::toUtf8(record.text(index), 1252);
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc:
            return std::to_string(record.integer(index));
        case pdx::FieldType::Number:
        case pdx::FieldType::Money:
            return numberText(record.number(index));
        case pdx::FieldType::Date:
            return isoDate(record.date(index));
        default:
            // Other types still yield a text, so that building the message for a key violation
            // does not fail itself.
            return "?";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Aliases

void Aliases::set(const std::string& alias, std::filesystem::path folder) {
    // The key is upper-cased here and in folder(), so aliases match whatever their ASCII case.
    // Setting an alias again replaces its folder.
    folders_[base::asciiUppered(alias)] = std::move(folder);
}

// The reference points into the map, so a later set() of the same alias changes what it refers to.
const std::filesystem::path& Aliases::folder(const std::string& alias) const {
    const auto found = folders_.find(base::asciiUppered(alias));
    if (found == folders_.end())
        throw DataError(base::format(msg::UnknownAlias, {{"alias", alias}}));
    // An alias that is known but has an empty folder gets its own message; an empty path would
    // otherwise go on to the directory test.
    if (found->second.empty())
        throw DataError(base::format(msg::AliasNamesNoFolder, {{"alias", alias}}));
    return found->second;
}

// ---------------------------------------------------------------------------------------------
// The table

LegacyError LegacyTable::Impl::keyViolation() const {
    // Reads the key out of pending, which still holds the refused record because postPending()
    // swaps it away only after a successful write. The key fields are the first keyFieldCount
    // fields. For a key of A and B with values 12 and 3, names becomes "A,B" and values becomes "A
    // 12, B 3".
    const pdx::TableInfo& info = table->info();
    std::string names, values;
    for (int i = 0; i < info.keyFieldCount; ++i) {
        const pdx::FieldDef& f = info.fields[static_cast<std::size_t>(i)];
        if (i > 0) {
            names += ',';
            values += ", ";
        }
        names += f.name;
        values += f.name + " " + keyValueText(pending, f, i);
    }
    return LegacyError(LegacyErrorKind::KeyViolation,
                       base::format(msg::KeyViolation, {{"table", shortName()}, {"key", values}}),
                       shortName(), names);
}

LegacyError LegacyTable::Impl::unplaceable(const pdx::UnplaceableKey& e) const {
    // The value is in the table's code page, so that page is used to bring it to the UTF-8 of the
    // messages.
    const std::string value = pdx::toUtf8(e.value(), table->info().codePage);
    return LegacyError(LegacyErrorKind::UnplaceableKey,
                       base::format(msg::UnplaceableKey, {{"table", shortName()},
                                                          {"field", e.field()},
                                                          {"value", value},
                                                          {"driver", e.driver()},
                                                          {"reason", e.reason()}}),
                       shortName(), e.field());
}

void LegacyTable::Impl::requireActive() const {
    if (state == State::Inactive)
        throw DataError(base::format(msg::LegacyTableNotOpen, {{"table", where()}}));
}

void LegacyTable::Impl::refuseWrite(const LegacyField& field) const {
    throw DataError(
        base::format(msg::LegacyFieldNotWritable, {{"table", where()}, {"field", field.name()}}));
}

// Finds the table's file in three steps: an exact name wins, then a single name that differs only
// in ASCII case, and otherwise an error lists what stood in the way. It runs at each open, so a
// changed folder is seen then.
std::filesystem::path LegacyTable::Impl::resolve() const {
    const std::filesystem::path& folder = aliases.folder(alias);
    std::error_code error;
    // With an error_code a missing or unreachable folder gives false instead of a filesystem
    // exception, and the message can name the alias.
    if (!std::filesystem::is_directory(folder, error))
        throw DataError(base::format(
            msg::AliasFolderMissing,
            {{"table", where()}, {"folder", base::utf8OfPath(folder)}, {"alias", alias}}));
    // The legacy system was written for a file system that ignores case.
    std::optional<std::filesystem::path> exact;
    std::vector<std::filesystem::path> matches;
    // A folder that cannot be opened gives an end iterator. The loop then runs zero times, and the
    // test after it must come before the search for matches, or the table would be reported as not
    // found.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // The exact name also enters matches, but it is tried first. Beside each other, Items.db
        // and ITEMS.DB are therefore ambiguous only when the wanted name is spelled in a third
        // way.
        if (name == tableName) exact = entry.path();
        if (base::equalsIgnoringAsciiCase(name, tableName)) matches.push_back(entry.path());
    }
    if (error)
        throw DataError(
            base::format(msg::AliasFolderUnreadable, {{"table", where()},
                                                      {"folder", base::utf8OfPath(folder)},
                                                      {"reason", error.message()}}));
    if (exact) return *exact;
    if (matches.size() == 1) return matches.front();
    if (matches.empty())
        throw DataError(
            base::format(msg::LegacyTableNotFound, {{"table", where()},
                                                    {"file", tableName},
                                                    {"folder", base::utf8OfPath(folder)},
                                                    {"alias", alias}}));
    std::string names;
    for (const auto& m : matches) names += (names.empty() ? "" : ", ") + m.filename().string();
    throw DataError(base::format(msg::LegacyTableAmbiguous, {{"table", where()},
                                                             {"folder", base::utf8OfPath(folder)},
                                                             {"file", tableName},
                                                             {"files", names}}));
}

// Ties a declared field to its column. open() calls it for each declared field, declareField() for
// one added to an open table. The field is changed only after both checks pass, and its reads and
// writes depend on index_ being set here.
void LegacyTable::Impl::bind(LegacyField& field) const {
    const int index = table->fieldIndex(field.name_);
    if (index < 0)
        throw DataError(
            base::format(msg::LegacyFieldNotInTable, {{"table", where()}, {"field", field.name_}}));
    const pdx::FieldDef& def = table->info().fields[static_cast<std::size_t>(index)];
    if (!kindMatches(field.kind_, def.type))
        throw DataError(
            base::format(msg::LegacyFieldTypeMismatch, {{"table", where()},
                                                        {"field", field.name_},
                                                        {"declared", legacyKindName(field.kind_)},
                                                        {"type", pdx::typeName(def.type)}}));
    field.index_ = index;
    field.storedSize_ = pdx::physicalSize(def.type, def.size);
}

// Ends an insert or edit before the table moves on. A record that was written to is posted, with
// all the errors post() can throw; one left untouched is dropped without reaching the file. When
// the post throws, the state stays as it was and the caller's own step does not begin.
void LegacyTable::Impl::settle(LegacyTable& self) {
    if (state != State::Insert && state != State::Edit) return;
    if (written)
        self.post();
    else
        state = State::Browse;
}

// Searches the whole table for a record whose bytes equal those seen at edit(). Returning true
// from the callback continues the scan, false ends it, so the first match is taken.
pdx::RecordId LegacyTable::Impl::movedEditedRecord() const {
    std::optional<pdx::RecordId> found;
    table->scan([&](const pdx::Record& record, pdx::RecordId id) {
        if (record.bytes() != original.bytes()) return true;
        found = id;
        return false;
    });
    // No record has the old content any more: it was changed or deleted since edit(). Refusing
    // here keeps the pending values from overwriting another record.
    if (!found) throw DataError(base::format(msg::LegacyEditedRecordChanged, {{"table", where()}}));
    return *found;
}

void LegacyTable::Impl::postPending() {
    if (state == State::Insert) {
        // Comes before any change to current, so an insert that throws leaves the current record
        // and the pending one intact.
        const pdx::RecordId id = table->insert(pending);
        // The engine fills an autoincrement field; read the record back to show it.
        // The pending record is not read again before the next insert or edit fills it: it
        // becomes the current one without a copy.
        if (hasAutoInc)
            current = table->read(id);
        else
            std::swap(current, pending);
        currentId = id;
        hasCurrent = true;
        return;
    }
    // The key is the first keySize bytes of a record: with 4, bytes 0 to 3 must equal those of the
    // original. A table without a key has keySize 0 and skips the test.
    if (keySize > 0 && !std::equal(pending.bytes().begin(), pending.bytes().begin() + keySize,
                                   original.bytes().begin()))
        throw DataError(base::format(msg::LegacyKeyChangedByEdit, {{"table", where()}}));
    pdx::RecordId id = editId;
    // editId is only the place where the record was at edit(). When it no longer holds the
    // original bytes, the record is looked for elsewhere and updated there, and currentId must
    // follow it.
    if (!table->updateIfUnchanged(editId, original, pending)) {
        id = movedEditedRecord();
        table->update(id, pending);
    }
    // pending now holds the old current record. That does no harm, since insert() and edit() fill
    // it anew before use.
    std::swap(current, pending);
    currentId = id;
    hasCurrent = true;
}

LegacyTable::LegacyTable(const Aliases& aliases, std::string componentName, std::string alias,
                         std::string tableName)
    : impl_(std::make_unique<Impl>(aliases, std::move(componentName), std::move(alias),
                                   std::move(tableName))) {}

// Closing drops a pending record, so a caller that wants it written must post() before the table
// is destroyed.
LegacyTable::~LegacyTable() {
    close();
}

LegacyField& LegacyTable::declareField(std::string name, LegacyKind kind, int size,
                                       std::string objectName) {
    // A text field declared without a positive size gets 20; setAsString cuts to this size.
    if (kind == LegacyKind::Text && size <= 0) size = 20;
    // Built before name is moved into the field below; afterwards name could be empty.
    if (objectName.empty()) objectName = impl_->componentName + name;
    // The field's constructor is private to its friend LegacyTable, so make_unique cannot call it.
    std::unique_ptr<LegacyField> field(
        new LegacyField(*this, std::move(name), kind, size, std::move(objectName)));
    // On an open table the field is checked at once; one that fails is not kept.
    if (impl_->state != State::Inactive) impl_->bind(*field);
    impl_->fields.push_back(std::move(field));
    // The list owns each field through a pointer, so this reference stays valid when later
    // declarations make the list grow.
    return *impl_->fields.back();
}

// Does nothing on an open table. DataError and EngineError both leave as TableRefused, for which
// rowOnly() is false: no row could succeed. The state becomes Browse only in the last step, so a
// failed open leaves the table Inactive.
void LegacyTable::open() {
    Impl& m = *impl_;
    if (m.state != State::Inactive) return;
    const auto refused = [&m](const std::string& why) {
        return LegacyError(LegacyErrorKind::TableRefused, why, m.shortName(), {});
    };
    std::filesystem::path file;
    try {
        file = m.resolve();
    } catch (const DataError& e) {
        throw refused(e.what());
    }
    std::shared_ptr<pdx::Table> table;
    try {
        table = pdx::Table::open(file);
    } catch (const pdx::EngineError& e) {
        throw refused(m.where() + ": " + e.what());
    }
    // Set before the fields are bound, because bind() looks the columns up through it. Each
    // handler below must release it again.
    m.table = table;
    try {
        for (const auto& field : m.fields) m.bind(*field);
        const pdx::TableInfo& info = table->info();
        m.keySize = info.keyed ? info.keySize : 0;
        // Decides whether postPending() reads an inserted record back to learn the number the
        // engine gave it.
        m.hasAutoInc = std::any_of(info.fields.begin(), info.fields.end(),
                                   [](const auto& f) { return f.type == pdx::FieldType::AutoInc; });
        // The template that insert() and locate() start from.
        m.blank = table->blankRecord();
        m.pending = m.blank;
        m.hasCurrent = false;
        // Stops at the first record, which becomes current. An empty table keeps hasCurrent false:
        // fields then read the blank record, and edit() refuses.
        table->scan([&m](const pdx::Record& record, pdx::RecordId id) {
            m.current = record;
            m.currentId = id;
            m.hasCurrent = true;
            return false;
        });
        if (!m.hasCurrent) m.current = m.blank;
    } catch (const pdx::EngineError& e) {
        m.table.reset();
        throw refused(m.where() + ": " + e.what());
    } catch (const DataError& e) {
        m.table.reset();
        throw refused(e.what());
    } catch (...) {
        // Other exceptions, such as a failed allocation, pass on unchanged, but the table is still
        // released.
        m.table.reset();
        throw;
    }
    m.written = false;
    m.state = State::Browse;
}

void LegacyTable::close() {
    Impl& m = *impl_;
    m.state = State::Inactive;  // a pending record is dropped, not written
    m.written = false;
    m.hasCurrent = false;
    m.table.reset();
}

bool LegacyTable::active() const {
    return impl_->state != State::Inactive;
}

LegacyTable::State LegacyTable::state() const {
    return impl_->state;
}

void LegacyTable::insert() {
    Impl& m = *impl_;
    m.requireActive();
    // If the earlier record cannot be posted, this throws and that record stays pending instead of
    // being lost under the new one.
    m.settle(*this);
    m.pending = m.blank;  // same size: the bytes are copied into the vector already there
    m.written = false;
    m.state = State::Insert;
}

void LegacyTable::edit() {
    Impl& m = *impl_;
    m.requireActive();
    // A second edit() keeps the values already written; going on would overwrite them with the
    // current record.
    if (m.state == State::Insert || m.state == State::Edit) return;
    if (!m.hasCurrent)
        throw DataError(base::format(msg::LegacyNoCurrentRecord, {{"table", m.where()}}));
    m.editId = m.currentId;  // checked again at post
    // original stays untouched while pending changes. At post it shows whether the key was altered
    // and whether the stored record is still the one that was read.
    m.original = m.current;
    m.pending = m.current;
    m.written = false;
    m.state = State::Edit;
}

// A no-op in Browse. Otherwise pending is written as an insert or an update according to the
// state.
void LegacyTable::post() {
    Impl& m = *impl_;
    m.requireActive();
    if (m.state == State::Browse) return;
    // Asked before the write, so that a table which takes no writes at all is told apart from a
    // row that fails.
    if (const std::string refusal = m.table->writeRefusal(); !refusal.empty())
        throw LegacyError(LegacyErrorKind::TableRefused,
                          base::format(msg::LegacyTableCannotBeWritten,
                                       {{"table", m.shortName()}, {"reason", refusal}}),
                          m.shortName(), {});
    try {
        // The two specific errors are caught ahead of EngineError, so that each keeps its own kind
        // and message.
        m.postPending();
    } catch (const pdx::KeyViolation&) {
        throw m.keyViolation();
    } catch (const pdx::UnplaceableKey& e) {
        throw m.unplaceable(e);
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
    // Reached only when the write succeeded. After a failure the state is still Insert or Edit,
    // and the caller can correct the fields and post again or cancel.
    m.written = false;
    m.state = State::Browse;
}

// The current record needs no restoring, since the fields were written in pending. On a closed
// table this leaves the state Inactive.
void LegacyTable::cancel() {
    Impl& m = *impl_;
    if (m.state == State::Insert || m.state == State::Edit) m.state = State::Browse;
    m.written = false;
}

// Makes the first record that find() returns current. When it returns false the search has moved
// nothing, but a pending record may have been posted by then.
bool LegacyTable::locate(std::string_view fieldName, std::string_view value) {
    Impl& m = *impl_;
    m.requireActive();
    // Looked up before settle(), so an unknown name throws without posting anything.
    LegacyField& field = fieldByName(fieldName);
    m.settle(*this);
    const pdx::FieldDef& def = m.def(field);

    // The probe holds the value as the field would store it; a value the field cannot hold
    // whole matches no record.
    pdx::Record& probe = m.probe;
    probe = m.blank;
    const int index = field.index_;
    try {
        switch (def.type) {
            case pdx::FieldType::Alpha:
                // Unlike setAsString, nothing is cut: a value of 12 characters for a column of 10
                // finds nothing, where its first 10 might match a wrong record.
                if (static_cast<int>(value.size()) > def.size ||
                    value.find('\0') != std::string_view::npos)
                    return false;
                // An empty value leaves the probe's field as in the blank record, matching the way
                // setAsString stores an empty text as NULL.
                if (!value.empty()) probe.setText(index, value);
                break;
            case pdx::FieldType::Short:
            case pdx::FieldType::Long:
            case pdx::FieldType::AutoInc: {
                std::int64_t number = 0;
                // A text that is no integer cannot equal a stored one, so the answer is not found,
                // not an error.
                if (!parseInteger(value, number)) return false;
                probe.setInteger(index, number);
                break;
            }
            case pdx::FieldType::Number:
            case pdx::FieldType::Money: {
                double number = 0;
                if (!parseNumber(value, number)) return false;
                probe.setNumber(index, number);
                break;
            }
            default:
                throw DataError(base::format(msg::LegacyCannotLocateByField,
                                             {{"table", m.where()},
                                              {"field", field.name()},
                                              {"type", pdx::typeName(def.type)}}));
        }
    } catch (const pdx::EngineError&) {
        return false;  // a value out of the field's range
    }

    std::optional<pdx::RecordId> found;
    try {
        found = m.table->find(index, probe);
        if (!found) return false;
        m.table->read(*found, m.fetched);
        std::swap(m.current, m.fetched);  // a read that fails leaves the current record as it was
        m.currentId = *found;
    } catch (const pdx::EngineError& e) {
        // A failure of the engine is thrown, so the caller cannot mistake it for a missing record.
        throw DataError(m.where() + ": " + e.what());
    }
    m.hasCurrent = true;
    return true;
}

// Searches the declared fields, not the table's columns, and ignores ASCII case. Of two fields
// declared with the same name, the first is returned.
LegacyField& LegacyTable::fieldByName(std::string_view name) {
    for (const auto& field : impl_->fields)
        if (base::equalsIgnoringAsciiCase(field->name(), name)) return *field;
    throw DataError(
        base::format(msg::LegacyFieldNotFound, {{"table", impl_->where()}, {"field", name}}));
}

std::string LegacyTable::tableName() const {
    return impl_->shortName();
}

// Null turns the reports off, as setAsString tests the pointer before telling. The table does not
// own the observer, which must stay alive while fields are written.
void LegacyTable::setLossObserver(LossObserver* observer) {
    impl_->lossObserver = observer;
}

LossObserver* LegacyTable::lossObserver() const {
    return impl_->lossObserver;
}

}  // namespace mig
