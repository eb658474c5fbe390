// Record: field values encoded as Paradox stores them (big-endian numbers with the top bit
// flipped so that bytes compare like values; all zeros = NULL), text in the table's code page.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/Format.h"
#include "paradox/Table.h"

namespace pdx {

// A Bcd field's size is its count of decimals, not its length: on disk it takes 17 bytes, one for
// sign and scale and 16 for 32 digits. For the other types the size is the length in bytes.
int physicalSize(FieldType type, int size) {
    return type == FieldType::Bcd ? 17 : size;
}

std::string typeName(FieldType type) {
    switch (type) {
        case FieldType::Alpha:
            return base::format(msg::FieldTypeAlpha);
        case FieldType::Date:
            return base::format(msg::FieldTypeDate);
        case FieldType::Short:
            return base::format(msg::FieldTypeShort);
        case FieldType::Long:
            return base::format(msg::FieldTypeLong);
        case FieldType::Money:
            return base::format(msg::FieldTypeMoney);
        case FieldType::Number:
            return base::format(msg::FieldTypeNumber);
        case FieldType::Logical:
            return base::format(msg::FieldTypeLogical);
        case FieldType::Memo:
            return base::format(msg::FieldTypeMemo);
        case FieldType::Blob:
            return base::format(msg::FieldTypeBlob);
        case FieldType::FmtMemo:
            return base::format(msg::FieldTypeFormattedMemo);
        case FieldType::Ole:
            return base::format(msg::FieldTypeOle);
        case FieldType::Graphic:
            return base::format(msg::FieldTypeGraphic);
        case FieldType::Time:
            return base::format(msg::FieldTypeTime);
        case FieldType::Timestamp:
            return base::format(msg::FieldTypeTimestamp);
        case FieldType::AutoInc:
            return base::format(msg::FieldTypeAutoIncrement);
        case FieldType::Bcd:
            return base::format(msg::FieldTypeBcd);
        case FieldType::Bytes:
            return base::format(msg::FieldTypeBytes);
    }
    // Reached only by a value that matches no case above.
    return base::format(msg::FieldTypeUnknown);
}

// The same letters serve as the wanted types in the accessors' messages, so wrongType can set the
// two side by side.
char typeLetter(FieldType type) {
    switch (type) {
        case FieldType::Alpha:
            return 'A';
        case FieldType::Date:
            return 'D';
        case FieldType::Short:
            return 'S';
        case FieldType::Long:
            return 'I';
        case FieldType::Money:
            return '$';
        case FieldType::Number:
            return 'N';
        case FieldType::Logical:
            return 'L';
        case FieldType::Memo:
            return 'M';
        case FieldType::Blob:
            return 'B';
        case FieldType::FmtMemo:
            return 'F';
        case FieldType::Ole:
            return 'O';
        case FieldType::Graphic:
            return 'G';
        case FieldType::Time:
            return 'T';
        case FieldType::Timestamp:
            return '@';
        case FieldType::AutoInc:
            return '+';
        case FieldType::Bcd:
            return '#';
        case FieldType::Bytes:
            return 'Y';
    }
    return '?';
}

namespace {

// Most significant byte first: 80 05 gives 0x8005. An empty span gives 0.
std::uint64_t getBig(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

// Stores the low bytes of v, as many as b holds; higher bits are dropped, so the caller makes sure
// the value fits.
void putBig(std::span<std::uint8_t> b, std::uint64_t v) {
    if (b.size() == 8 && std::endian::native == std::endian::little) {
        // A number, money or timestamp: its eight bytes reversed in one step.
        const std::uint64_t big = __builtin_bswap64(v);
        std::memcpy(b.data(), &big, sizeof big);
        return;
    }
    // Fills from the last byte back. The test comes before the decrement takes effect, so the
    // unsigned index ends after 0 without wrapping into the loop.
    for (std::size_t i = b.size(); i-- > 0;) {
        b[i] = static_cast<std::uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

// The NULL test for every type but text, whose rule is in isNull.
bool allZero(std::span<const std::uint8_t> b) {
    for (auto x : b)
        if (x != 0) return false;
    return true;
}

// Undoes encodeDouble: a set top bit marks a positive number and is cleared, a clear one marks a
// negative number whose bits were all inverted. All zeros would come out as a NaN, so callers test
// for NULL first.
double decodeDouble(std::span<const std::uint8_t> b) {
    std::uint64_t bits = getBig(b);
    constexpr std::uint64_t sign = 1ULL << 63;
    bits = (bits & sign) ? (bits & ~sign) : ~bits;
    return std::bit_cast<double>(bits);
}

void encodeDouble(std::span<std::uint8_t> b, double v) {
    // Negative zero compares equal to 0.0 and is replaced here; otherwise it would be stored as 7F
    // FF and so on, a different key for the same value.
    if (v == 0.0) v = 0.0;  // no negative zero: keeps byte order = value order
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    constexpr std::uint64_t sign = 1ULL << 63;
    bits = (bits & sign) ? ~bits : (bits | sign);
    putBig(b, bits);
}

// Flips the top bit back, then widens to 64 bits. In two bytes, 80 05 gives 5, and 7F FF becomes
// FFFF, which is -1. NULL would read as the lowest value, -32768, so callers test for it first.
std::int64_t decodeSigned(std::span<const std::uint8_t> b) {
    std::uint64_t v = getBig(b);
    int bitsN = static_cast<int>(b.size()) * 8;
    std::uint64_t top = 1ULL << (bitsN - 1);
    v ^= top;
    // For two bytes this sets every bit above the low 16. For eight bytes top << 1 wraps to 0 and
    // the mask adds nothing.
    if (v & top) v |= ~((top << 1) - 1);  // sign-extend
    return static_cast<std::int64_t>(v);
}

// Cuts the value to the field's width and flips the top bit, so that negative values sort below
// positive ones: in two bytes, -1 goes from FFFF to 7F FF and 5 to 80 05. The lowest value of the
// width would become all zeros, which means NULL; the setters' ranges leave it out.
void encodeSigned(std::span<std::uint8_t> b, std::int64_t value) {
    int bitsN = static_cast<int>(b.size()) * 8;
    std::uint64_t top = 1ULL << (bitsN - 1);
    std::uint64_t mask = bitsN == 64 ? ~0ULL : ((top << 1) - 1);
    putBig(b, (static_cast<std::uint64_t>(value) & mask) ^ top);
}

// Both are stored as doubles and share number and setNumber.
bool isNumberType(FieldType t) {
    return t == FieldType::Number || t == FieldType::Money;
}
// Date and Time use the same signed coding but are left out, since they have their own accessors
// and ranges.
bool isIntegerType(FieldType t) {
    return t == FieldType::Short || t == FieldType::Long || t == FieldType::AutoInc;
}

}  // namespace

// The accessors get their bytes through here, which checks that the record has a layout and that
// the index exists. The type is left to the caller. The span points into the record's own bytes.
// Messages count fields from 1, so index 0 is reported as 1.
std::span<const std::uint8_t> Record::field(int index, const char* want) const {
    if (!layout_) throw EngineError(base::format(msg::RecordWithoutTable));
    if (index < 0 || index >= static_cast<int>(layout_->fields.size()))
        throw EngineError(base::format(msg::RecordNoFieldNumber,
                                       {{"table", layout_->tableName}, {"number", index + 1}}));
    (void)want;
    auto i = static_cast<std::size_t>(index);
    return std::span<const std::uint8_t>(bytes_).subspan(
        static_cast<std::size_t>(layout_->offsets[i]), static_cast<std::size_t>(layout_->sizes[i]));
}

// Lets field do the checks, then turns its read-only span into an offset within bytes_ and cuts
// the same range again, writable.
std::span<std::uint8_t> Record::fieldMut(int index, const char* want) {
    auto s = field(index, want);
    return std::span<std::uint8_t>(bytes_).subspan(
        static_cast<std::size_t>(s.data() - bytes_.data()), s.size());
}

namespace {
// A field's name for a message: stored in the table's code page, shown as UTF-8.
std::string nameOf(const detail::Layout& l, int field) {
    // Uses the index unchecked; callers have passed it through field or fieldMut first.
    return toUtf8(l.fields[static_cast<std::size_t>(field)].name, l.codePage);
}

// Does not return, so the accessors go straight on to decode after calling it.
[[noreturn]] void wrongType(const detail::Layout& l, int field, const char* want) {
    const FieldDef& f = l.fields[static_cast<std::size_t>(field)];
    throw EngineError(
        base::format(msg::RecordFieldOfOtherType, {{"table", l.tableName},
                                                   {"field", nameOf(l, field)},
                                                   {"type", std::string(1, typeLetter(f.type))},
                                                   {"wanted", want}}));
}
}  // namespace

// A record without a layout has 0 fields here, where field would throw.
int Record::fieldCount() const {
    return layout_ ? static_cast<int>(layout_->fields.size()) : 0;
}

bool Record::isNull(int index) const {
    auto f = field(index, "");
    // Text ends at its first NUL: a text starting with one is empty, and empty text is NULL
    // (some tables keep old bytes after a leading NUL).
    if (layout_->fields[static_cast<std::size_t>(index)].type == FieldType::Alpha) return f[0] == 0;
    // A stored zero is not NULL: a Short 0 is 80 00 and a false Logical is 80.
    return allZero(f);
}

void Record::setNull(int index) {
    auto f = fieldMut(index, "");
    std::fill(f.begin(), f.end(), std::uint8_t{0});
}

// A text that fills its field has no NUL after it, so the scan also stops at the field's width.
// The result is Windows-1252, whatever the table's code page.
std::string Record::text(int index) const {
    auto f = field(index, "A");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Alpha)
        wrongType(*layout_, index, "A");
    std::size_t n = 0;
    while (n < f.size() && f[n] != 0) ++n;
    return toWindows1252(std::string_view(reinterpret_cast<const char*>(f.data()), n),
                         layout_->codePage);
}

void Record::setText(int index, std::string_view cp1252) {
    auto f = fieldMut(index, "A");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Alpha)
        wrongType(*layout_, index, "A");
    // Text ends at its first NUL when read back, so nothing after one is stored.
    auto nul = cp1252.find('\0');
    if (nul != std::string_view::npos) cp1252 = cp1252.substr(0, nul);
    const std::size_t n = fromWindows1252(cp1252, layout_->encoder, f);
    // Clears the rest of the field, so that a shorter text leaves nothing of the former one: AB
    // over HELLO keeps no LLO. An empty text leaves all zeros, which is NULL.
    std::fill(f.begin() + static_cast<std::ptrdiff_t>(n), f.end(), std::uint8_t{0});
}

bool Record::keepsEveryCharacter(std::string_view cp1252) const {
    // This method does not go through field, so it checks for the layout itself before using its
    // encoder.
    if (!layout_) throw EngineError(base::format(msg::RecordWithoutTable));
    // The pdx:: is needed: the plain name would find this member instead of the free function.
    return pdx::keepsEveryCharacter(cp1252, layout_->encoder);
}

// NULL reads as 0, the same as a stored 0; isNull tells them apart.
std::int64_t Record::integer(int index) const {
    auto f = field(index, "S/I/+");
    if (!isIntegerType(layout_->fields[static_cast<std::size_t>(index)].type))
        wrongType(*layout_, index, "S/I/+");
    return allZero(f) ? 0 : decodeSigned(f);
}

void Record::setInteger(int index, std::int64_t value) {
    auto f = fieldMut(index, "S/I/+");
    const FieldDef& def = layout_->fields[static_cast<std::size_t>(index)];
    if (!isIntegerType(def.type)) wrongType(*layout_, index, "S/I/+");
    // The range starts one above the type's lowest value: -32768 in two bytes would be stored as
    // 00 00 and read back as NULL. The same holds for -2147483648 in four.
    std::int64_t lo = f.size() == 2 ? -32767 : -2147483647LL;
    std::int64_t hi = f.size() == 2 ? 32767 : 2147483647LL;
    if (value < lo || value > hi)
        throw EngineError(
            base::format(msg::ValueOutOfFieldRange, {{"file", layout_->tableName},
                                                     {"value", value},
                                                     {"field", nameOf(*layout_, index)},
                                                     {"low", lo},
                                                     {"high", hi}}));
    encodeSigned(f, value);
}

double Record::number(int index) const {
    auto f = field(index, "N/$");
    if (!isNumberType(layout_->fields[static_cast<std::size_t>(index)].type))
        wrongType(*layout_, index, "N/$");
    // Without the test, NULL's zeros would decode to a NaN.
    return allZero(f) ? 0.0 : decodeDouble(f);
}

void Record::setNumber(int index, double value) {
    auto f = fieldMut(index, "N/$");
    const FieldDef& def = layout_->fields[static_cast<std::size_t>(index)];
    if (!isNumberType(def.type)) wrongType(*layout_, index, "N/$");
    // NaN has no place in the order of values, and the one with all bits set would be stored as
    // all zeros, which is NULL.
    if (!std::isfinite(value))
        throw EngineError(base::format(msg::ValueNotFinite, {{"file", layout_->tableName},
                                                             {"field", nameOf(*layout_, index)}}));
    encodeDouble(f, value);
}

// Returns the day number, with day 1 being 0001-01-01. NULL gives 0, which setDate refuses, so
// here 0 cannot be mistaken for a date it stored.
std::int32_t Record::date(int index) const {
    auto f = field(index, "D");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Date)
        wrongType(*layout_, index, "D");
    return allZero(f) ? 0 : static_cast<std::int32_t>(decodeSigned(f));
}

void Record::setDate(int index, std::int32_t ordinal) {
    auto f = fieldMut(index, "D");
    const FieldDef& def = layout_->fields[static_cast<std::size_t>(index)];
    if (def.type != FieldType::Date) wrongType(*layout_, index, "D");
    if (ordinal < 1 || ordinal > 3652059)  // 0001-01-01 .. 9999-12-31
        throw EngineError(base::format(
            msg::DayNotADate,
            {{"file", layout_->tableName}, {"field", nameOf(*layout_, index)}, {"day", ordinal}}));
    encodeSigned(f, ordinal);
}

// Only 0x81 is true; false and NULL both give false, and isNull separates them.
bool Record::logical(int index) const {
    auto f = field(index, "L");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Logical)
        wrongType(*layout_, index, "L");
    return f[0] == 0x81;
}

void Record::setLogical(int index, bool value) {
    auto f = fieldMut(index, "L");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Logical)
        wrongType(*layout_, index, "L");
    // False keeps the top bit set, because a plain 0 would be NULL.
    f[0] = value ? 0x81 : 0x80;
}

// Milliseconds since midnight. NULL also gives 0, although a stored midnight has its top bit set
// and is not NULL.
std::int32_t Record::time(int index) const {
    auto f = field(index, "T");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Time)
        wrongType(*layout_, index, "T");
    return allZero(f) ? 0 : static_cast<std::int32_t>(decodeSigned(f));
}

void Record::setTime(int index, std::int32_t ms) {
    auto f = fieldMut(index, "T");
    const FieldDef& def = layout_->fields[static_cast<std::size_t>(index)];
    if (def.type != FieldType::Time) wrongType(*layout_, index, "T");
    // A day has 24 * 60 * 60 * 1000 milliseconds, so the last value accepted is 86399999, or
    // 23:59:59.999.
    if (ms < 0 || ms >= 86400000)
        throw EngineError(base::format(
            msg::MillisecondsNotATime,
            {{"file", layout_->tableName}, {"field", nameOf(*layout_, index)}, {"ms", ms}}));
    encodeSigned(f, ms);
}

// Stored as a double like a Number; NULL gives 0.0.
double Record::timestamp(int index) const {
    auto f = field(index, "@");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Timestamp)
        wrongType(*layout_, index, "@");
    return allZero(f) ? 0.0 : decodeDouble(f);
}

void Record::setTimestamp(int index, double ms) {
    auto f = fieldMut(index, "@");
    const FieldDef& def = layout_->fields[static_cast<std::size_t>(index)];
    if (def.type != FieldType::Timestamp) wrongType(*layout_, index, "@");
    // The finite test is what stops a NaN, since NaN < 0 is false.
    if (!std::isfinite(ms) || ms < 0)
        throw EngineError(
            base::format(msg::TimestampNotValid,
                         {{"file", layout_->tableName}, {"field", nameOf(*layout_, index)}}));
    encodeDouble(f, ms);
}

// Builds the text from 32 nibbles, the last ones being the decimals. With 2 decimals, -1.50 ends
// in the bytes FE AF: inverted, they give 0150, the split gives 01 and 50, and the result is
// -1.50. NULL gives an empty text.
std::string Record::bcdText(int index) const {
    auto f = field(index, "#");
    if (layout_->fields[static_cast<std::size_t>(index)].type != FieldType::Bcd)
        wrongType(*layout_, index, "#");
    // Must come before the sign test: all zeros would pass for a negative number whose nibbles are
    // all f.
    if (allZero(f)) return {};
    bool negative = (f[0] & 0x80) == 0;
    // The field's scale (the header's size byte; byte 0 repeats it).
    int decimals = std::clamp(layout_->fields[static_cast<std::size_t>(index)].size, 0, 32);
    std::string digits;
    // Nibble 0 is the high half of byte 1, and nibble 31 the low half of byte 16.
    for (int i = 0; i < 32; ++i) {
        int b = f[1 + static_cast<std::size_t>(i / 2)];
        int nib = (i % 2 == 0) ? (b >> 4) : (b & 0x0F);
        // A negative number holds each digit as its complement to 15, so a stored A is 5.
        if (negative) nib = 15 - nib;
        // A nibble that is not a digit before the point shows as its hex letter: the text never
        // passes for a value it is not.
        digits.push_back("0123456789abcdef"[static_cast<std::size_t>(nib)]);
    }
    // With 2 decimals, the first 30 digits stand before the point and the last 2 after it.
    std::string intPart = digits.substr(0, static_cast<std::size_t>(32 - decimals));
    std::string frac = digits.substr(static_cast<std::size_t>(32 - decimals));
    // The BDE writes a number's first 19 digits and leaves the nibbles after them as its memory
    // held them (0.123 in 32 decimals: 1229999999999999980b00e00000bf4a): from the first nibble
    // that is not a digit on, the decimals are not part of the value.
    frac.resize(std::min(frac.size(), frac.find_first_not_of("0123456789")));
    // Drops leading zeros but keeps one 0 when nothing else stands before the point, as in 0.50. A
    // hex letter is not a zero, so it stays visible.
    auto nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    std::string out = (negative ? "-" : "") + intPart;
    // There is no point when the scale is 0 or no decimal digit is left. Zeros at the end are
    // kept: 1.50 stays 1.50.
    if (!frac.empty()) out += "." + frac;
    return out;
}

// The bytes as stored, for a field of any type. This is a view into the record, so a later setter
// on the field shows through it.
std::span<const std::uint8_t> Record::raw(int index) const {
    return field(index, "");
}

// Takes bytes already in their stored form, for a field of any type. The length must match the
// field's exactly; nothing is padded or cut.
void Record::setRaw(int index, std::span<const std::uint8_t> data) {
    auto f = fieldMut(index, "");
    if (data.size() != f.size())
        throw EngineError(
            base::format(msg::RecordFieldOtherSize, {{"table", layout_->tableName},
                                                     {"field", nameOf(*layout_, index)},
                                                     {"size", f.size()},
                                                     {"given", data.size()}}));
    std::memcpy(f.data(), data.data(), f.size());
}

}  // namespace pdx
