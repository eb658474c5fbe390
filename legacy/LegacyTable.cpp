#include "legacy/LegacyTable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/PathText.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

namespace {

constexpr double kMsPerDay = 86'400'000.0;

char upperAscii(char c);

std::string upperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = upperAscii(c);
    return out;
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

const char* kindName(LegacyKind kind) {
    switch (kind) {
        case LegacyKind::Text:
            return "text";
        case LegacyKind::Float:
            return "float";
        case LegacyKind::Integer:
            return "integer";
        case LegacyKind::Smallint:
            return "smallint";
        case LegacyKind::Date:
            return "date";
        case LegacyKind::Logical:
            return "logical";
        case LegacyKind::Memo:
            return "memo";
        case LegacyKind::Timestamp:
            return "timestamp";
        case LegacyKind::Blob:
            return "BLOB";
    }
    return "?";
}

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

bool parseInteger(std::string_view text, std::int64_t& value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value);
    return begin != end && result.ec == std::errc() && result.ptr == end;
}

// A decimal number with '.' or ',' as its separator, nothing else.
bool parseNumber(std::string_view text, double& value) {
    std::string copy(text);
    std::replace(copy.begin(), copy.end(), ',', '.');
    const char* begin = copy.data();
    const char* end = copy.data() + copy.size();
    if (begin != end && *begin == '+') ++begin;
    const auto result = std::from_chars(begin, end, value, std::chars_format::fixed);
    return begin != end && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

std::string numberText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string isoDate(std::int32_t ordinal) {
    const CivilDate d = ordinalToCivil(ordinal);
    char buffer[16];
    char* p = buffer;
    const auto put = [&p](int value, int width) {
        char digits[12];
        auto r = std::to_chars(digits, digits + sizeof digits, value);
        for (auto n = r.ptr - digits; n < width; ++n) *p++ = '0';
        for (char* q = digits; q < r.ptr; ++q) *p++ = *q;
    };
    put(d.year, 4);
    *p++ = '-';
    put(d.month, 2);
    *p++ = '-';
    put(d.day, 2);
    return std::string(buffer, p);
}

// A key field's value as a message shows it (text in UTF-8, as every message).
std::string keyValueText(const pdx::Record& record, const pdx::FieldDef& def, int index) {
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
            return "?";
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Aliases

void Aliases::set(const std::string& alias, std::filesystem::path folder) {
    folders_[upperAscii(alias)] = std::move(folder);
}

const std::filesystem::path& Aliases::folder(const std::string& alias) const {
    const auto found = folders_.find(upperAscii(alias));
    if (found == folders_.end())
        throw DataError(base::format(msg::UnknownAlias, {{"alias", alias}}));
    if (found->second.empty())
        throw DataError(base::format(msg::AliasNamesNoFolder, {{"alias", alias}}));
    return found->second;
}

// ---------------------------------------------------------------------------------------------
// The table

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
    pdx::Record pending;   // the record being inserted or edited
    pdx::Record probe;     // the value a locate looks for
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
    LegacyError keyViolation() const {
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
        return LegacyError(
            LegacyErrorKind::KeyViolation,
            base::format(msg::KeyViolation, {{"table", shortName()}, {"key", values}}), shortName(),
            names);
    }

    LegacyError unplaceable(const pdx::UnplaceableKey& e) const {
        const std::string value = pdx::toUtf8(e.value(), table->info().codePage);
        return LegacyError(LegacyErrorKind::UnplaceableKey,
                           base::format(msg::UnplaceableKey, {{"table", shortName()},
                                                              {"field", e.field()},
                                                              {"value", value},
                                                              {"driver", e.driver()},
                                                              {"reason", e.reason()}}),
                           shortName(), e.field());
    }

    LegacyError badValue(LegacyErrorKind kind, const LegacyField& field,
                         const std::string& why) const {
        return LegacyError(kind, where() + ": " + why, shortName(), field.name());
    }

    void requireActive() const {
        if (state == State::Inactive)
            throw DataError(base::format(msg::LegacyTableNotOpen, {{"table", where()}}));
    }

    const pdx::Record& readable() const {
        requireActive();
        return state == State::Browse ? current : pending;
    }

    pdx::Record& writable(const LegacyField& field) {
        if (state != State::Insert && state != State::Edit)
            throw DataError(base::format(msg::LegacyFieldNotWritable,
                                         {{"table", where()}, {"field", field.name()}}));
        written = true;
        return pending;
    }

    std::filesystem::path resolve() const {
        const std::filesystem::path& folder = aliases.folder(alias);
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            throw DataError(base::format(
                msg::AliasFolderMissing,
                {{"table", where()}, {"folder", pdx::utf8OfPath(folder)}, {"alias", alias}}));
        // The legacy system was written for a file system that ignores case.
        std::optional<std::filesystem::path> exact;
        std::vector<std::filesystem::path> matches;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name == tableName) exact = entry.path();
            if (equalsIgnoringCase(name, tableName)) matches.push_back(entry.path());
        }
        if (error)
            throw DataError(
                base::format(msg::AliasFolderUnreadable, {{"table", where()},
                                                          {"folder", pdx::utf8OfPath(folder)},
                                                          {"reason", error.message()}}));
        if (exact) return *exact;
        if (matches.size() == 1) return matches.front();
        if (matches.empty())
            throw DataError(
                base::format(msg::LegacyTableNotFound, {{"table", where()},
                                                        {"file", tableName},
                                                        {"folder", pdx::utf8OfPath(folder)},
                                                        {"alias", alias}}));
        std::string names;
        for (const auto& m : matches) names += (names.empty() ? "" : ", ") + m.filename().string();
        throw DataError(
            base::format(msg::LegacyTableAmbiguous, {{"table", where()},
                                                     {"folder", pdx::utf8OfPath(folder)},
                                                     {"file", tableName},
                                                     {"files", names}}));
    }

    void bind(LegacyField& field) const {
        const int index = table->fieldIndex(field.name_);
        if (index < 0)
            throw DataError(base::format(msg::LegacyFieldNotInTable,
                                         {{"table", where()}, {"field", field.name_}}));
        const pdx::FieldDef& def = table->info().fields[static_cast<std::size_t>(index)];
        if (!kindMatches(field.kind_, def.type))
            throw DataError(
                base::format(msg::LegacyFieldTypeMismatch, {{"table", where()},
                                                            {"field", field.name_},
                                                            {"declared", kindName(field.kind_)},
                                                            {"type", pdx::typeName(def.type)}}));
        field.index_ = index;
    }

    const pdx::FieldDef& def(const LegacyField& field) const {
        return table->info().fields[static_cast<std::size_t>(field.index_)];
    }

    // The pending record is posted when a field was written, else dropped.
    void settle(LegacyTable& self) {
        if (state != State::Insert && state != State::Edit) return;
        if (written)
            self.post();
        else
            state = State::Browse;
    }

    // Where the edited record is now. Another component on the same file may have inserted
    // records since the edit began (a block split moves records), so the position is checked
    // against the bytes the edit started from.
    pdx::RecordId editedRecordNow() const {
        try {
            if (table->read(editId).bytes() == original.bytes()) return editId;
        } catch (const pdx::EngineError&) {
            // the block or slot is gone; look for the record below
        }
        std::optional<pdx::RecordId> found;
        table->scan([&](const pdx::Record& record, pdx::RecordId id) {
            if (record.bytes() != original.bytes()) return true;
            found = id;
            return false;
        });
        if (!found)
            throw DataError(base::format(msg::LegacyEditedRecordChanged, {{"table", where()}}));
        return *found;
    }

    void postPending() {
        if (state == State::Insert) {
            const pdx::RecordId id = table->insert(pending);
            // The engine fills an autoincrement field; read the record back to show it.
            if (hasAutoInc)
                current = table->read(id);
            else
                current = pending;
            currentId = id;
            hasCurrent = true;
            return;
        }
        if (keySize > 0 && !std::equal(pending.bytes().begin(), pending.bytes().begin() + keySize,
                                       original.bytes().begin()))
            throw DataError(base::format(msg::LegacyKeyChangedByEdit, {{"table", where()}}));
        const pdx::RecordId id = editedRecordNow();
        table->update(id, pending);
        current = pending;
        currentId = id;
        hasCurrent = true;
    }
};

LegacyTable::LegacyTable(const Aliases& aliases, std::string componentName, std::string alias,
                         std::string tableName)
    : impl_(std::make_unique<Impl>(aliases, std::move(componentName), std::move(alias),
                                   std::move(tableName))) {}

LegacyTable::~LegacyTable() {
    close();
}

LegacyField& LegacyTable::declareField(std::string name, LegacyKind kind, int size,
                                       std::string objectName) {
    if (kind == LegacyKind::Text && size <= 0) size = 20;
    if (objectName.empty()) objectName = impl_->componentName + name;
    std::unique_ptr<LegacyField> field(
        new LegacyField(*this, std::move(name), kind, size, std::move(objectName)));
    // On an open table the field is checked at once; one that fails is not kept.
    if (impl_->state != State::Inactive) impl_->bind(*field);
    impl_->fields.push_back(std::move(field));
    return *impl_->fields.back();
}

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
    m.table = table;
    try {
        for (const auto& field : m.fields) m.bind(*field);
        const pdx::TableInfo& info = table->info();
        m.keySize = info.keyed ? info.keySize : 0;
        m.hasAutoInc = std::any_of(info.fields.begin(), info.fields.end(),
                                   [](const auto& f) { return f.type == pdx::FieldType::AutoInc; });
        m.blank = table->blankRecord();
        m.pending = m.blank;
        m.hasCurrent = false;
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
    m.settle(*this);
    m.pending = m.blank;  // same size: the bytes are copied into the vector already there
    m.written = false;
    m.state = State::Insert;
}

void LegacyTable::edit() {
    Impl& m = *impl_;
    m.requireActive();
    if (m.state == State::Insert || m.state == State::Edit) return;
    if (!m.hasCurrent)
        throw DataError(base::format(msg::LegacyNoCurrentRecord, {{"table", m.where()}}));
    m.editId = m.currentId;  // checked again at post
    m.original = m.current;
    m.pending = m.current;
    m.written = false;
    m.state = State::Edit;
}

void LegacyTable::post() {
    Impl& m = *impl_;
    m.requireActive();
    if (m.state == State::Browse) return;
    if (const std::string refusal = m.table->writeRefusal(); !refusal.empty())
        throw LegacyError(LegacyErrorKind::TableRefused,
                          base::format(msg::LegacyTableCannotBeWritten,
                                       {{"table", m.shortName()}, {"reason", refusal}}),
                          m.shortName(), {});
    try {
        m.postPending();
    } catch (const pdx::KeyViolation&) {
        throw m.keyViolation();
    } catch (const pdx::UnplaceableKey& e) {
        throw m.unplaceable(e);
    } catch (const pdx::EngineError& e) {
        throw DataError(e.what());
    }
    m.written = false;
    m.state = State::Browse;
}

void LegacyTable::cancel() {
    Impl& m = *impl_;
    if (m.state == State::Insert || m.state == State::Edit) m.state = State::Browse;
    m.written = false;
}

bool LegacyTable::locate(std::string_view fieldName, std::string_view value) {
    Impl& m = *impl_;
    m.requireActive();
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
                if (static_cast<int>(value.size()) > def.size ||
                    value.find('\0') != std::string_view::npos)
                    return false;
                if (!value.empty()) probe.setText(index, value);
                break;
            case pdx::FieldType::Short:
            case pdx::FieldType::Long:
            case pdx::FieldType::AutoInc: {
                std::int64_t number = 0;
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
        m.current = m.table->read(*found);
        m.currentId = *found;
    } catch (const pdx::EngineError& e) {
        throw DataError(m.where() + ": " + e.what());
    }
    m.hasCurrent = true;
    return true;
}

LegacyField& LegacyTable::fieldByName(std::string_view name) {
    for (const auto& field : impl_->fields)
        if (equalsIgnoringCase(field->name(), name)) return *field;
    throw DataError(
        base::format(msg::LegacyFieldNotFound, {{"table", impl_->where()}, {"field", name}}));
}

std::string LegacyTable::tableName() const {
    return impl_->shortName();
}

void LegacyTable::setLossObserver(LossObserver* observer) {
    impl_->lossObserver = observer;
}

LossObserver* LegacyTable::lossObserver() const {
    return impl_->lossObserver;
}

// ---------------------------------------------------------------------------------------------
// Fields

void LegacyField::setAsString(std::string_view text) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    if (text.empty()) {
        record.setNull(index_);
        return;
    }
    try {
        switch (kind_) {
            case LegacyKind::Text: {
                // The first Size characters, and never more than the record's field holds (a
                // text field's bytes are its characters).
                const auto limit =
                    std::min(static_cast<std::size_t>(size_), record.raw(index_).size());
                const std::string_view kept = text.substr(0, std::min(limit, text.size()));
                record.setText(index_, kept);
                if (m.lossObserver != nullptr) tellLosses(*m.lossObserver, record, text, kept);
                return;
            }
            case LegacyKind::Integer:
            case LegacyKind::Smallint: {
                std::int64_t value = 0;
                if (!parseInteger(text, value)) break;
                record.setInteger(index_, value);
                return;
            }
            case LegacyKind::Float: {
                double value = 0;
                if (!parseNumber(text, value)) break;
                record.setNumber(index_, value);
                return;
            }
            default:
                break;
        }
    } catch (const pdx::EngineError& e) {
        throw m.badValue(
            kind_ == LegacyKind::Text ? LegacyErrorKind::BadValue : LegacyErrorKind::BadNumber,
            *this,
            base::format(msg::LegacyFieldValueError, {{"field", name_}, {"reason", e.what()}}));
    }
    throw m.badValue(
        kind_ == LegacyKind::Text || kind_ == LegacyKind::Memo ? LegacyErrorKind::BadValue
                                                               : LegacyErrorKind::BadNumber,
        *this,
        base::format(msg::LegacyValueNotValid, {{"value", "'" + pdx::toUtf8(text, 1252) + "'"},
                                                {"field", name_},
                                                {"type", kindName(kind_)}}));
}

void LegacyField::tellLosses(LossObserver& observer, const pdx::Record& record,
                             std::string_view given, std::string_view kept) const {
    if (kept.size() < given.size()) observer.textCut(*this, given, kept);
    // Texts of plain ASCII read back as written under every code page the engine writes.
    if (std::none_of(kept.begin(), kept.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return;
    const std::string back = record.text(index_);
    if (back.size() == kept.size() && back != kept) observer.charsReplaced(*this, kept, back);
}

void LegacyField::setAsFloat(double value) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    if (kind_ == LegacyKind::Float && std::isfinite(value)) {
        record.setNumber(index_, value);
        return;
    }
    if ((kind_ == LegacyKind::Integer || kind_ == LegacyKind::Smallint) && std::isfinite(value) &&
        value == std::trunc(value) && std::fabs(value) < 2147483648.0) {
        setAsInteger(static_cast<std::int32_t>(value));
        return;
    }
    throw m.badValue(
        LegacyErrorKind::BadNumber, *this,
        base::format(msg::LegacyValueNotValid,
                     {{"value", numberText(value)}, {"field", name_}, {"type", kindName(kind_)}}));
}

void LegacyField::setAsInteger(std::int32_t value) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    try {
        switch (kind_) {
            case LegacyKind::Integer:
                if (m.def(*this).type == pdx::FieldType::AutoInc)
                    throw DataError(base::format(msg::LegacyFieldIsAutoIncrement,
                                                 {{"table", m.where()}, {"field", name_}}));
                [[fallthrough]];
            case LegacyKind::Smallint:
                record.setInteger(index_, value);
                return;
            case LegacyKind::Float:
                record.setNumber(index_, value);
                return;
            case LegacyKind::Text: {
                char buffer[16];
                const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
                const auto limit = static_cast<std::ptrdiff_t>(std::min(size_, m.def(*this).size));
                record.setText(index_, std::string_view(buffer, static_cast<std::size_t>(std::min(
                                                                    r.ptr - buffer, limit))));
                return;
            }
            default:
                break;
        }
    } catch (const pdx::EngineError& e) {
        throw m.badValue(
            LegacyErrorKind::BadNumber, *this,
            base::format(msg::LegacyFieldValueError, {{"field", name_}, {"reason", e.what()}}));
    }
    throw DataError(
        base::format(msg::LegacyFieldTakesNoInteger,
                     {{"table", m.where()}, {"field", name_}, {"type", kindName(kind_)}}));
}

void LegacyField::setAsDateTime(TDateTime value) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    if (!std::isfinite(value) || std::fabs(value) > 3e6)
        throw m.badValue(LegacyErrorKind::BadValue, *this,
                         base::format(msg::LegacyValueNotADate,
                                      {{"value", numberText(value)}, {"field", name_}}));
    const std::int32_t ordinal = dateTimeToOrdinal(value);
    if (kind_ == LegacyKind::Date) {
        record.setDate(index_, ordinal);  // the day only; 0 is day zero, not NULL
        return;
    }
    if (kind_ == LegacyKind::Timestamp) {
        const double timeOfDay = std::fabs(value - std::trunc(value));
        record.setTimestamp(
            index_, static_cast<double>(ordinal) * kMsPerDay + std::round(timeOfDay * kMsPerDay));
        return;
    }
    throw DataError(
        base::format(msg::LegacyFieldTakesNoDate,
                     {{"table", m.where()}, {"field", name_}, {"type", kindName(kind_)}}));
}

void LegacyField::clear() {
    LegacyTable::Impl& m = *table_->impl_;
    m.writable(*this).setNull(index_);
}

bool LegacyField::isNull() const {
    return table_->impl_->readable().isNull(index_);
}

std::string LegacyField::asString() const {
    const LegacyTable::Impl& m = *table_->impl_;
    const pdx::Record& record = m.readable();
    if (record.isNull(index_)) return {};
    const pdx::FieldDef& def = m.def(*this);
    switch (def.type) {
        case pdx::FieldType::Alpha:
            return record.text(index_);
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc:
            return std::to_string(record.integer(index_));
        case pdx::FieldType::Number:
        case pdx::FieldType::Money:
            return numberText(record.number(index_));
        case pdx::FieldType::Date:
            return isoDate(record.date(index_));
        case pdx::FieldType::Logical:
            return record.logical(index_) ? "True" : "False";
        case pdx::FieldType::Memo:
        case pdx::FieldType::FmtMemo: {
            // A memo that fits in the record's leader is read from there; the .MB is not read.
            const auto raw = record.raw(index_);
            const std::size_t leader = raw.size() - 10;
            const std::uint32_t length = static_cast<std::uint32_t>(raw[leader + 4]) |
                                         static_cast<std::uint32_t>(raw[leader + 5]) << 8 |
                                         static_cast<std::uint32_t>(raw[leader + 6]) << 16 |
                                         static_cast<std::uint32_t>(raw[leader + 7]) << 24;
            if (length <= leader)
                return std::string(reinterpret_cast<const char*>(raw.data()), length);
            throw DataError(base::format(msg::LegacyMemoBeyondRecord,
                                         {{"table", m.where()}, {"field", name_}}));
        }
        default:
            throw DataError(base::format(
                msg::LegacyFieldNotText,
                {{"table", m.where()}, {"field", name_}, {"type", pdx::typeName(def.type)}}));
    }
}

double LegacyField::asFloat() const {
    const LegacyTable::Impl& m = *table_->impl_;
    const pdx::Record& record = m.readable();
    if (record.isNull(index_)) return 0.0;
    switch (m.def(*this).type) {
        case pdx::FieldType::Number:
        case pdx::FieldType::Money:
            return record.number(index_);
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc:
            return static_cast<double>(record.integer(index_));
        default:
            throw DataError(
                base::format(msg::LegacyFieldNotNumber, {{"table", m.where()}, {"field", name_}}));
    }
}

std::int32_t LegacyField::asInteger() const {
    const LegacyTable::Impl& m = *table_->impl_;
    const pdx::Record& record = m.readable();
    if (record.isNull(index_)) return 0;
    switch (m.def(*this).type) {
        case pdx::FieldType::Short:
        case pdx::FieldType::Long:
        case pdx::FieldType::AutoInc:
            return static_cast<std::int32_t>(record.integer(index_));
        case pdx::FieldType::Number:
        case pdx::FieldType::Money: {
            const double value = std::round(record.number(index_));
            if (std::fabs(value) < 2147483648.0) return static_cast<std::int32_t>(value);
            break;
        }
        case pdx::FieldType::Alpha: {
            std::int64_t value = 0;
            if (parseInteger(record.text(index_), value) && value >= INT32_MIN &&
                value <= INT32_MAX)
                return static_cast<std::int32_t>(value);
            break;
        }
        default:
            break;
    }
    throw DataError(
        base::format(msg::LegacyFieldNotInteger, {{"table", m.where()}, {"field", name_}}));
}

TDateTime LegacyField::asDateTime() const {
    const LegacyTable::Impl& m = *table_->impl_;
    const pdx::Record& record = m.readable();
    if (record.isNull(index_)) return 0.0;
    switch (m.def(*this).type) {
        case pdx::FieldType::Date:
            return ordinalToDateTime(record.date(index_));
        case pdx::FieldType::Timestamp: {
            const double ms = record.timestamp(index_);
            const double day = std::floor(ms / kMsPerDay);
            const double timeOfDay = (ms - day * kMsPerDay) / kMsPerDay;
            const double days = day - kDayZeroOrdinal;
            // Before day zero the time of day counts away from it, as TDateTime has it.
            return days < 0 ? days - timeOfDay : days + timeOfDay;
        }
        default:
            throw DataError(
                base::format(msg::LegacyFieldNotDate, {{"table", m.where()}, {"field", name_}}));
    }
}

}  // namespace mig
