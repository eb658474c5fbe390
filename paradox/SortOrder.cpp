// Language drivers: what the engine can place under each, the upper-casing of case-insensitive
// indexes, and the candidate full orders used to read.
#include "paradox/SortOrder.h"

#include <array>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/SortOrderTables.h"

namespace pdx {

namespace {

using detail::kAnsiIntl;
using detail::kAnsiIntl850;
using detail::kIntl;

const std::array<DriverFacts, 18> kDrivers{{
    {"ascii", DriverOrder::Bytes, 437, "PDOX_ASCII", nullptr},
    {"intl", DriverOrder::LettersInByteOrder, 437, "PDOX_INTL", &kIntl},
    {"ANSIINTL", DriverOrder::LettersInByteOrder, 1252, "PXW_INTL", &kAnsiIntl},
    {"ANSII850", DriverOrder::LettersInByteOrder, 1252, "PXW_INTL850", &kAnsiIntl850},
    {"swedfin", DriverOrder::LettersInByteOrder, 437, "PDOX_SWEDFIN", nullptr},
    {"nordan40", DriverOrder::LettersInByteOrder, 865, "PDOX_NORDAN4", nullptr},
    {"ANSINOR4", DriverOrder::LettersInByteOrder, 1252, "PXW_NORDAN4", nullptr},
    {"ANSISWFN", DriverOrder::LettersInByteOrder, 1252, "PXW_SWEDFIN", nullptr},
    {"intl850", DriverOrder::Assumed, 850, "", nullptr},
    {"DBWINUS0", DriverOrder::Assumed, 1252, "", nullptr},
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

// Upper-casing of the 'ascii' driver above 0x7F (code page 437): the byte it gives, 0 where
// the byte stays as it is, -1 where it is not known (Firebird's PDOX_ASCII cannot answer).
constexpr std::array<std::int16_t, 128> kAsciiUpperHigh = [] {
    std::array<std::int16_t, 128> t{};
    auto set = [&](int from, std::int16_t to) { t[static_cast<std::size_t>(from - 0x80)] = to; };
    set(0x81, 0x9A);  // ü Ü
    set(0x82, 0x90);  // é É
    set(0x84, 0x8E);  // ä Ä
    set(0x86, 0x8F);  // å Å
    set(0x87, 0x80);  // ç Ç
    set(0x91, 0x92);  // æ Æ
    set(0x94, 0x99);  // ö Ö
    set(0xA4, 0xA5);  // ñ Ñ
    set(0xE5, 0xE4);  // σ Σ
    set(0xED, 0xE8);  // φ Φ
    for (int b : {0x83, 0x85, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x93, 0x95, 0x96,
                  0x97, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3, 0xE0, 0xE3, 0xE7, 0xEB, 0xEE})
        set(b, -1);
    return t;
}();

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
    if (driver.order != DriverOrder::Bytes) return -1;
    int code = kAsciiUpperHigh[static_cast<std::size_t>(b - 0x80)];
    int up = code == 0 ? b : code;
    if (code < 0) return -1;
    // The driver's table is written for code page 437: a table of another code page takes
    // it only where both pages hold the same characters.
    if (codePage != 437 && codePage != 0) {
        auto u = static_cast<std::uint8_t>(up);
        if (unicodeOf(b, 437) != unicodeOf(b, codePage) ||
            unicodeOf(u, 437) != unicodeOf(u, codePage) || unicodeOf(b, codePage) == 0xFFFD)
            return -1;
    }
    return up;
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
    if (driver.order == DriverOrder::Bytes) {
        if (!caseInsensitive) return "";
        for (int i = 0; i < length; ++i)
            if (upperByte(driver, codePage, text[i]) < 0)
                return base::format(
                    msg::CapitalNotKnown,
                    {{"character", hex(text[i])}, {"driver", name}, {"code_page", codePage}});
        return "";
    }
    if (driver.order == DriverOrder::Contractions)
        return base::format(msg::DriverSortsLetterPairs, {{"driver", name}});
    if (text[length - 1] == ' ')
        return base::format(msg::TrailingBlankNotKnown, {{"driver", name}});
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

struct Weights {
    std::vector<std::uint8_t> level[2];
};

Weights weigh(const Collation& order, const std::uint8_t* text, std::size_t length) {
    Weights w;
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t c = text[i];
        if (order.expandFirst[c] != 0) {
            w.level[0].push_back(order.primary[order.expandFirst[c]]);
            w.level[0].push_back(order.primary[order.expandSecond[c]]);
        } else {
            w.level[0].push_back(order.primary[c]);
        }
        w.level[1].push_back(order.rank[c]);
    }
    return w;
}

int compareWeights(const Collation& order, const std::uint8_t* a, std::size_t na,
                   const std::uint8_t* b, std::size_t nb) {
    while (na > 0 && (a[na - 1] == ' ' || a[na - 1] == 0)) --na;
    while (nb > 0 && (b[nb - 1] == ' ' || b[nb - 1] == 0)) --nb;
    Weights wa = weigh(order, a, na), wb = weigh(order, b, nb);
    for (int l = 0; l < 2; ++l) {
        if (wa.level[l] < wb.level[l]) return -1;
        if (wb.level[l] < wa.level[l]) return 1;
    }
    return 0;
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
