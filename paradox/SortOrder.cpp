// Language drivers: what the engine can place under each, the upper-casing of case-insensitive
// indexes, and the candidate full orders used to read.
#include "paradox/SortOrder.h"

#include <array>
#include <utility>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/SortOrderTables.h"

namespace pdx {

namespace {

using detail::kAnsiIntl;
using detail::kAnsiIntl850;
using detail::kIntl;

// Upper-casing above 0x7F: the byte a case-insensitive index stores (0: the byte itself, -1:
// not known).
using UpperHigh = std::array<std::int16_t, 128>;

constexpr void setUpper(UpperHigh& t, int from, std::int16_t to) {
    t[static_cast<std::size_t>(from - 0x80)] = to;
}

// 'ascii' (code page 437), checked against Firebird's PDOX_ASCII collation: bytes it cannot
// upper-case are not known.
constexpr UpperHigh kAsciiUpperHigh = [] {
    UpperHigh t{};
    setUpper(t, 0x81, 0x9A);  // ü Ü
    setUpper(t, 0x82, 0x90);  // é É
    setUpper(t, 0x84, 0x8E);  // ä Ä
    setUpper(t, 0x86, 0x8F);  // å Å
    setUpper(t, 0x87, 0x80);  // ç Ç
    setUpper(t, 0x91, 0x92);  // æ Æ
    setUpper(t, 0x94, 0x99);  // ö Ö
    setUpper(t, 0xA4, 0xA5);  // ñ Ñ
    setUpper(t, 0xE5, 0xE4);  // σ Σ
    setUpper(t, 0xED, 0xE8);  // φ Φ
    for (int b : {0x83, 0x85, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x93, 0x95, 0x96,
                  0x97, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xE0, 0xE3, 0xE7, 0xEB, 0xEE})
        setUpper(t, b, -1);
    return t;
}();

// Code page 1252: the bytes without a character.
constexpr bool undefined1252(int b) {
    return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
}

// DBWINUS0 (code page 1252): its table is not public; the small letters above 0x7F are not
// known, everything else stays as it is.
constexpr UpperHigh kWindowsUpperHigh = [] {
    UpperHigh t{};
    for (int b : {0x83, 0x9A, 0x9C, 0x9E, 0xAA, 0xB5, 0xBA, 0xDF}) setUpper(t, b, -1);
    for (int b = 0xE0; b <= 0xFF; ++b)
        if (b != 0xF7) setUpper(t, b, -1);
    return t;
}();

// ANSII850 (code page 1252), as Firebird's PXW_INTL850 upper-cases: the small letters
// 0xE0-0xFE take the capital 0x20 below them, ÿ takes Y; the rest stays.
constexpr UpperHigh kAnsiIntl850UpperHigh = [] {
    UpperHigh t{};
    for (int b = 0x80; b <= 0xFF; ++b)
        if (undefined1252(b)) setUpper(t, b, -1);
    for (int b = 0xE0; b <= 0xFE; ++b)
        if (b != 0xF7) setUpper(t, b, static_cast<std::int16_t>(b - 0x20));
    setUpper(t, 0xFF, 'Y');
    return t;
}();

// ANSIINTL (code page 1252), as Firebird's PXW_INTL upper-cases: the small vowels with an
// acute, grave or circumflex accent or a diaeresis other than ä ö ü lose the accent (á as A),
// the rest of 0xE0-0xFE take the capital 0x20 below them (ã Ã, ç Ç, õ Õ).
constexpr UpperHigh kAnsiIntlUpperHigh = [] {
    UpperHigh t = kAnsiIntl850UpperHigh;
    for (int b : {0xE0, 0xE1, 0xE2}) setUpper(t, b, 'A');
    for (int b : {0xE8, 0xE9, 0xEA, 0xEB}) setUpper(t, b, 'E');
    for (int b : {0xEC, 0xED, 0xEE, 0xEF}) setUpper(t, b, 'I');
    for (int b : {0xF2, 0xF3, 0xF4}) setUpper(t, b, 'O');
    for (int b : {0xF9, 0xFA, 0xFB}) setUpper(t, b, 'U');
    setUpper(t, 0xFD, 'Y');
    return t;
}();

const std::array<DriverFacts, 18> kDrivers{{
    {"ascii", DriverOrder::Bytes, 437, "PDOX_ASCII", nullptr, &kAsciiUpperHigh, 437},
    {"intl", DriverOrder::LettersInByteOrder, 437, "PDOX_INTL", &kIntl},
    {"ANSIINTL", DriverOrder::Collated, 1252, "PXW_INTL", &kAnsiIntl, &kAnsiIntlUpperHigh, 1252},
    {"ANSII850", DriverOrder::Collated, 1252, "PXW_INTL850", &kAnsiIntl850, &kAnsiIntl850UpperHigh,
     1252},
    {"swedfin", DriverOrder::LettersInByteOrder, 437, "PDOX_SWEDFIN", nullptr},
    {"nordan40", DriverOrder::LettersInByteOrder, 865, "PDOX_NORDAN4", nullptr},
    {"ANSINOR4", DriverOrder::LettersInByteOrder, 1252, "PXW_NORDAN4", nullptr},
    {"ANSISWFN", DriverOrder::LettersInByteOrder, 1252, "PXW_SWEDFIN", nullptr},
    {"intl850", DriverOrder::Assumed, 850, "", nullptr},
    {"DBWINUS0", DriverOrder::WindowsBytes, 1252, "", nullptr, &kWindowsUpperHigh, 1252},
    {"DBWINWE0", DriverOrder::Assumed, 1252, "", nullptr},
    {"ANSISPAN", DriverOrder::Contractions, 1252, "PXW_SPAN", nullptr},
    {"DBWINES0", DriverOrder::Contractions, 1252, "", nullptr},
    {"SPANISH", DriverOrder::Contractions, 437, "", nullptr},
    {"czech", DriverOrder::Contractions, 852, "PDOX_CSY", nullptr},
    {"anczech", DriverOrder::Contractions, 1250, "PXW_CSY", nullptr},
    {"hun852dc", DriverOrder::Contractions, 852, "PDOX_HUN", nullptr},
    {"anhundc", DriverOrder::Contractions, 1250, "PXW_HUNDC", nullptr},
}};

// Another driver without a public table: only the name differs, so it is made per name.
const DriverFacts& otherDriver(std::string_view name) {
    static thread_local std::string stored;
    static thread_local DriverFacts facts;
    stored = std::string(name);
    facts = DriverFacts{stored, DriverOrder::Assumed, 0, "", nullptr};
    return facts;
}

bool letterDigitOrBlank(std::uint8_t c) {
    return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

std::string hex(std::uint8_t b) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

}  // namespace

const DriverFacts& driverFacts(std::string_view driverName, std::uint8_t sortByte) {
    if (driverName.empty() && sortByte == 0) return kDrivers[0];  // tables older than drivers
    for (const auto& d : kDrivers)
        if (base::equalsIgnoringAsciiCase(d.name, driverName)) return d;
    return otherDriver(driverName);
}

int upperByte(const DriverFacts& driver, int codePage, std::uint8_t b) {
    if (b >= 'a' && b <= 'z') return b - 32;
    if (b < 0x80) return b;
    if (driver.upperHigh == nullptr) return -1;
    const int code = (*driver.upperHigh)[static_cast<std::size_t>(b - 0x80)];
    if (code < 0) return -1;
    const int up = code == 0 ? b : code;
    // The driver's table is written for its code page: a table of another code page takes it
    // only where both pages hold the same characters.
    if (codePage != driver.upperCodePage && codePage != 0) {
        auto u = static_cast<std::uint8_t>(up);
        if (unicodeOf(b, driver.upperCodePage) != unicodeOf(b, codePage) ||
            unicodeOf(u, driver.upperCodePage) != unicodeOf(u, codePage) ||
            unicodeOf(b, codePage) == 0xFFFD)
            return -1;
    }
    return up;
}

bool placedByOrder(const DriverFacts& driver, std::uint8_t c) {
    switch (driver.order) {
        case DriverOrder::Bytes:
        case DriverOrder::WindowsBytes:
            return true;
        case DriverOrder::Collated:
            return c >= 0x20 && c != 0x7F && driver.candidate->expandFirst[c] == 0 &&
                   driver.candidate->primary[c] > 1;
        case DriverOrder::LettersInByteOrder:
        case DriverOrder::Assumed:
            return letterDigitOrBlank(c);
        case DriverOrder::Contractions:
            return false;
    }
    return false;
}

void upperForIndex(const DriverFacts& driver, int codePage, std::uint8_t* text, int size) {
    for (int i = 0; i < size; ++i) {
        int up = upperByte(driver, codePage, text[i]);
        if (up >= 0) text[i] = static_cast<std::uint8_t>(up);
    }
}

std::string textOrderRefusal(const DriverFacts& driver, int codePage, const std::uint8_t* text,
                             int size, bool caseInsensitive) {
    int length = 0;
    while (length < size && text[length] != 0) ++length;
    for (int i = length; i < size; ++i)
        if (text[i] != 0) return base::format(msg::TextHoldsByteAfterEnd);
    if (length == 0) return "";
    const std::string name(driver.name);
    auto capitalNotKnown = [&](std::uint8_t c) {
        return base::format(msg::CapitalNotKnown,
                            {{"character", hex(c)}, {"driver", name}, {"code_page", codePage}});
    };
    if (driver.order == DriverOrder::Bytes) {
        if (!caseInsensitive) return "";
        for (int i = 0; i < length; ++i)
            if (upperByte(driver, codePage, text[i]) < 0) return capitalNotKnown(text[i]);
        return "";
    }
    if (driver.order == DriverOrder::Contractions)
        return base::format(msg::DriverSortsLetterPairs, {{"driver", name}});
    if (text[length - 1] == ' ')
        return base::format(msg::TrailingBlankNotKnown, {{"driver", name}});
    if (driver.order == DriverOrder::WindowsBytes || driver.order == DriverOrder::Collated) {
        for (int i = 0; i < length; ++i) {
            int c = text[i];
            if (caseInsensitive && (c = upperByte(driver, codePage, text[i])) < 0)
                return capitalNotKnown(text[i]);
            if (placedByOrder(driver, static_cast<std::uint8_t>(c))) continue;
            return base::format(
                msg::CharacterHasNoKnownPlaceDriverOrder,
                {{"character", hex(static_cast<std::uint8_t>(c))}, {"driver", name}});
        }
        return "";
    }
    bool lowerOk = caseInsensitive && driver.order == DriverOrder::LettersInByteOrder;
    for (int i = 0; i < length; ++i) {
        std::uint8_t c = text[i];
        if (letterDigitOrBlank(c) || (lowerOk && c >= 'a' && c <= 'z')) continue;
        return base::format(
            lowerOk ? msg::CharacterHasNoKnownPlaceLetters : msg::CharacterHasNoKnownPlaceCapitals,
            {{"character", hex(c)}, {"driver", name}});
    }
    return "";
}

std::string driverAllows(const DriverFacts& driver, int codePage) {
    switch (driver.order) {
        case DriverOrder::Bytes:
            if (codePage == 437 || codePage == 0)
                return base::format(msg::DriverAllowsAnyTextCodePage437);
            return base::format(msg::DriverAllowsAnyTextOtherCodePage, {{"code_page", codePage}});
        case DriverOrder::WindowsBytes:
            return base::format(msg::DriverAllowsAnyTextWindows);
        case DriverOrder::Collated:
            return base::format(msg::DriverAllowsDriverOrder);
        case DriverOrder::LettersInByteOrder:
            return base::format(msg::DriverAllowsPlainLetters);
        case DriverOrder::Assumed:
            return base::format(msg::DriverAllowsPlainCapitals);
        case DriverOrder::Contractions:
            return base::format(msg::DriverAllowsNoTextKey);
    }
    return "";
}

}  // namespace pdx

namespace pdx {

namespace {

// The primary weights of a text one after the other, a character that expands giving two.
class PrimaryWeights {
  public:
    PrimaryWeights(const Collation& order, const std::uint8_t* text, std::size_t length)
        : order_(order), text_(text), length_(length) {}
    // The next weight; -1 past the end (below every weight: a prefix sorts first).
    int next() {
        if (pending_ != 0) return std::exchange(pending_, 0);
        if (at_ == length_) return -1;
        const std::uint8_t c = text_[at_++];
        if (order_.expandFirst[c] == 0) return order_.primary[c];
        pending_ = order_.primary[order_.expandSecond[c]];
        return order_.primary[order_.expandFirst[c]];
    }

  private:
    const Collation& order_;
    const std::uint8_t* text_;
    std::size_t length_, at_ = 0;
    int pending_ = 0;
};

int compareWeights(const Collation& order, const std::uint8_t* a, std::size_t na,
                   const std::uint8_t* b, std::size_t nb) {
    while (na > 0 && (a[na - 1] == ' ' || a[na - 1] == 0)) --na;
    while (nb > 0 && (b[nb - 1] == ' ' || b[nb - 1] == 0)) --nb;
    PrimaryWeights wa(order, a, na), wb(order, b, nb);
    for (;;) {
        const int x = wa.next(), y = wb.next();
        if (x != y) return x < y ? -1 : 1;
        if (x < 0) break;
    }
    for (std::size_t i = 0; i < na && i < nb; ++i)
        if (order.rank[a[i]] != order.rank[b[i]])
            return order.rank[a[i]] < order.rank[b[i]] ? -1 : 1;
    return na < nb ? -1 : na > nb ? 1 : 0;
}

}  // namespace

int compareCandidate(const Collation& order, const std::uint8_t* a, const std::uint8_t* b,
                     int size) {
    auto length = [&](const std::uint8_t* t) {
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(size) && t[n] != 0) ++n;
        return n;
    };
    return compareWeights(order, a, length(a), b, length(b));
}

int compareCandidate(const Collation& order, std::string_view a, std::string_view b) {
    return compareWeights(order, reinterpret_cast<const std::uint8_t*>(a.data()), a.size(),
                          reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

}  // namespace pdx
