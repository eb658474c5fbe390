// The Paradox table engine: opens, reads, creates and appends to Paradox tables (.DB with its
// .PX primary index and .MB memo file) so that the Borland Database Engine keeps accepting them.
//
// Invariants the engine keeps on every table family it writes, and that checkTable() verifies
// (numbers are referred to by the checker's messages as "invariant N"):
//
//  1. Header sanity: recordSize = sum of the field sizes; headerSize and block size give whole
//     blocks; the fixed header bytes 0x14, 0x2A and 0x4F are 0 (no rebuild pending); the header
//     ends (field descriptors, names, numbers, sort-order name) at realHeaderSize (0x51).
//     Every file (.DB, .PX, .Xnn, .Ynn) is header + fileBlocks (0x0C) x block size long, the
//     rest of a block that no write reached zeros: a commit makes each file it writes so. The
//     checker calls a file that ends before its last byte in use cut short, and one that ends
//     inside its last block only a note (the legacy engine leaves a few ending at the 1 KiB
//     that holds their last byte in use).
//  2. Block chain: starts at 0x0E, every block number is in 1..fileBlocks (0x0C), no block is
//     visited twice, each block's "previous" is the block before it, the last block's "next"
//     is 0 and it is the block named at 0x10. The chain length is usedBlocks (0x0A). An empty
//     table has 0x0A = 0x0E = 0x10 = 0.
//  3. Free list: starts at 0x4D, singly linked through "next", blocks in range, no loop, no
//     block both free and in the chain; usedBlocks + free blocks <= fileBlocks; 0x3A = 0x0C.
//  4. Record counts: every chained block holds 1..capacity records (addDataSize a multiple of
//     recordSize); header 0x06 = sum of the block counts.
//  5. Key order: in a keyed table, the keys (the leading primaryKeyFields fields) are strictly
//     ascending along the chain in the order the engine places keys in (KeyComparer.h: bytes,
//     or for the texts of ANSIINTL and ANSII850 the driver's table), so no key appears twice.
//     A table that holds a text key outside the set whose order its driver is known to keep
//     (13) is in its driver's order instead: its keys are only distinct along the chain.
//  6. Primary index, leaf level: one entry per chained data block, in chain order, key = the
//     block's first key, count = the block's records, third number 0.
//  7. Primary index, upper levels: one entry per child index block, key = the child's first
//     key, count = sum of the child's counts; all leaves at the same depth = 0x20 levels; the
//     root is block 0x1E; PX header 0x06 = entries in all index blocks of the tree; every index
//     block of the tree sits in the .PX chain; the .PX's own counters as in 2 and 3.
//  8. Change counters: every index keeps a copy of the table's change count DB[0x2D], the .PX
//     at 0x2C, each secondary index at X[0x2F]; each secondary index keeps its own at X[0x2D],
//     its tree a copy at Y[0x2C]. Each copy differs from its count by a constant (mod 256) that
//     the engine never changes: every post adds 1 to DB[0x2D], PX[0x2C] and every X[0x2F], and
//     to X[0x2D] and Y[0x2C] of each index it changes. A table the engine creates starts with
//     PX[0x2C] - DB[0x2D] = 0 under the 'ascii' driver (sort byte 0), else sort byte + 2, as
//     most tables the BDE wrote have it; a table it did not create keeps the difference it has
//     (the BDE left some one above: 87 under intl850, sort byte 0x54). From the files alone
//     the checker can prove only what the copies owe each other: X[0x2F] = PX[0x2C] for every
//     index it compares with the table (12). Tests hold the differences before and after posts.
//  9. Autoincrement: header 0x49 >= the largest value of the table's '+' field.
// 10. Writes: a post changes pages in memory; a refused post (key violation, refusal, full
//     table) changes none. A commit journals the old bytes of every page it changes and
//     flushes the journal before it writes a page, and flushes the files before it retires
//     the journal (Journal.cpp), so after a stop at any point the next open puts the family
//     back to its last commit. Files changed behind the journal's back (blocks that hold more
//     records than the header counts, a broken chain) are refused by open() and checkTable().
// 11. Index entry counts are 15-bit (at most 32,767). Data blocks never hold more records than
//     that; an index block below the root whose records would sum to more is split (into as
//     few parts as keep every count within the limit), so no upper entry overflows.
// 12. Secondary indexes (.Xnn/.Ynn, .XGn/.YGn): each one a keyed data file (indexed fields,
//     key fields, Blk Num) with its own tree kept as in 2-7; for the maintained kinds (file
//     types 5/8) of a keyed table, in step with it (same byte 0x2E): one record per table
//     record, in order of (indexed fields, key), X[0x2F] = PX[0x2C] (8), X[0x2C] = 255.
//     The engine keeps the hint (Blk Num) of every record it places or moves right; the BDE
//     leaves stale hints, so the checker does not hold old ones against the table.
//     A case-insensitive index holds its texts upper-cased by the table's language driver.
//     Tables with an index the engine cannot keep exact (descending, non-maintained, out of
//     date, of an unkeyed table, a missing .X or .Y) refuse every write, naming the index file
//     and why.
// 13. Text keys (of the table and of its indexes) are placed only where their order under the
//     table's language driver is known (SortOrder.h); any other text is refused before
//     anything is written, and so is every text key into a file that already holds a key
//     outside that set, or two neighbouring keys out of that order. find() trusts the stored
//     order only on files whose keys are all inside the set and in that order.
//
// One Table object per physical file in the process (Table::open). Not thread-safe: one thread
// at a time per table. A family is read only under a lock: the writer's own (exclusive), or a
// shared one that another program's writer lock refuses (TableInUse), so no reader ever parses
// a family in the middle of another program's post.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paradox/Error.h"

namespace pdx {

enum class FieldType : std::uint8_t {
    Alpha = 0x01,
    Date = 0x02,
    Short = 0x03,
    Long = 0x04,
    Money = 0x05,
    Number = 0x06,
    Logical = 0x09,
    Memo = 0x0C,
    Blob = 0x0D,
    FmtMemo = 0x0E,
    Ole = 0x0F,
    Graphic = 0x10,
    Time = 0x14,
    Timestamp = 0x15,
    AutoInc = 0x16,
    Bcd = 0x17,
    Bytes = 0x18
};

// Physical size in a record of a field declared with this type and header size byte.
int physicalSize(FieldType type, int size);
// One-letter name as Paradox shows it ('A', 'N', '$', 'D', ...).
char typeLetter(FieldType type);
// The type's name in words ("alpha", "number", "memo", ...), for messages and listings.
std::string typeName(FieldType type);

struct FieldDef {
    std::string name;  // as stored, in the table's code page (toUtf8 in CodePage.h shows it)
    FieldType type;
    int size;  // as in the header (BCD: number of decimals)
};

// A post whose key is already in the table; nothing was written.
class KeyViolation : public EngineError {
  public:
    KeyViolation();
};

// A key (or, in a secondary index, an indexed text) that the table's language driver cannot be
// trusted to place; nothing was written.
class UnplaceableKey : public EngineError {
  public:
    UnplaceableKey(std::string message, std::string field, std::string value, std::string driver,
                   std::string reason)
        : EngineError(std::move(message)),
          field_(std::move(field)),
          value_(std::move(value)),
          driver_(std::move(driver)),
          reason_(std::move(reason)) {}
    const std::string& field() const { return field_; }    // the field holding the text
    const std::string& value() const { return value_; }    // the text as stored (table code page)
    const std::string& driver() const { return driver_; }  // the table's language driver
    const std::string& reason() const { return reason_; }  // why the driver cannot place it

  private:
    std::string field_, value_, driver_, reason_;
};

struct RecordId {
    std::uint16_t block = 0;  // data block number (1-based)
    std::uint16_t slot = 0;   // record position inside the block (0-based)
    friend bool operator==(const RecordId&, const RecordId&) = default;
};

struct TableInfo {
    std::filesystem::path path;
    int fileVersion = 0;  // header 0x39: 3, 4, 5..9, 10..11, 12
    int level = 0;        // 3, 4, 5 or 7
    int blockSize = 0;    // bytes
    bool keyed = false;
    int keyFieldCount = 0;
    int keySize = 0;  // bytes of the leading key fields
    int recordSize = 0;
    int headerSize = 0;
    std::uint32_t recordCount = 0;
    int codePage = 0;  // 437, 850, 1252 ... (level 3: 0, text treated as 437)
    std::uint8_t sortOrder = 0;
    std::string driverName;  // "ascii", "intl850", "ANSII850" ... (empty at level 3)
    std::vector<FieldDef> fields;
    std::vector<int> fieldOffsets;  // byte offset of each field inside a record
    std::vector<std::filesystem::path> secondaryIndexes;  // .Xnn/.Ynn/.XGn/.YGn found beside it
    std::uint32_t autoIncrement = 0;                      // header 0x49: last value handed out
    int usedBlocks = 0;
    int fileBlocks = 0;
    int indexLevels = 0;       // .PX tree height (0 when unkeyed or empty)
    int indexBlockSize = 0;    // .PX block size in bytes (0 when unkeyed)
    bool hasMemoFile = false;  // the table has memo/BLOB fields
    bool writeProtected = false;
};

namespace detail {
struct Layout;
}

// One record's bytes in its table's layout. Copies share the layout; the bytes are one vector.
// Field indexes are 0-based; a wrong index or a getter of the wrong type throws EngineError.
class Record {
  public:
    Record() = default;

    int fieldCount() const;
    bool isNull(int field) const;
    void setNull(int field);

    // Alpha: read as Windows-1252; written converted to the table's code page, cut to the
    // field's size. Empty text is NULL.
    std::string text(int field) const;
    void setText(int field, std::string_view cp1252);
    // True when every character of cp1252 reads back as itself from the table's code page.
    bool keepsEveryCharacter(std::string_view cp1252) const;

    // Short, Long, AutoInc. setInteger throws when the value does not fit the field.
    std::int64_t integer(int field) const;
    void setInteger(int field, std::int64_t value);

    // Number, Money.
    double number(int field) const;
    void setNumber(int field, double value);

    // Date: days, 1 = 0001-01-01.
    std::int32_t date(int field) const;
    void setDate(int field, std::int32_t ordinal);

    bool logical(int field) const;
    void setLogical(int field, bool value);

    std::int32_t time(int field) const;  // Time: ms since midnight
    void setTime(int field, std::int32_t ms);
    double timestamp(int field) const;  // Timestamp: ms since the day zero of Date
    void setTimestamp(int field, double ms);

    std::string bcdText(int field) const;  // BCD as decimal text ("-1.23")

    // Memo/BLOB/bytes (any type, in fact): the field's bytes as stored.
    std::span<const std::uint8_t> raw(int field) const;
    // Puts bytes into the field as they are (size must equal the field's size).
    void setRaw(int field, std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    friend class Table;
    friend class TableImpl;
    Record(std::shared_ptr<const detail::Layout> layout, std::vector<std::uint8_t> bytes)
        : layout_(std::move(layout)), bytes_(std::move(bytes)) {}
    std::span<const std::uint8_t> field(int index, const char* want) const;
    std::span<std::uint8_t> fieldMut(int index, const char* want);

    std::shared_ptr<const detail::Layout> layout_;
    std::vector<std::uint8_t> bytes_;
};

struct CreateSpec {
    std::vector<FieldDef> fields;
    int keyFieldCount = 0;
    int blockSizeKiB = 2;       // data blocks (1, 2, 4, 8, 16, 32)
    int indexBlockSizeKiB = 0;  // .PX blocks; 0 = same as blockSizeKiB
    // 'ascii' (stored with code page 850), or an ANSI driver such as "ANSII850", "DBWINUS0",
    // "ANSIINTL", "DBWINWE0" (code page 1252). Others: "intl" (437), "intl850" (850).
    std::string driver = "ascii";
};

struct CheckReport {
    std::vector<std::string> problems;
    // What is worth knowing but breaks nothing (a file short of its last block).
    std::vector<std::string> notes;
    bool ok() const { return problems.empty(); }
};

class TableImpl;
class PostScope;

class Table {
  public:
    // One open per physical file within the process: a second open of the same file (other
    // path, other case, symlink, hard link) returns the same object while the first is alive.
    // Throws EngineError (missing, truncated or corrupt file, unknown field type, encrypted);
    // TableInUse, having parsed nothing, when the table cannot be locked for writing and another
    // program holds it (ours writing it, or a byte-range write lock).
    static std::shared_ptr<Table> open(const std::filesystem::path& dbFile);

    // Creates a new level-7 table family (.DB, .PX when keyed, .MB when it has memo/BLOB
    // fields). Throws EngineError if the file exists or the shape is invalid.
    static void create(const std::filesystem::path& dbFile, const CreateSpec& shape);
    // Adds a maintained, case-sensitive secondary index on one field to an empty keyed table
    // made by create(): NAME.Xnn and NAME.Ynn, nn the field's number in hex. Throws EngineError
    // when the table holds a record, is unkeyed, has no such field or the files exist.
    static void createIndex(const std::filesystem::path& dbFile, std::string_view field);

    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const TableInfo& info() const;
    // The field of that name, given in Windows-1252 like text (ASCII letters in either case);
    // -1 when absent.
    int fieldIndex(std::string_view name) const;
    Record blankRecord() const;  // every field NULL
    std::uint32_t recordCount() const;

    // Empty when the engine may write to this table, else the reason writes are refused.
    std::string writeRefusal() const;

    // Visits the records in chain order (key order for keyed tables); return false to stop.
    void scan(const std::function<bool(const Record&, RecordId)>& visit) const;
    Record read(RecordId id) const;
    // The same into a record of this table, its bytes' room reused (a record of another
    // table, or none, is made anew).
    void read(RecordId id, Record& into) const;

    // Keyed: the record at its place in key order; KeyViolation on a duplicate key. Unkeyed:
    // appended. A '+' field left NULL gets the table's next value. Every refusal (key
    // violation, write refusal, table full, a key the driver cannot place) comes before the
    // first write. The post reaches the files with the next commit of the open Transaction
    // (Journal.h), or is committed at once when none is open. A failing commit (disk) undoes
    // every post since the last commit and stops later writes to the table until it is opened
    // again. A returned RecordId stays valid until the next insert into the same table.
    RecordId insert(const Record& record);
    // Replaces one record's bytes in place (memo/BLOB fields as the caller gives them: copy
    // them unchanged to keep the .MB consistent); the key must not change. Committed as an
    // insert is.
    void update(RecordId id, const Record& record);
    // The same when the record at id still holds expected's bytes. False, writing nothing,
    // when it does not or id is past the records: another post moved or changed it.
    bool updateIfUnchanged(RecordId id, const Record& expected, const Record& record);
    // The record whose field bytes equal probe's (first in key/chain order), if any. Fast
    // whatever the table's size: through the .PX for the first key field, through a
    // single-field secondary index on the field, else through an index of that field kept in
    // memory (built by the first find on it, kept current by every post of this object).
    std::optional<RecordId> find(int field, const Record& probe) const;

    // Asks the system to put the table's files on the disk (every commit already does).
    void flush();

  private:
    explicit Table(std::unique_ptr<TableImpl> impl);
    // At the start of a post (its PostScope open): before the first post of this object into its
    // family, the family's backup when safetyOptions() ask for one (Backup.h, which copies a
    // family once per process: a table opened again is not copied again).
    void backUpBeforeFirstPost();
    void commitPost(PostScope& post);
    // The open state, read again when an undo (savepoint, rollback, failed commit) changed the
    // family's pages since it was read.
    TableImpl& fresh() const;
    mutable std::unique_ptr<TableImpl> impl_;
    bool backedUp_ = false;
    std::filesystem::path backupRoot_;  // where the backup went ([Backup] Folder=; empty: beside)
};

// Verifies a table family (.DB, .PX) against the invariants above. Never throws for a bad
// table: every problem found is a line in the report. Throws TableInUse, having read nothing,
// when another program holds the table's files (it may be writing them).
CheckReport checkTable(const std::filesystem::path& dbFile);

}  // namespace pdx
