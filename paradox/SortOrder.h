// Language drivers and the order of text keys: which texts the engine can place under a
// table's driver, how a case-insensitive index upper-cases a text, and the full orders of the
// drivers whose published tables the indexes of real tables follow.
//
// What the engine knows of each driver:
//  - 'ascii' compares text keys as bytes (every keyed table written under it is in byte
//    order). A case-insensitive index stores its texts upper-cased; under 'ascii' its order
//    is the byte order of the upper-cased texts. Upper-casing: a-z as A-Z; the letters above
//    0x7F by the driver's code page 437 table where it is known (checked against Firebird's
//    PDOX_ASCII collation), others refused.
//  - DBWINUS0 compares text keys as bytes of code page 1252 (every index of a table the
//    legacy engine wrote under it is in that order, accented keys included). A case-insensitive
//    index takes a-z as A-Z; an accented small letter is refused (what the driver makes of it
//    is not known).
//  - ANSIINTL and ANSII850 order text keys by their published tables (the candidate orders
//    below, which Firebird's PXW_INTL and PXW_INTL850 serve): the primary weights of the whole
//    texts first (a letter whatever its case and accent), then the characters' ranks (small
//    before capital on a tie), as the indexes of tables the legacy engine wrote under them
//    are ordered. The engine places texts of the characters whose place is one weight:
//    everything but the letters that sort as two (the table's expansions: ä ö ü ß þ and their
//    capitals) and the bytes without a character. The two levels are how Firebird compares two
//    texts under PXW_INTL and PXW_INTL850; its ORDER BY agrees but for texts that tie at the
//    first level and differ by Ã under PXW_INTL850 (its sort keys leave out weights that its
//    comparison keeps). A case-insensitive index stores the driver's capitals (as Firebird's
//    UPPER gives them under the collation).
//  - The other drivers whose tables are public (intl, swedfin, nordan40, ANSINOR4, ANSISWFN)
//    give blank, digits and A-Z increasing primary weights in byte order: texts of those
//    characters sort in byte order (and a-z upper-case to A-Z in their indexes).
//  - Drivers with no public table (intl850, DBWINWE0 and the rest) are taken to agree on
//    blank, digits and A-Z; their upper-casing is not known, so a case-insensitive index under
//    them takes texts already in capitals only.
//  - Drivers with contractions (Spanish: CH and LL sort as letters of their own; Czech CH;
//    Hungarian double letters) give no text a place the engine can prove: text keys are
//    refused.
//  - Under every driver but 'ascii', a text that ends in a blank is refused: whether the
//    driver counts trailing blanks is not known.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pdx {

enum class DriverOrder {
    Bytes,               // 'ascii': byte order
    WindowsBytes,        // DBWINUS0: byte order of code page 1252
    Collated,            // ANSIINTL, ANSII850: the candidate order, for one-weight characters
    LettersInByteOrder,  // public tables: blank, digits, A-Z in byte order
    Assumed,             // no public table: blank, digits, A-Z assumed in byte order
    Contractions,        // no text key can be placed
};

struct Collation;

struct DriverFacts {
    std::string_view name;  // as a table stores it ("" for a table without one)
    DriverOrder order = DriverOrder::Assumed;
    int codePage = 0;                      // the code page its tables are written for
    std::string_view oracle;               // Firebird's collation built from its tables, "" none
    const Collation* candidate = nullptr;  // candidate full order, null when none
    // The capitals a case-insensitive index stores for bytes 0x80-0xFF (0: the byte itself,
    // -1: not known), for tables of upperCodePage; null: none known.
    const std::array<std::int16_t, 128>* upperHigh = nullptr;
    int upperCodePage = 0;
};

// The facts for a table's driver (its sort-order name, sort byte). Unknown names get the
// facts of a driver without a public table.
const DriverFacts& driverFacts(std::string_view driverName, std::uint8_t sortByte);

// Why a text (a field's bytes, NUL-padded to size) cannot be placed in the driver's order, ""
// when it can. caseInsensitive: the text goes to a case-insensitive index, which upper-cases
// it first. codePage: the table's.
std::string textOrderRefusal(const DriverFacts& driver, int codePage, const std::uint8_t* text,
                             int size, bool caseInsensitive);

// The byte a case-insensitive index stores for b under the driver; -1 when not known.
int upperByte(const DriverFacts& driver, int codePage, std::uint8_t b);
// Upper-cases a text as a case-insensitive index stores it (bytes not known stay as they are:
// textOrderRefusal() refuses them first).
void upperForIndex(const DriverFacts& driver, int codePage, std::uint8_t* text, int size);

// One line for an operator: which text keys the engine writes under the driver.
std::string driverAllows(const DriverFacts& driver, int codePage);

// Whether the driver places texts holding the character c (a byte of its code page) by its
// full order: always for drivers that order by bytes; for Collated drivers, characters whose
// place is one weight.
bool placedByOrder(const DriverFacts& driver, std::uint8_t c);

// Compares two texts (NUL-padded, size bytes) under a candidate order: <0, 0, >0. Trailing
// blanks do not count; texts of characters with distinct ranks compare 0 only when their bytes
// are equal.
int compareCandidate(const Collation& order, const std::uint8_t* a, const std::uint8_t* b,
                     int size);
// The same on texts of any length (for tests): the bytes as given, no padding.
int compareCandidate(const Collation& order, std::string_view a, std::string_view b);

// Whether the stored order of a table (and of each secondary index) agrees with its driver's
// candidate order: one line each, "consistent with the candidate order: yes" or "no, first
// disagreement at ...", or why there is nothing to compare. Throws EngineError when the table
// cannot be read.
std::vector<std::string> candidateOrderReport(const std::filesystem::path& dbFile);

}  // namespace pdx
