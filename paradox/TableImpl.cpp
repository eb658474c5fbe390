// Opening a table family: the .DB header and chain, the free list, the .PX tree, and why writes
// would be refused.
#include "paradox/TableImpl.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/Family.h"
#include "paradox/IndexWalk.h"
#include "paradox/Journal.h"
#include "paradox/Lock.h"
#include "paradox/SecondaryIndex.h"

namespace pdx {

using namespace detail;
namespace fs = std::filesystem;

namespace {

// Maps the header's version number to a table level by ranges: 5 to 9 give 4, 10 and 11 give 5,
// and 12 or more gives 7. Nothing is rejected here.
int levelOf(int fileVersion) {
    if (fileVersion <= 4) return 3;
    if (fileVersion <= 9) return 4;
    if (fileVersion <= 11) return 5;
    return 7;
}

// Opens a file of the family for writing when it can. Else it is opened for reading only, under
// a shared lock (Lock.h) taken before a byte of it is parsed: a file another program holds for
// writing may be half-written, and is not read at all (TableInUse). whyNotWritable gets the
// reason writes are impossible; empty when the file is open for writing.
std::unique_ptr<File> openForUse(const fs::path& file,
                                 std::vector<std::shared_ptr<FileLock>>& readLocks,
                                 std::string& whyNotWritable) {
    // The attempt to open for writing is itself the test. Its failure does not fail the open: the
    // text of the error becomes whyNotWritable and the read-only path below takes over.
    try {
        auto f = openTableFile(file, File::Mode::ReadWrite);
        whyNotWritable.clear();
        return f;
    } catch (const EngineError& e) {
        whyNotWritable = e.what();
    }
    auto f = openTableFile(file, File::Mode::ReadOnly);  // throws with the reason if unreadable
    // The lock goes into the caller's readLocks, so it outlives this function and is held for as
    // long as that list keeps it.
    readLocks.push_back(lockForReading(file));
    return f;
}

}  // namespace

// Turns a parsed header into info, the shared layout, the block chain's bounds and the key
// comparer. It appends to the field lists, so it expects a fresh TableImpl, and it must run before
// loadChain and loadIndex, which check the files against these values.
void TableImpl::initLayout(const DbHeader& h) {
    TableInfo& in = info;
    in.fileVersion = h.fileVersion;
    in.level = levelOf(h.fileVersion);
    in.blockSize = h.blockSize;
    // loadIndexData zeroes the type byte before parsing, so the data file of a secondary index
    // counts as keyed too.
    in.keyed = h.fileType == 0;
    in.keyFieldCount = h.keyFields;
    in.recordSize = h.recordSize;
    in.headerSize = h.headerSize;
    in.recordCount = h.numRecords;
    in.codePage = h.codePage;
    in.sortOrder = h.bytes[off::sortOrder];
    in.driverName = h.driver;
    in.fields = h.fields;
    in.autoIncrement = le32(h.bytes.data() + off::autoInc);
    in.usedBlocks = h.usedBlocks;
    in.fileBlocks = h.fileBlocks;
    in.writeProtected = h.bytes[off::writeProtected] != 0;
    int pos = 0;
    for (const auto& f : in.fields) {
        // Read before the push below, the size of fieldOffsets is the index of the current field.
        if (f.type == FieldType::AutoInc) autoIncFields.push_back(in.fieldOffsets.size());
        in.fieldOffsets.push_back(pos);
        int sz = physicalSize(f.type, f.size);
        // After the push, the size is the field's number counted from 1, so only the first
        // keyFieldCount fields add to the key. Sizes 4, 10 and 8 with two key fields give offsets
        // 0, 4 and 14 and a keySize of 14: the key is the first bytes of the record.
        if (in.fieldOffsets.size() <= static_cast<std::size_t>(in.keyFieldCount)) in.keySize += sz;
        pos += sz;
        if (f.type == FieldType::Memo || f.type == FieldType::Blob ||
            f.type == FieldType::FmtMemo || f.type == FieldType::Ole ||
            f.type == FieldType::Graphic)
            in.hasMemoFile = true;
    }

    // The layout is filled completely before it is assigned, since makeRecord hands this same
    // object to the records it makes.
    auto made = std::make_shared<Layout>();
    made->tableName = name;
    made->fields = in.fields;
    made->offsets = in.fieldOffsets;
    for (const auto& f : in.fields) made->sizes.push_back(physicalSize(f.type, f.size));
    made->recordSize = in.recordSize;
    made->keySize = in.keySize;
    // A code page of 0 in the header is taken as 437 for text, while info.codePage keeps the raw
    // 0.
    made->codePage = in.codePage == 0 ? 437 : in.codePage;
    made->encoder = textEncoderFor(made->codePage);
    layout = made;

    dbHeader = h.bytes;
    dbHeaderParsedEnd = h.parsedEnd;
    dbRealHeaderSize = h.realHeaderSize;
    fieldNumbers = h.fieldNumbers;
    // The last argument is how many whole records fit in a block. If 2042 bytes are left after the
    // block header and a record takes 100, that is 20, and 42 bytes stay unused.
    chain.reset(h.fileBlocks, h.firstBlock, h.lastBlock, h.usedBlocks, h.numRecords,
                (in.blockSize - kBlockHeader) / in.recordSize);
    // Built last because it is made from info, whose fields, offsets and key size must be filled
    // in by now.
    keys = KeyComparer(in);
}

// Opens a table with its indexes. Damage to the files throws, while anything that only stands in
// the way of writing is put in refusal and leaves the table open for reading. The order matters:
// the header gives the layout, the layout lets the chain be read, and the .PX is then checked
// against the chain.
std::unique_ptr<TableImpl> TableImpl::load(const fs::path& dbFile) {
    auto t = std::make_unique<TableImpl>();
    t->name = dbFile.string();
    std::string notWritable;
    t->db = openForUse(dbFile, t->readLocks, notWritable);
    const bool writable = notWritable.empty();
    DbHeader h = parseDbHeader(t->name, *t->db);
    t->identity = t->db->identity();
    t->info.path = dbFile;
    t->info.secondaryIndexes = findSecondaryIndexes(dbFile);
    t->initLayout(h);
    const TableInfo& in = t->info;
    const auto& layout = t->layout;
    // This may already set refusal, when the chain holds an empty block, and that reason then
    // stands before those below.
    t->loadChain();

    // Why writes would be refused, most fundamental first.
    auto refuse = [&](const std::string& why) {
        // Only the first reason is kept, so the order of the calls decides which one the user
        // sees.
        if (t->refusal.empty()) t->refusal = t->name + ": " + why;
    };
    if (!writable) refuse(base::format(msg::FileNotWritable, {{"reason", notWritable}}));
    if (in.writeProtected) refuse(base::format(msg::TableWriteProtected));
    // Any one of these three header bytes being nonzero refuses writes; the table can still be
    // read.
    if (h.bytes[off::modified1] != 0 || h.bytes[off::modified2] != 0 ||
        h.bytes[off::indexUpdate] != 0)
        refuse(base::format(msg::TableMarkedForRebuild));
    bool hasAlpha = std::any_of(in.fields.begin(), in.fields.end(),
                                [](const FieldDef& f) { return f.type == FieldType::Alpha; });
    // The code page matters only when there is an Alpha field to convert. The test uses the
    // layout's value, with 437 in place of 0, while the message shows the number from the header.
    if (hasAlpha && !isSupportedCodePage(layout->codePage))
        refuse(base::format(msg::CodePageNotSupported, {{"code_page", in.codePage}}));

    // A keyed table without its .PX still opens. It only loses writes and the descent through the
    // tree.
    if (in.keyed) {
        fs::path pxPath = findCompanion(dbFile, ".PX");
        if (pxPath.empty())
            refuse(base::format(msg::PrimaryIndexMissing));
        else
            t->loadIndex(pxPath);
    }
    // Secondary indexes last: their records are made from the table's.
    loadSecondaryIndexes(*t);
    // A secondary index that cannot be written makes the whole table refuse writes, unless an
    // earlier reason is already set.
    for (const auto& si : t->secondaries)
        if (!si->refusal.empty()) refuse(si->refusal);
    t->generation = familyGeneration(*t->db);
    return t;
}

// Defined here, after the includes above, so that the types behind the owning pointers are
// complete where they are destroyed.
TableImpl::~TableImpl() = default;

namespace {

// A header read into memory, offered to the .DB header parser as a file of its own.
class HeaderBytes : public File {
  public:
    HeaderBytes(std::filesystem::path p, std::vector<std::uint8_t> b)
        : File(std::move(p)), bytes_(std::move(b)) {}
    // Behaves like a read at the end of a file: with 100 bytes held, a request for 20 at offset 90
    // copies 10 and returns 10, leaving the rest of out untouched. At or past the end it returns
    // 0.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (offset >= bytes_.size()) return 0;
        std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
        std::memcpy(out.data(), bytes_.data() + offset, n);
        return n;
    }
    // Writing, flushing and truncating do nothing, so the copy stays as it was read and the file
    // on disk is not touched through this object.
    void writeAt(std::uint64_t, std::span<const std::uint8_t>) override {}
    std::uint64_t size() override { return bytes_.size(); }
    void flush() override {}
    void truncate(std::uint64_t) override {}
    std::string identity() override { return {}; }

  private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

// Opens the data file of a secondary index as a table of its own, with yFile as the tree in the
// place of a .PX. The header is copied to memory so that its type byte can be changed for the
// parser without changing the file. With an empty yFile the data is loaded but writes are refused.
std::unique_ptr<TableImpl> TableImpl::loadIndexData(const fs::path& xFile, const fs::path& yFile) {
    auto t = std::make_unique<TableImpl>();
    t->name = xFile.string();
    t->isIndexData = true;
    std::string notWritable;
    t->db = openForUse(xFile, t->readLocks, notWritable);
    if (!notWritable.empty())
        t->refusal = t->name + ": " + base::format(msg::FileNotWritable, {{"reason", notWritable}});
    std::uint64_t size = t->db->size();
    std::uint8_t fixed[4] = {};
    auto damaged = [&](const std::string& why) {
        return EngineError(
            base::format(msg::SecondaryIndexDamaged, {{"file", t->name}, {"reason", why}}));
    };
    // Four bytes are enough here: they include the header size, which tells how much to read next.
    if (size < kFixedHeaderEnd || t->db->readAt(0, fixed) != 4)
        throw damaged(base::format(msg::IndexFileTooShort));
    std::size_t hs = le16(fixed + off::headerSize);
    // Checked before the buffer is allocated: the header must cover the fixed part and must end
    // within the file.
    if (hs < kFixedHeaderEnd || hs > size)
        throw damaged(base::format(msg::IndexHeaderSizeDoesNotFit, {{"size", hs}}));
    std::vector<std::uint8_t> head(hs);
    if (t->db->readAt(0, head) != head.size())
        throw damaged(base::format(msg::IndexHeaderUnreadable));
    int type = head[off::fileType];
    if (type != 3 && type != 5 && type != 6 && type != 8)
        throw EngineError(
            base::format(msg::NotASecondaryIndex, {{"file", t->name}, {"type", type}}));
    head[off::fileType] = 0;  // read like a keyed table
    HeaderBytes hb(xFile, std::move(head));
    DbHeader h;
    // An error from the parser is wrapped, so that the message says it arose in a secondary index
    // and not in the table.
    try {
        h = parseDbHeader(t->name, hb);
    } catch (const EngineError& e) {
        throw EngineError(base::format(msg::InSecondaryIndex, {{"reason", e.what()}}));
    }
    // The real type goes back into the bytes before initLayout copies them to dbHeader, so the
    // header kept in memory matches the file. The parsed h.fileType stays 0, which is what makes
    // info.keyed true.
    h.bytes[off::fileType] = static_cast<std::uint8_t>(type);
    t->info.path = xFile;
    t->initLayout(h);
    // The type byte that loadIndex will demand of the tree file: data of type 3 or 5 goes with a
    // tree of type 4, and 6 or 8 with type 7.
    t->indexFileType = (type == 3 || type == 5) ? 4 : 7;
    t->dbHeader = h.bytes;
    t->dbHeaderParsedEnd = h.parsedEnd;
    t->dbRealHeaderSize = h.realHeaderSize;
    t->fieldNumbers = h.fieldNumbers;
    t->chain.reset(h.fileBlocks, h.firstBlock, h.lastBlock, h.usedBlocks, h.numRecords,
                   (t->info.blockSize - kBlockHeader) / t->info.recordSize);
    t->loadChain();
    if (yFile.empty()) {
        if (t->refusal.empty()) t->refusal = t->name + ": " + base::format(msg::TreeFileMissing);
        return t;
    }
    t->loadIndex(yFile);
    return t;
}

// Follows the links from the header's first block, checks each block against the header and the
// file size, and records its links and record count in chain. The free list comes after. A
// contradiction throws; an empty block only refuses writes. It needs the chain bounds that
// initLayout has set.
void TableImpl::loadChain() {
    auto fail = [&](const std::string& why) {
        return EngineError(base::format(msg::TableDamaged, {{"file", name}, {"reason", why}}));
    };
    std::uint64_t fileSize = db->size();
    const int fileBlocks = chain.fileBlocks(), usedBlocks = chain.used();
    const int capacity = chain.capacity();
    const std::uint32_t numRecords = chain.records();
    // Indexed by block number, with slot 0 unused. The free list walk shares it, so it catches a
    // loop in either list and also a block that is in both.
    std::vector<char> seen(static_cast<std::size_t>(fileBlocks) + 1, 0);
    // Only the start of the last block must lie in the file, since that block may be short. The
    // message names the first block that does not fit: a 2048-byte header, 4096-byte blocks and a
    // file of 10240 bytes give 3, as block 3 would start exactly at the end.
    if (fileBlocks > 0 && blockOffset(fileBlocks) >= fileSize)
        throw fail(
            base::format(msg::HeaderCountsBlocksPastEnd,
                         {{"count", fileBlocks},
                          {"block", (fileSize - static_cast<std::uint64_t>(info.headerSize)) /
                                            static_cast<std::uint64_t>(info.blockSize) +
                                        1}}));
    if (usedBlocks > fileBlocks)
        throw fail(base::format(msg::UsedBlocksExceedFile,
                                {{"used", usedBlocks}, {"blocks", fileBlocks}}));

    std::uint32_t total = 0;
    int length = 0;
    int block = chain.first();
    int previous = 0;
    bool emptyBlock = false;
    while (block != 0) {
        if (block < 1 || block > fileBlocks)
            throw fail(base::format(msg::ChainBlockOutOfRangeOf,
                                    {{"block", block}, {"last", fileBlocks}}));
        if (seen[static_cast<std::size_t>(block)])
            throw fail(base::format(msg::ChainLoops, {{"block", block}}));
        seen[static_cast<std::size_t>(block)] = 1;
        std::uint64_t at = blockOffset(block);
        std::uint8_t hdr[kBlockHeader];
        if (at + kBlockHeader > fileSize || db->peekAt(at, hdr) != kBlockHeader)
            throw fail(base::format(msg::BlockPastEndTruncated, {{"block", block}}));
        int nxt = le16(hdr);
        int prv = le16(hdr + 2);
        // A signed distance from the first record to the last, not a count. With 100-byte records,
        // 1900 means 20 records, 0 means one and -100 means none.
        int ads = les16(hdr + 4);
        // previous starts at 0, so the first block must name 0 as the one before it.
        if (prv != previous)
            throw fail(base::format(msg::BlockNamesWrongPrevious,
                                    {{"block", block}, {"previous", prv}, {"expected", previous}}));
        // The lower bound is needed beside the remainder test: with 100-byte records, -200 leaves
        // no remainder but would give a count of -1.
        if (ads < -info.recordSize || (ads + info.recordSize) % info.recordSize != 0)
            throw fail(
                base::format(msg::BlockDataSizeImpossible, {{"block", block}, {"size", ads}}));
        int n = ads / info.recordSize + 1;
        if (n > capacity)
            throw fail(base::format(msg::BlockClaimsTooManyRecords,
                                    {{"block", block}, {"count", n}, {"capacity", capacity}}));
        if (n == 0) emptyBlock = true;
        // The records in use must lie wholly in the file, though the unused tail of a last block
        // may be absent; readBlock fills that with zeros.
        if (at + kBlockHeader +
                static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(info.recordSize) >
            fileSize)
            throw fail(base::format(msg::BlockRecordsPastEnd, {{"block", block}}));
        // Stored only after all checks on this block have passed, so finds and posts can rely on
        // the links and counts in chain.
        chain.set(block, nxt, prv, n);
        total += static_cast<std::uint32_t>(n);
        ++length;
        previous = block;
        block = nxt;
    }
    // A header without a first block must describe an empty chain throughout: no last block and
    // none in use.
    if (chain.first() == 0 && (chain.last() != 0 || usedBlocks != 0))
        throw fail(base::format(msg::NoFirstBlockButBlocksInUse, {{"used", usedBlocks}}));
    // The walk ended on previous, which is 0 for an empty chain, and the header must name that
    // same block as the last.
    if (previous != chain.last())
        throw fail(
            base::format(msg::ChainEndDiffers, {{"block", previous}, {"last", chain.last()}}));
    if (length != usedBlocks)
        throw fail(
            base::format(msg::ChainLengthDiffers, {{"length", length}, {"count", usedBlocks}}));
    if (total != numRecords)
        throw fail(
            base::format(msg::RecordCountDiffers, {{"total", total}, {"count", numRecords}}));

    // Free list.
    int f = le16(dbHeader.data() + off::firstFree);
    // The first two bytes of a free block hold the number of the next one, and 0 ends the list.
    while (f != 0) {
        if (f < 1 || f > fileBlocks)
            throw fail(base::format(msg::FreeBlockOutOfRange, {{"block", f}}));
        if (seen[static_cast<std::size_t>(f)])
            throw fail(base::format(msg::FreeBlockInUse, {{"block", f}}));
        seen[static_cast<std::size_t>(f)] = 1;
        std::uint8_t hdr[2];
        std::uint64_t at = blockOffset(f);
        if (at + 2 > fileSize || db->peekAt(at, hdr) != 2)
            throw fail(base::format(msg::FreeBlockPastEnd, {{"block", f}}));
        // Appending keeps the free blocks in the order the file links them.
        chain.appendFree(f);
        f = le16(hdr);
    }
    if (emptyBlock && refusal.empty())
        refusal = base::format(msg::TableHasEmptyBlock, {{"file", name}});
}

// Loads an index tree into nodes, for a .PX as well as for a secondary index; indexFileType tells
// which is expected and picks the messages. The table's layout and chain must be loaded first,
// because the key fields are compared with the one and the finished tree with the other. Damage
// throws, and a file that cannot be written only sets refusal.
void TableImpl::loadIndex(const fs::path& pxPath) {
    std::string why;
    px = openForUse(pxPath, readLocks, why);
    const bool writable = why.empty();
    std::string pxName = pxPath.string();
    auto fail = [&](const std::string& w) {
        return EngineError(base::format(
            indexFileType == 1 ? msg::PrimaryIndexDamaged : msg::SecondaryIndexTreeDamaged,
            {{"file", pxName}, {"reason", w}}));
    };
    auto refuse = [&](const std::string& w) {
        if (refusal.empty()) refusal = pxName + ": " + w;
    };
    if (!writable) refuse(base::format(msg::FileNotWritable, {{"reason", why}}));

    std::uint64_t fileSize = px->size();
    if (fileSize < kFixedHeaderEnd) throw fail(base::format(msg::IndexFileTooShortForHeader));
    std::uint8_t fixed[kFixedHeaderEnd];
    px->readAt(0, fixed);
    if (fixed[off::fileType] != indexFileType)
        throw fail(
            base::format(indexFileType == 1 ? msg::NotAPrimaryIndex : msg::NotASecondaryIndexTree,
                         {{"type", fixed[off::fileType]}}));
    // The block size is stored in units of 1024 bytes, so a code of 4 means 4096.
    int code = fixed[off::blockSize];
    if (code < 1 || code > 32)
        throw fail(base::format(msg::UnknownBlockSizeCode, {{"code", code}}));
    pxBlockSize = code * 1024;
    pxHeaderSize = le16(fixed + off::headerSize);
    if (pxHeaderSize < kFixedHeaderEnd || static_cast<std::uint64_t>(pxHeaderSize) > fileSize)
        throw fail(base::format(msg::IndexHeaderSizeImpossible,
                                {{"size", pxHeaderSize}, {"bytes", fileSize}}));
    int entrySize = le16(fixed + off::recordSize);
    // An entry is the key followed by 6 bytes, of which the load below reads two 16-bit values,
    // the child and the count. A 14-byte key therefore needs entries of 20 bytes.
    if (entrySize != info.keySize + 6)
        throw fail(base::format(msg::IndexEntrySizeDiffers,
                                {{"size", entrySize}, {"need", info.keySize + 6}}));
    if (le16(fixed + off::numFields) != info.keyFieldCount)
        throw fail(
            base::format(msg::IndexFieldCountDiffers,
                         {{"count", le16(fixed + off::numFields)}, {"keys", info.keyFieldCount}}));
    pxHeader.resize(static_cast<std::size_t>(pxHeaderSize));
    px->readAt(0, pxHeader);
    // The key field descriptors must be the table's.
    for (int i = 0; i < info.keyFieldCount; ++i) {
        // Each descriptor is two bytes, type then size, so the third key field (i = 2) is found 4
        // bytes after the fixed header.
        std::size_t p = kFixedHeaderEnd + static_cast<std::size_t>(i) * 2;
        if (p + 2 > pxHeader.size()) throw fail(base::format(msg::IndexHeaderTooShort));
        const FieldDef& f = info.fields[static_cast<std::size_t>(i)];
        // Equal entry sizes do not prove equal keys: fields of 4 and 10 bytes add up to the same
        // as 10 and 4, yet the bytes would be compared wrongly.
        if (pxHeader[p] != static_cast<std::uint8_t>(f.type) || pxHeader[p + 1] != f.size)
            throw fail(base::format(msg::IndexKeyFieldDiffers, {{"number", i + 1}}));
    }
    pxChain.reset(le16(fixed + off::fileBlocks), le16(fixed + off::firstBlock),
                  le16(fixed + off::lastBlock), le16(fixed + off::usedBlocks));
    const int pxFileBlocks = pxChain.fileBlocks();
    pxRoot = le16(fixed + off::indexRoot);
    pxLevels = fixed[off::indexLevels];
    pxEntries = le32(fixed + off::numRecords);
    pxCapacity = (pxBlockSize - kBlockHeader) / entrySize;
    // A block with room for a single entry could not branch, so no tree can be built from such
    // blocks.
    if (pxCapacity < 2) throw fail(base::format(msg::IndexBlockHoldsTooFew));
    info.indexLevels = pxLevels;
    info.indexBlockSize = pxBlockSize;

    // Reads the header of one index block into out, which must have room for kBlockHeader bytes,
    // and throws when the file ends before it does.
    auto blockHeader = [&](int b, std::uint8_t* out) {
        std::uint64_t at = pxBlockOffset(b);
        if (at + kBlockHeader > fileSize ||
            px->readAt(at, std::span<std::uint8_t>(out, kBlockHeader)) != kBlockHeader)
            throw fail(base::format(msg::BlockPastEndTruncated, {{"block", b}}));
    };

    if (pxFileBlocks > 0 && pxBlockOffset(pxFileBlocks) >= fileSize)
        throw fail(base::format(msg::IndexFileShorterThanHeaderSays, {{"count", pxFileBlocks}}));

    // The .PX chain and free list.
    std::vector<char> seen(static_cast<std::size_t>(pxFileBlocks) + 1, 0);
    int previous = 0;
    for (int b = pxChain.first(); b != 0;) {
        if (b < 1 || b > pxFileBlocks)
            throw fail(base::format(msg::ChainBlockOutOfRange, {{"block", b}}));
        if (seen[static_cast<std::size_t>(b)])
            throw fail(base::format(msg::ChainLoops, {{"block", b}}));
        seen[static_cast<std::size_t>(b)] = 1;
        std::uint8_t hdr[kBlockHeader];
        blockHeader(b, hdr);
        // Each block must point back to the one the walk came from, or to 0 for the first.
        if (le16(hdr + 2) != previous)
            throw fail(base::format(msg::BlockNamesWrongPreviousBlock, {{"block", b}}));
        pxChain.setLinks(b, le16(hdr), previous);
        previous = b;
        b = le16(hdr);
    }
    for (int f = le16(fixed + off::firstFree); f != 0;) {
        // A nonzero mark means the block is in the chain or was already met in this list, so
        // overlaps and loops both end here.
        if (f < 1 || f > pxFileBlocks || seen[static_cast<std::size_t>(f)])
            throw fail(base::format(msg::FreeListBroken, {{"block", f}}));
        seen[static_cast<std::size_t>(f)] = 2;  // free (1 = chained)
        std::uint8_t hdr[kBlockHeader];
        blockHeader(f, hdr);
        pxChain.appendFree(f);
        f = le16(hdr);
    }

    // The tree.
    nodes.clear();
    // Indexed by block number, with slot 0 unused. Blocks the tree does not reach keep a null
    // pointer.
    nodes.resize(static_cast<std::size_t>(pxFileBlocks) + 1);
    // An index without levels has no root to load, but it is still compared with the data chain,
    // which sets indexMatches.
    if (pxLevels == 0) {
        pxLoaded = true;
        verifyIndexAgainstChain();
        return;
    }
    if (pxLevels > 16) throw fail(base::format(msg::TreeHeightImpossible, {{"levels", pxLevels}}));
    std::vector<char> inTree(static_cast<std::size_t>(pxFileBlocks) + 1, 0);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(pxBlockSize));
    // Iterative depth-first load.
    struct Todo {
        int block;
        int level;
    };
    // Used as a stack. The level starts at pxLevels for the root and falls by one per step, so
    // blocks at level 1 are the leaves.
    std::vector<Todo> todo{{pxRoot, pxLevels}};
    while (!todo.empty()) {
        Todo td = todo.back();
        todo.pop_back();
        if (td.block < 1 || td.block > pxFileBlocks)
            throw fail(base::format(msg::IndexBlockNumberOutOfRange, {{"block", td.block}}));
        // Each block may be entered once. This stops a cycle from running forever and refuses a
        // block shared by two parents.
        if (inTree[static_cast<std::size_t>(td.block)])
            throw fail(base::format(msg::IndexBlockReachedTwice, {{"block", td.block}}));
        inTree[static_cast<std::size_t>(td.block)] = 1;
        // The buffer is reused, so without this a short read would leave entries of the block
        // before it in the tail.
        std::fill(buf.begin(), buf.end(), std::uint8_t{0});
        std::uint64_t at = pxBlockOffset(td.block);
        std::size_t got = at < fileSize ? px->readAt(at, buf) : 0;
        if (got < kBlockHeader)
            throw fail(base::format(msg::IndexBlockPastEnd, {{"block", td.block}}));
        // Unlike a data block, a tree block cannot be empty, so a negative value is damage. With
        // 20-byte entries, 60 means 4 entries.
        int ads = les16(buf.data() + 4);
        if (ads < 0 || ads % entrySize != 0 || ads / entrySize + 1 > pxCapacity)
            throw fail(
                base::format(msg::IndexBlockSizeImpossible, {{"block", td.block}, {"size", ads}}));
        int n = ads / entrySize + 1;
        // A short read is accepted as long as it covers the entries in use.
        if (kBlockHeader + static_cast<std::size_t>(n) * static_cast<std::size_t>(entrySize) > got)
            throw fail(base::format(msg::IndexBlockCutShort, {{"block", td.block}}));
        auto node = std::make_unique<IndexNode>();
        node->block = static_cast<std::uint16_t>(td.block);
        node->level = td.level;
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* e =
                buf.data() + kBlockHeader +
                static_cast<std::size_t>(i) * static_cast<std::size_t>(entrySize);
            IndexEntry ie;
            ie.key.assign(reinterpret_cast<const char*>(e), static_cast<std::size_t>(info.keySize));
            ie.child = getIdx16(e + info.keySize);
            ie.count = getIdx16(e + info.keySize + 2);
            node->entries.push_back(std::move(ie));
            // Only above level 1 is the child another index block to load. At level 1 it is a data
            // block, which findKey looks up in chain.
            if (td.level > 1) todo.push_back({node->entries.back().child, td.level - 1});
        }
        nodes[static_cast<std::size_t>(td.block)] = std::move(node);
    }
    pxLoaded = true;
    // Must come after the last node is stored, since the walk compares the whole tree with the
    // data chain.
    verifyIndexAgainstChain();
}

namespace {

// The open's policy over the tree's findings (IndexWalk.h): the first finding that costs writes
// is the table's refusal; the first that makes the tree disagree with the data chain also keeps
// finds from going down it, and ends the walk: nothing more would change.
class OpenFindings final : public IndexFindings {
  public:
    // Takes the index's name from the open px file, so px must be set before one of these is made.
    explicit OpenFindings(TableImpl& t) : t_(t), indexName_(t.px->path().string()) {}
    // The return value tells the walk whether to go on; false ends it.
    bool found(IndexFinding finding) override {
        switch (finding.fault) {
            case IndexFault::Noted:
                return true;
            // Wrong counters refuse writes but leave indexMatches alone, so finds still go down
            // the tree.
            case IndexFault::Counters:
                if (t_.refusal.empty()) t_.refusal = indexName_ + ": " + finding.problem;
                return true;
            // With indexMatches false, findKey finds nothing and find() on a keyed table scans the
            // chain instead. The flag is cleared even when an earlier refusal keeps its text.
            case IndexFault::Mismatch:
                t_.indexMatches = false;
                if (t_.refusal.empty())
                    t_.refusal = base::format(msg::PrimaryIndexDoesNotMatchTable,
                                              {{"file", t_.name}, {"reason", finding.problem}});
                return false;
        }
        return true;
    }

  private:
    TableImpl& t_;
    std::string indexName_;
};

}  // namespace

// Starts from true, and only a Mismatch finding clears it, so a walk that reports none leaves the
// tree usable for finds.
void TableImpl::verifyIndexAgainstChain() {
    indexMatches = true;
    OpenFindings findings(*this);
    walkIndex(*this, findings);
}

namespace {
constexpr std::size_t kSpareBuffers = 16;  // buffers a table's posts keep between them
constexpr std::size_t kSpareBytes = 4096;  // the largest kept: a split's blocks come anew
}  // namespace

// Empties the lists for the next post and keeps some of their buffers in spare for zeros and
// copyOf. The test is on capacity, not size, because that is the memory held: a piece of 100 bytes
// in a buffer of 8192 is freed, not kept.
void PendingWrites::restart() {
    for (auto* list : {&data, &index, &headers}) {
        for (auto& piece : *list)
            if (spare.size() < kSpareBuffers && piece.bytes.capacity() != 0 &&
                piece.bytes.capacity() <= kSpareBytes)
                spare.push_back(std::move(piece.bytes));
        // The buffers worth keeping have been moved out by now, so clearing frees only the others.
        list->clear();
    }
    ends.clear();
}

// Gives a buffer of exactly n zero bytes, from spare when one is there. The caller owns it until a
// later restart collects it from the lists.
std::vector<std::uint8_t> PendingWrites::zeros(std::size_t n) {
    if (spare.empty()) return std::vector<std::uint8_t>(n, 0);
    std::vector<std::uint8_t> b = std::move(spare.back());
    spare.pop_back();
    // Overwrites whatever the buffer held in its earlier use and sets its size to n; memory is
    // allocated only if its capacity is too small.
    b.assign(n, 0);
    return b;
}

// Works as zeros does, but fills the buffer with n bytes from `from`, which must not point into a
// spare buffer: that buffer could be the one being overwritten.
std::vector<std::uint8_t> PendingWrites::copyOf(const std::uint8_t* from, std::size_t n) {
    if (spare.empty()) return std::vector<std::uint8_t>(from, from + n);
    std::vector<std::uint8_t> b = std::move(spare.back());
    spare.pop_back();
    b.assign(from, from + n);
    return b;
}

}  // namespace pdx
