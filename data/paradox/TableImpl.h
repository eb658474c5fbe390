// The open table: the .DB header and block chain, the .PX tree in memory, and the posting logic.
// Internal to the engine (Table.cpp, Check.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/paradox/FileIo.h"
#include "data/paradox/Format.h"
#include "data/paradox/Table.h"

namespace pdx {

struct IndexEntry {
    std::string key;
    std::uint16_t child = 0;  // data block (leaf level) or index block (upper levels)
    std::uint32_t count = 0;  // records below
};

struct IndexNode {
    std::uint16_t block = 0;
    int level = 1;  // 1 = leaf (entries point at data blocks)
    std::vector<IndexEntry> entries;
    std::uint32_t sum() const {
        std::uint32_t s = 0;
        for (const auto& e : entries) s += e.count;
        return s;
    }
};

class TableImpl {
  public:
    // Reads and checks the family; throws EngineError on anything that makes reading unsafe.
    static std::unique_ptr<TableImpl> load(const std::filesystem::path& dbFile);

    TableInfo info;
    std::string identity;  // of the open .DB (see File::identity)
    std::shared_ptr<detail::Layout> layout;
    std::string name;  // file name for messages
    std::unique_ptr<File> db;
    std::unique_ptr<File> px;
    std::vector<std::uint8_t> dbHeader;
    std::vector<std::uint8_t> pxHeader;
    int dbHeaderParsedEnd = 0;
    int dbRealHeaderSize = 0;
    std::vector<int> fieldNumbers;

    // Data chain (indexed by block number).
    std::vector<std::uint16_t> next, prev;
    std::vector<int> count;            // records in chained blocks, 0 elsewhere
    std::vector<std::uint16_t> chain;  // blocks in chain order
    std::vector<std::uint16_t> freeList;
    int firstBlock = 0, lastBlock = 0, usedBlocks = 0, fileBlocks = 0;
    std::uint32_t numRecords = 0;
    int capacity = 0;  // records per data block

    // Primary index.
    bool pxLoaded = false;      // the tree below is usable
    bool indexMatches = false;  // the tree agrees with the chain (find may descend it)
    int pxBlockSize = 0, pxHeaderSize = 0, pxFileBlocks = 0, pxUsed = 0, pxFirst = 0, pxLast = 0;
    int pxRoot = 0, pxLevels = 0, pxCapacity = 0;
    std::uint32_t pxEntries = 0;
    std::vector<std::uint16_t> pxNext, pxPrev;
    std::vector<std::uint16_t> pxFree;
    std::vector<std::unique_ptr<IndexNode>> nodes;  // by .PX block number

    std::string refusal;  // why writes are refused ("" = allowed)
    bool failed = false;

    // Reading.
    std::uint64_t blockOffset(int block) const {
        return static_cast<std::uint64_t>(info.headerSize) +
               static_cast<std::uint64_t>(block - 1) * static_cast<std::uint64_t>(info.blockSize);
    }
    std::uint64_t pxBlockOffset(int block) const {
        return static_cast<std::uint64_t>(pxHeaderSize) +
               static_cast<std::uint64_t>(block - 1) * static_cast<std::uint64_t>(pxBlockSize);
    }
    std::vector<std::uint8_t> readBlock(int block) const;
    Record makeRecord(const std::uint8_t* bytes) const;
    std::string keyText(const std::uint8_t* key) const;

    // Writing.
    void checkWritable(const char* what) const;
    void checkKeyPlaceable(const std::uint8_t* key) const;
    RecordId insert(const Record& record);
    void update(RecordId id, const Record& record);
    std::optional<RecordId> find(int field, const Record& probe) const;

  private:
    void loadChain();
    void loadIndex(const std::filesystem::path& pxPath);
    void verifyIndexAgainstChain();
    RecordId insertKeyed(std::vector<std::uint8_t> rec);
    RecordId insertUnkeyed(const std::vector<std::uint8_t>& rec);
    void assignAutoInc(std::vector<std::uint8_t>& rec, std::uint32_t& autoInc) const;
};

// Files beside dbFile that belong to its secondary indexes (.Xnn/.Ynn/.XGn/.YGn, any case).
std::vector<std::filesystem::path> findSecondaryIndexes(const std::filesystem::path& dbFile);
// The .PX / .MB beside dbFile, any case; empty path when absent.
std::filesystem::path findCompanion(const std::filesystem::path& dbFile, const std::string& ext);

}  // namespace pdx
