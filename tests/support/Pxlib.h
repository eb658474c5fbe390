// Reads a Paradox .DB with pxlib, the independent reader the tests hold our tables against.
// Values come back in a form that is easy to compare: text as bytes, numbers as integers or
// doubles, dates as ordinals (days since 0001-01-01 counted from 1), times as milliseconds since
// midnight, timestamps as milliseconds since the same day zero as dates. Memo, BLOB, formatted
// memo, OLE and graphic fields are not read (pxlib aborts on .MB files): they come back skipped,
// or NULL when their bytes are all zero (an empty value).
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace mig::test {

enum class PxText {
    Raw,          // the bytes of the file, in the table's own code page
    Windows1252,  // converted from the table's code page byte by byte; a byte with no
                  // Windows-1252 equivalent gives '?'; multi-byte code pages (936) stay raw
};

struct PxValue {
    enum class Kind { Null, Text, Integer, Number, Logical, Skipped };
    Kind kind = Kind::Null;
    std::string text;          // Text: alpha (cut at the first NUL), bytes (all of them),
                               // BCD as pxlib spells it ("1." for no decimals; nibbles that are
                               // not digits come out as other characters)
    std::int64_t integer = 0;  // Integer: short, long, autoinc, date ordinal, time ms
    double number = 0.0;       // Number: number, money, timestamp ms
    bool logical = false;      // Logical

    static PxValue null() { return {}; }
    static PxValue skipped() { return PxValue{Kind::Skipped, {}, 0, 0.0, false}; }
    static PxValue ofText(std::string value) {
        return PxValue{Kind::Text, std::move(value), 0, 0.0, false};
    }
    static PxValue ofInteger(std::int64_t value) {
        return PxValue{Kind::Integer, {}, value, 0.0, false};
    }
    static PxValue ofNumber(double value) { return PxValue{Kind::Number, {}, 0, value, false}; }
    static PxValue ofLogical(bool value) { return PxValue{Kind::Logical, {}, 0, 0.0, value}; }

    bool isNull() const { return kind == Kind::Null; }
    friend bool operator==(const PxValue& a, const PxValue& b);
    friend std::ostream& operator<<(std::ostream& out, const PxValue& value);
};

struct PxField {
    std::string name;
    int type = 0;  // the Paradox type code (0x01 alpha ... 0x18 bytes)
    int size = 0;  // bytes in the record (for BCD: the number of decimals)
};

struct PxTable {
    int fileType = 0;  // 0 keyed .DB, 2 unkeyed .DB
    int fileVersion = 0;
    int codePage = 0;
    int keyFields = 0;
    int recordSize = 0;
    int headerRecordCount = 0;  // the count in the header
    int autoIncrement = 0;      // the header's autoincrement value
    std::vector<PxField> fields;
    std::vector<std::vector<PxValue>> records;  // in file order (the block chain)
    std::vector<std::string> warnings;          // what pxlib reported while reading

    int fieldIndex(const std::string& name) const;  // -1 when absent; exact name
};

// Reads the header and every record. Throws std::runtime_error with pxlib's messages when the
// file cannot be opened or a record cannot be read.
PxTable readWithPxlib(const std::filesystem::path& dbFile, PxText text = PxText::Raw);

// Whether a field type is one pxlib is not asked to read (memo, BLOB, formatted memo, OLE,
// graphic).
bool pxIsBlobType(int type);

}  // namespace mig::test
