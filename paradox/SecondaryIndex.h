// Secondary indexes of a table (.Xnn/.Ynn for one field, .XGn/.YGn composite or named): what
// the engine reads from their headers, how a table record becomes an index record, and the
// kinds of index whose order the engine reproduces exactly.
//
// An .X file is a keyed data file: the indexed field(s), then the table's key field(s), then
// a Short `Blk Num`, the table block that holds the record (a hint). Its key is everything but
// the hint. The .Y file is to the .X file what the .PX is to the .DB.
//
// Header facts taken from real files:
//  - 0x55 bit 0x01: case-insensitive; the index then stores its text fields in capitals
//    (every named index of the demo tables), upper-cased by the table's language driver
//    (SortOrder.h), and orders them as the driver orders the capitals. Bit 0x10: descending (with
//    0x8000 on the field number). Single-field .Xnn files have 0.
//  - The field numbers array holds the table's field number of each indexed field, then the
//    position (1-based) of each further field in the index record.
//  - .Xnn headers end with the sort-order name; .XGn headers carry the index name after it.
//  - File types 5 (.Xnn) and 8 (.XGn) are the maintained kinds; 3 and 6 are not.
//  - Indexes of unkeyed tables carry `Tup No`, `Blk Num`, `Tup Offset` after the indexed
//    field(s) instead of a key.
//  - Hints go stale in files the BDE wrote (records moved by later splits keep their old
//    block number), so the BDE does not rely on them; the engine keeps the hints of what it
//    writes right all the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pdx {

class TableImpl;

struct SecondaryIndex {
    std::filesystem::path xPath, yPath;
    std::string name;         // the .X file, for messages
    std::string indexName;    // as stored (.XGn), empty for .Xnn
    int fileType = 0;         // of the .X file
    int flags = 0;            // header 0x55
    std::vector<int> fields;  // table field (0-based) of each indexed field
    bool caseInsensitive = false;
    bool descending = false;
    // Why the engine does not maintain it ("" = it does); a table with such an index refuses
    // writes with this reason.
    std::string refusal;
    // The index's counters say it was not kept in step with the table (the BDE rebuilds such
    // an index); its records are not compared with the table's.
    bool outOfDate = false;
    std::unique_ptr<TableImpl> x;  // null when the files could not be read

    SecondaryIndex();
    ~SecondaryIndex();

    // The index record of a table record that lies in table block `block`.
    std::vector<std::uint8_t> indexRecord(const TableImpl& table, const std::uint8_t* record,
                                          int block) const;
    // Usable for find() on table field `field`: maintained, in step, one case-sensitive field,
    // its stored order one the engine knows.
    bool servesFind(const TableImpl& table, int field) const;
    // Before a post: throws EngineError naming the table, the index, the field, the text and
    // the record's key when a text of the record has no place the engine knows in the index's
    // order (SortOrder.h).
    void checkTexts(const TableImpl& table, const std::uint8_t* record) const;
};

// Opens every secondary index found beside the table and decides whether the engine can
// maintain it. Never throws for an index it cannot read: that index's refusal says why.
void loadSecondaryIndexes(TableImpl& table);

// Appends one line per problem of every secondary index of the table (records one to one with
// the table's, order, tree, headers, counters).
void checkSecondaryIndexes(const TableImpl& table, std::vector<std::string>& out);

}  // namespace pdx
