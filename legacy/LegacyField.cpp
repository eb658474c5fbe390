/*
 * Moves values between callers and the table's records. A write takes the record from writable(),
 * chooses by the field's declared kind and changes only that record; the table file is reached
 * later, through the table's post(). A read takes the record from readable(), answers NULL first
 * and then chooses by the column's physical type, so Number and Money are read alike. Both rely on
 * index_, which the table binds at open. A value that a field cannot take becomes a LegacyError
 * through badValue(), while a call that does not suit the field's type throws a plain DataError.
 */
#include "legacy/LegacyField.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/Messages.h"
#include "legacy/FieldValues.h"
#include "legacy/LegacyTableImpl.h"
#include "paradox/CodePage.h"
#include "paradox/Table.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// Converts between the day fraction of a TDateTime and milliseconds: 0.25, which is 06:00, is
// 21,600,000 ms.
constexpr double kMsPerDay = 86'400'000.0;

}  // namespace

const char* legacyKindName(LegacyKind kind) {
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
    // Reached only by a value outside the enumeration, since each kind returns above.
    return "?";
}

// Only Text, Integer, Smallint and Float parse or store a non-empty text; the other kinds go to
// the throw at the end. A case that returns has stored its value, a case that breaks has stored
// nothing.
void LegacyField::setAsString(std::string_view text) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    // Comes before the choice by kind, so an empty text clears a field of whatever kind. The
    // number parsers would reject it.
    if (text.empty()) {
        record.setNull(index_);
        return;
    }
    try {
        switch (kind_) {
            case LegacyKind::Text: {
                // The first Size characters, and never more than the record's field holds (a
                // text field's bytes are its characters).
                const auto limit = static_cast<std::size_t>(std::min(size_, storedSize_));
                // With a declared size of 30 and a column of 25 bytes, a text of 40 characters
                // keeps its first 25.
                const std::string_view kept = text.substr(0, std::min(limit, text.size()));
                record.setText(index_, kept);
                // Told after setText, because tellLosses reads the stored text back from the
                // record. If setText throws, no loss is reported.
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
        // The engine refused a value that had parsed. Its reason goes into the message, and the
        // error kind lets a caller skip just this row.
        throw m.badValue(
            kind_ == LegacyKind::Text ? LegacyErrorKind::BadValue : LegacyErrorKind::BadNumber,
            *this,
            base::format(msg::LegacyFieldValueError, {{"field", name_}, {"reason", e.what()}}));
    }
    // The text is Windows-1252 and messages are UTF-8, so the value is converted before it is
    // quoted.
    throw m.badValue(
        kind_ == LegacyKind::Text || kind_ == LegacyKind::Memo ? LegacyErrorKind::BadValue
                                                               : LegacyErrorKind::BadNumber,
        *this,
        base::format(msg::LegacyValueNotValid, {{"value", "'" + pdx::toUtf8(text, 1252) + "'"},
                                                {"field", name_},
                                                {"type", legacyKindName(kind_)}}));
}

// One text can suffer both losses. The cut is told first, against the whole given text; the
// replacement is told second, against the kept part only, so characters that were cut off are not
// reported again as replaced.
void LegacyField::tellLosses(LossObserver& observer, const pdx::Record& record,
                             std::string_view given, std::string_view kept) const {
    if (kept.size() < given.size()) observer.textCut(*this, given, kept);
    // Most texts read back as written: only a text with a character the code page lacks is
    // read back to say what became of it.
    if (record.keepsEveryCharacter(kept)) return;
    const std::string back = record.text(index_);
    // Equal lengths let the observer compare kept and back position by position.
    if (back.size() == kept.size() && back != kept) observer.charsReplaced(*this, kept, back);
}

// A Float field takes each finite value. The integer kinds take a double only when it is whole:
// 12.0 is stored as 12, while 12.5, NaN and infinity end in BadNumber.
void LegacyField::setAsFloat(double value) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    if (kind_ == LegacyKind::Float && std::isfinite(value)) {
        record.setNumber(index_, value);
        return;
    }
    // A magnitude below 2 to the power 31 keeps the cast to int32 defined; a double outside the
    // target's range would make it undefined behaviour.
    if ((kind_ == LegacyKind::Integer || kind_ == LegacyKind::Smallint) && std::isfinite(value) &&
        value == std::trunc(value) && std::fabs(value) < 2147483648.0) {
        // Goes through setAsInteger so that its autoincrement refusal and its translation of
        // engine errors hold here too.
        setAsInteger(static_cast<std::int32_t>(value));
        return;
    }
    throw m.badValue(LegacyErrorKind::BadNumber, *this,
                     base::format(msg::LegacyValueNotValid, {{"value", numberText(value)},
                                                             {"field", name_},
                                                             {"type", legacyKindName(kind_)}}));
}

void LegacyField::setAsInteger(std::int32_t value) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    try {
        switch (kind_) {
            case LegacyKind::Integer:
                // An autoincrement column gets its number from the engine at insert, so a value
                // from the caller is refused. This is a plain DataError, not a LegacyError, so it
                // carries no rowOnly() answer for a run to skip by.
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
                // Room for the longest int32 text, -2147483648, which has 11 characters. to_chars
                // adds no terminating zero, so the length comes from r.ptr.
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
                     {{"table", m.where()}, {"field", name_}, {"type", legacyKindName(kind_)}}));
}

// Date keeps the day alone and Timestamp the day and the time of day; other kinds throw a plain
// DataError, after the range check has passed.
void LegacyField::setAsDateTime(TDateTime value) {
    LegacyTable::Impl& m = *table_->impl_;
    pdx::Record& record = m.writable(*this);
    // Stands before the conversion to an int32 ordinal, which has no meaning for NaN, infinity or
    // a day count too large to fit.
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
        // In a TDateTime the fraction is a time of day whatever the sign: -1.25 is day -1 at
        // 06:00, not 18:00. fabs therefore gives 0.25, which is added forward from the start of
        // that day as 21,600,000 ms. Rounding to whole milliseconds removes the noise of the
        // binary fraction.
        const double timeOfDay = std::fabs(value - std::trunc(value));
        record.setTimestamp(
            index_, static_cast<double>(ordinal) * kMsPerDay + std::round(timeOfDay * kMsPerDay));
        return;
    }
    throw DataError(
        base::format(msg::LegacyFieldTakesNoDate,
                     {{"table", m.where()}, {"field", name_}, {"type", legacyKindName(kind_)}}));
}

void LegacyField::clear() {
    LegacyTable::Impl& m = *table_->impl_;
    m.writable(*this).setNull(index_);
}

bool LegacyField::isNull() const {
    return table_->impl_->readable().isNull(index_);
}

// Text comes back in the table's own bytes, not in UTF-8. Date gives an ISO date, and the numeric
// types give text that setAsString can parse again. Timestamp and BLOB columns throw.
std::string LegacyField::asString() const {
    const LegacyTable::Impl& m = *table_->impl_;
    const pdx::Record& record = m.readable();
    // Mirrors setAsString, which stores an empty text as NULL. Use isNull() where the difference
    // matters for another type.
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
            // The last ten bytes of a memo field describe the memo; what precedes them is the
            // leader with its first characters. A field of 50 bytes has a leader of 40.
            const std::size_t leader = raw.size() - 10;
            // The length is stored low byte first. Putting it together by shifts works on any host
            // byte order and alignment: bytes 34 12 00 00 in hexadecimal give 0x1234, or 4660.
            const std::uint32_t length = static_cast<std::uint32_t>(raw[leader + 4]) |
                                         static_cast<std::uint32_t>(raw[leader + 5]) << 8 |
                                         static_cast<std::uint32_t>(raw[leader + 6]) << 16 |
                                         static_cast<std::uint32_t>(raw[leader + 7]) << 24;
            if (length <= leader)
                return std::string(reinterpret_cast<const char*>(raw.data()), length);
            // A memo longer than its leader is refused, not returned cut, so the caller cannot
            // take a beginning for the whole text.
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
    // NULL and a stored zero both read as 0.0; only isNull() tells them apart.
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

// Wider than asFloat: besides the numeric types it reads a text column whose content is an
// integer. A value that does not fit 32 bits throws and is never wrapped.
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
            // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. The range is tested on the
            // rounded value, since 2147483647.6 rounds up to a number int32 cannot hold.
            const double value = std::round(record.number(index_));
            if (std::fabs(value) < 2147483648.0) return static_cast<std::int32_t>(value);
            break;
        }
        case pdx::FieldType::Alpha: {
            std::int64_t value = 0;
            // Parsing into 64 bits makes the range test possible: 3000000000 parses, then fails
            // the comparison and ends in the throw below.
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
    // 0.0 is also day zero at midnight, so a caller that must tell the two apart asks isNull()
    // first.
    if (record.isNull(index_)) return 0.0;
    switch (m.def(*this).type) {
        case pdx::FieldType::Date:
            return ordinalToDateTime(record.date(index_));
        case pdx::FieldType::Timestamp: {
            const double ms = record.timestamp(index_);
            // floor, not truncation, keeps the time of day from going negative: -21,600,000 ms is
            // day -1 with 0.75 of a day elapsed.
            const double day = std::floor(ms / kMsPerDay);
            const double timeOfDay = (ms - day * kMsPerDay) / kMsPerDay;
            // Moves from the engine's day count to that of TDateTime. Two days before day zero at
            // 06:00 becomes -2.25, the form setAsDateTime takes apart.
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
