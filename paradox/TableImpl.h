// The open table or index data file: its header and data chain, its .PX (or .Ynn) tree in memory
// (IndexTree.h), its secondary indexes, and why writes are refused. Opening is in TableImpl.cpp,
// reading and finding in TableFind.cpp, posting in TablePost.cpp and Poster.{h,cpp}, the key
// order under the driver in KeyOrder.cpp. Internal to the engine (Table.cpp is its facade;
// Check.cpp, OrderReport.cpp and SecondaryIndex.cpp read it too).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Message.h"
#include "paradox/BlockChain.h"
#include "paradox/FileIo.h"
#include "paradox/Format.h"
#include "paradox/IndexTree.h"
#include "paradox/Table.h"

namespace pdx {

class FileLock;
struct SecondaryIndex;

// A post in preparation: every byte to write, as data blocks, index blocks and headers, written
// at the end into the transaction's pages (whose journal, not this order, keeps the files whole
// at a power cut). The files of a table's secondary indexes join their table's.
struct PendingWrites {
    struct Piece {
        File* file;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Piece> data, index, headers;
    // What each file's header and whole blocks come to: the file is made that long (the commit
    // writes the zeros that end its last block).
    struct End {
        File* file;
        std::uint64_t size;
    };
    std::vector<End> ends;

    // A table's posts share one PendingWrites: each post starts by handing the byte buffers of
    // the last one's pieces to `spare`, and takes its own from there, so that a post does next
    // to no heap work. Only a few small buffers are kept: a split's whole blocks come anew.
    std::vector<std::vector<std::uint8_t>> spare;
    void restart();
    // A buffer of n zeros; of the bytes at from.
    std::vector<std::uint8_t> zeros(std::size_t n);
    std::vector<std::uint8_t> copyOf(const std::uint8_t* from, std::size_t n);
};

// An index block a post writes: whole (the bytes past its entries too), or its head and the
// entries from `from` on (none when from is past them: its links and size only).
struct IndexBlockWrite {
    int block;
    std::size_t from;
    bool whole;
};

class TableImpl {
    // A visit's answer: false stops a walk; a visit that returns nothing walks on.
    template <class Visit, class... Args>
    static bool keepGoing(Visit& visit, Args&&... args) {
        if constexpr (std::is_void_v<std::invoke_result_t<Visit&, Args...>>) {
            visit(std::forward<Args>(args)...);
            return true;
        } else {
            return visit(std::forward<Args>(args)...);
        }
    }

  public:
    // Reads and checks the family; throws EngineError on anything that makes reading unsafe.
    static std::unique_ptr<TableImpl> load(const std::filesystem::path& dbFile);
    // Opens a secondary index's .Xnn/.XGn as a keyed data file whose primary index is its
    // .Ynn/.YGn. Throws EngineError when either file is damaged.
    static std::unique_ptr<TableImpl> loadIndexData(const std::filesystem::path& xFile,
                                                    const std::filesystem::path& yFile);
    ~TableImpl();

    TableInfo info;
    std::string identity;  // of the open .DB (see File::identity)
    std::shared_ptr<detail::Layout> layout;
    std::string name;  // file name for messages
    std::unique_ptr<File> db;
    std::unique_ptr<File> px;
    // Shared locks on the files opened for reading only (Lock.h): no writer of ours starts
    // while they are read.
    std::vector<std::shared_ptr<FileLock>> readLocks;
    std::vector<std::uint8_t> dbHeader;
    std::vector<std::uint8_t> pxHeader;
    int dbHeaderParsedEnd = 0;
    int dbRealHeaderSize = 0;
    std::vector<int> fieldNumbers;
    std::vector<std::size_t> autoIncFields;  // the numbers of the AutoInc fields, for each post

    // The data chain: its blocks, their records, the free list (BlockChain.h).
    detail::DataChain chain;

    // Primary index.
    bool pxLoaded = false;      // the tree below is usable
    bool indexMatches = false;  // the tree agrees with the chain (find may descend it)
    int pxBlockSize = 0, pxHeaderSize = 0;
    int pxRoot = 0, pxLevels = 0, pxCapacity = 0;
    std::uint32_t pxEntries = 0;
    detail::BlockChain pxChain;                     // the .PX's blocks and free list
    std::vector<std::unique_ptr<IndexNode>> nodes;  // by .PX block number

    std::string refusal;  // why writes are refused ("" = allowed)
    // Writes refused after a failed one: the family's answer (Journal.h, FamilyJournal.h); a
    // table whose file the journal does not cover has no family, and keeps the answer itself.
    bool failed() const;
    void markFailed();
    bool failedWithoutFamily = false;
    // What every post into this file prepares its writes in, kept between posts (Poster.h).
    PendingWrites posting;
    std::vector<IndexBlockWrite> postingIndexBlocks;
    detail::IndexPath postingPath;  // where a keyed insert goes down the tree
    std::uint64_t generation = 0;   // of the family's pages this state was read from

    // Secondary indexes (on a table) / what this object is (on an index's .X file).
    std::vector<std::unique_ptr<SecondaryIndex>> secondaries;
    bool isIndexData = false;  // this is an .Xnn/.XGn: no autoincrement, no secondaries
    int indexFileType = 1;     // the file type its .PX/.Y must have
    // Field value -> keys (keyed) or record ids (unkeyed), for find() on fields without an index.
    struct FieldIndex {
        // Keyed: value -> keys of the records holding it (the first in key order wins).
        std::unordered_map<std::string, std::set<std::string>> keys;
        // Unkeyed: value -> records holding it, in chain order.
        std::unordered_map<std::string, std::vector<RecordId>> ids;
    };
    mutable std::vector<std::unique_ptr<FieldIndex>> fieldIndexes;  // by field
    // What the keys the file holds say of the order the engine places keys in (KeyOrder.cpp).
    struct StoredOrder {
        std::string why;  // why no further text key goes in ("" = they may)
        bool undecided;   // a key holds a text whose place the engine does not know
    };
    mutable std::optional<StoredOrder> storedOrder;  // see keyOutsideKnownOrder()
    KeyComparer keys;                                // how the file's keys compare

    // Reading.
    std::uint64_t blockOffset(int block) const {
        return static_cast<std::uint64_t>(info.headerSize) +
               static_cast<std::uint64_t>(block - 1) * static_cast<std::uint64_t>(info.blockSize);
    }
    std::uint64_t pxBlockOffset(int block) const {
        return static_cast<std::uint64_t>(pxHeaderSize) +
               static_cast<std::uint64_t>(block - 1) * static_cast<std::uint64_t>(pxBlockSize);
    }
    // Where record `slot` of data block `block` starts: in the file, and inside its block.
    std::uint64_t recordOffset(int block, int slot) const {
        return blockOffset(block) + slotOffset(slot);
    }
    std::size_t slotOffset(int slot) const {
        return detail::kBlockHeader +
               static_cast<std::size_t>(slot) * static_cast<std::size_t>(info.recordSize);
    }
    // The data chain in its order, from block `from` (0: the first) on, reading nothing:
    // visit(block, records in it). A visit that returns false stops the walk; so does this.
    template <class Visit>
    bool forEachChainBlock(Visit&& visit, int from = 0) const {
        for (int b = from == 0 ? chain.first() : from; b != 0; b = chain.next(b))
            if (!keepGoing(visit, b, chain.count(b))) return false;
        return true;
    }
    // Every record along the data chain, in chain order, a block read at a time:
    // visit(record bytes, id). A visit that returns false stops the walk; so does this.
    template <class Visit>
    bool forEachRecord(Visit&& visit) const {
        std::vector<std::uint8_t> block;
        return forEachChainBlock([&](int b, int n) {
            block = readBlock(b);
            for (int s = 0; s < n; ++s)
                if (!keepGoing(
                        visit, static_cast<const std::uint8_t*>(block.data() + slotOffset(s)),
                        RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(s)}))
                    return false;
            return true;
        });
    }
    // A block, or its bytes from offset `from` within it, as the file holds them under what
    // `pending` puts there: the writes a table's post has prepared so far, which the posts into
    // its index files join and must read (null outside such a post).
    std::vector<std::uint8_t> readBlock(int block, const PendingWrites* pending = nullptr) const;
    void readInBlock(int block, std::size_t from, std::span<std::uint8_t> out,
                     const PendingWrites* pending = nullptr) const;
    // In a block of n records sorted on the size bytes at `at` in each record: the first slot
    // whose bytes are not below want (n when all are), and whether they equal want; reads only
    // the bytes compared. lastFirst compares the last record first, which answers at once for
    // keys that come in order (an insert's); a find, which expects the value inside the block,
    // leaves it out.
    struct SlotFound {
        int slot;
        bool equal;
    };
    SlotFound lowerSlot(int block, int n, int at, const std::uint8_t* want, int size,
                        const PendingWrites* pending = nullptr, bool lastFirst = true) const;
    Record makeRecord(const std::uint8_t* bytes) const;
    std::string keyText(const std::uint8_t* key) const;

    // Writing.
    // Throws when writes are refused; action is what the caller was about to do
    // (msg::ActionAddRecord ...).
    void checkWritable(const base::MessageText& action) const;
    void checkKeyPlaceable(const std::uint8_t* key) const;
    RecordId insert(const Record& record);
    // expected: the bytes the record must still hold, else nothing is written and the answer
    // is false (null: no such check).
    bool update(RecordId id, const Record& record,
                const std::vector<std::uint8_t>* expected = nullptr);
    std::optional<RecordId> find(int field, const Record& probe) const;
    std::optional<RecordId> findThrough(const SecondaryIndex& si, const std::uint8_t* want,
                                        int size) const;
    std::optional<RecordId> findInMemory(int field, const std::uint8_t* want, int size) const;
    // Order of text keys under the table's driver (KeyOrder.cpp). Why the keys the table (or
    // index data file) holds leave no place the engine can prove for a further text key: the
    // first key whose text the engine does not place (its order is the driver's, unknown), or
    // the first pair of keys out of the order the engine places keys in; "" when neither
    // (always under 'ascii'). Read once, then kept.
    const std::string& keyOutsideKnownOrder() const;
    const StoredOrder& readStoredOrder() const;
    // find() on a table whose stored order the engine cannot trust: every record, in chain
    // order.
    std::optional<RecordId> findByScan(int field, const std::uint8_t* want, int size) const;
    // The record whose key bytes equal key, through the .PX (keyed, index matching).
    std::optional<RecordId> findKey(const std::uint8_t* key,
                                    const PendingWrites* pending = nullptr) const;
    // Index data files, inside their table's post, whose writes theirs join: adds an index
    // record; removes the record with this key (it must exist; the file keeps at least one
    // record); writes two bytes at a record's field (the block-number hint).
    RecordId insertIndexRecord(std::vector<std::uint8_t> rec, PendingWrites& joined) {
        return insertKeyed(std::move(rec), &joined);
    }
    void eraseKey(const std::uint8_t* key, PendingWrites& joined);
    void patchRecord(RecordId id, int offset, const std::uint8_t* two, PendingWrites& joined);
    // Before a post: the refusals its secondary indexes would raise (oldRec: an update's
    // record as it is, else null).
    void checkSecondaries(const std::vector<std::uint8_t>& rec, const std::uint8_t* oldRec) const;
    // Index data files: the room an insert needs (throws EngineError naming the file).
    void checkRoom() const;

  private:
    void loadChain();
    void loadIndex(const std::filesystem::path& pxPath);
    void verifyIndexAgainstChain();
    void initLayout(const detail::DbHeader& h);
    // joined: the table's post an index file's insert joins; null for a table's own insert.
    RecordId insertKeyed(std::vector<std::uint8_t> rec, PendingWrites* joined);
    RecordId insertUnkeyed(std::vector<std::uint8_t> rec);
    void assignAutoInc(std::vector<std::uint8_t>& rec, std::uint32_t& autoInc) const;
};

}  // namespace pdx
