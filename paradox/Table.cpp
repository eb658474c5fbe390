// Table: one open object per physical file, reading along the chain, and posting (insert,
// update) with the .PX kept exact at every level.
#include "paradox/Table.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>

#include "base/Messages.h"
#include "paradox/Backup.h"
#include "paradox/CodePage.h"
#include "paradox/Journal.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Reading

std::vector<std::uint8_t> TableImpl::readBlock(int block) const {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(info.blockSize), 0);
    readInBlock(block, 0, buf);  // a short last block reads short: the rest stays 0
    return buf;
}

void TableImpl::readInBlock(int block, std::size_t offset, std::span<std::uint8_t> out) const {
    const std::uint64_t from = blockOffset(block) + offset, to = from + out.size();
    db->readAt(from, out);
    if (batch == nullptr) return;
    // What the current post has prepared for these bytes, on top of what the disk holds.
    for (const auto& piece : batch->data) {
        if (piece.file != db.get()) continue;
        std::uint64_t a = std::max(from, piece.offset);
        std::uint64_t b = std::min(to, piece.offset + piece.bytes.size());
        if (a < b)
            std::memcpy(out.data() + (a - from), piece.bytes.data() + (a - piece.offset),
                        static_cast<std::size_t>(b - a));
    }
}

TableImpl::SlotFound TableImpl::lowerSlot(int block, int n, int at, const std::uint8_t* want,
                                          int size) const {
    std::uint8_t small[64];
    std::vector<std::uint8_t> large;
    std::span<std::uint8_t> probe(small, static_cast<std::size_t>(size));
    if (size > static_cast<int>(sizeof small)) {
        large.resize(static_cast<std::size_t>(size));
        probe = large;
    }
    int compared = -1, order = 0;  // the last slot compared, and how it compared
    const auto compare = [&](int slot) {
        if (slot != compared) {
            readInBlock(block,
                        kBlockHeader + static_cast<std::size_t>(slot) * info.recordSize +
                            static_cast<std::size_t>(at),
                        probe);
            compared = slot;
            order = std::memcmp(probe.data(), want, static_cast<std::size_t>(size));
        }
        return order;
    };
    if (n == 0 || compare(n - 1) < 0) return {n, false};  // past the last: a copy in key order
    int lo = 0, hi = n - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (compare(mid) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return {lo, compare(lo) == 0};
}

Record TableImpl::makeRecord(const std::uint8_t* bytes) const {
    return Record(layout, std::vector<std::uint8_t>(bytes, bytes + info.recordSize));
}

std::string TableImpl::keyText(const std::uint8_t* key) const {
    std::string out;
    for (int i = 0; i < info.keyFieldCount; ++i) {
        const FieldDef& f = info.fields[static_cast<std::size_t>(i)];
        const std::uint8_t* p = key + info.fieldOffsets[static_cast<std::size_t>(i)];
        int size = physicalSize(f.type, f.size);
        if (i > 0) out += ", ";
        if (f.type == FieldType::Alpha) {
            int n = 0;
            while (n < size && p[n] != 0) ++n;
            out += '\'';
            out += toUtf8(
                std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)),
                layout->codePage);
            out += '\'';
        } else {
            for (int j = 0; j < size; ++j) out += hexByte(p[j]).substr(2);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Writing: checks that come before any write

void TableImpl::checkWritable(const base::MessageText& action) const {
    if (failed)
        throw EngineError(base::format(msg::CannotWriteAfterFailedWrite,
                                       {{"file", name}, {"action", base::format(action)}}));
    if (!refusal.empty())
        throw EngineError(base::format(msg::CannotWriteRefused,
                                       {{"action", base::format(action)}, {"reason", refusal}}));
}

void TableImpl::assignAutoInc(std::vector<std::uint8_t>& rec, std::uint32_t& autoInc) const {
    if (isIndexData) return;  // an index copies the table's values
    for (std::size_t i = 0; i < info.fields.size(); ++i) {
        if (info.fields[i].type != FieldType::AutoInc) continue;
        std::uint8_t* p = rec.data() + info.fieldOffsets[i];
        bool null = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0;
        if (null) {
            if (autoInc >= 0x7FFFFFFFu)
                throw EngineError(base::format(
                    msg::AutoIncrementExhausted,
                    {{"file", name}, {"field", toUtf8(info.fields[i].name, layout->codePage)}}));
            std::uint32_t v = autoInc + 1;
            std::uint32_t enc = v ^ 0x80000000u;
            p[0] = static_cast<std::uint8_t>(enc >> 24);
            p[1] = static_cast<std::uint8_t>(enc >> 16);
            p[2] = static_cast<std::uint8_t>(enc >> 8);
            p[3] = static_cast<std::uint8_t>(enc);
            autoInc = v;
        } else {
            std::uint32_t enc = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                (std::uint32_t{p[2]} << 8) | p[3];
            auto v = static_cast<std::int32_t>(enc ^ 0x80000000u);
            if (v > 0 && static_cast<std::uint32_t>(v) > autoInc)
                autoInc = static_cast<std::uint32_t>(v);
        }
    }
}

namespace {

void put16At(std::vector<std::uint8_t>& v, int at, std::uint32_t x) {
    put16(v.data() + at, x);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Insert

namespace {

// A post into a table or an index data file: the blocks it takes and frees, and every byte it
// writes (data blocks, then index blocks), prepared before anything is written.
struct Poster final : IndexBlocks {
    explicit Poster(TableImpl& table) : t(table) {}

    TableImpl& t;
    PendingWrites w;
    // Index blocks to write, each with the first entry that changed: kWhole rewrites the block,
    // kHeaderOnly its links and size; entries before the first changed one stay as they are.
    static constexpr std::size_t kHeaderOnly = SIZE_MAX;
    std::map<int, std::size_t> dirtyIndex;
    void touchIndex(int block, std::size_t firstChanged) {
        auto [it, fresh] = dirtyIndex.try_emplace(block, firstChanged);
        if (!fresh) it->second = std::min(it->second, firstChanged);
    }
    std::uint32_t newEntries = 0;

    // The tree's changes (IndexTree.h) in the .PX.
    std::size_t capacity() const override { return static_cast<std::size_t>(t.pxCapacity); }
    IndexNode& addNode(int after, int level) override {
        int b = allocIndex();
        auto fresh = std::make_unique<IndexNode>();
        fresh->block = static_cast<std::uint16_t>(b);
        fresh->level = level;
        linkIndexAfter(after, b);
        IndexNode& node = *fresh;
        t.nodes[static_cast<std::size_t>(b)] = std::move(fresh);
        return node;
    }
    void touch(int block, std::size_t firstChanged) override { touchIndex(block, firstChanged); }
    void grewRoot(const IndexNode& root) override {
        t.pxRoot = root.block;
        ++t.pxLevels;
    }
    void removeNode(int block) override { freeIndex(block); }

    int allocData() {
        int b;
        if (!t.freeList.empty()) {
            b = t.freeList.front();
            t.freeList.erase(t.freeList.begin());
        } else {
            b = ++t.fileBlocks;
            t.next.resize(static_cast<std::size_t>(b) + 1, 0);
            t.prev.resize(static_cast<std::size_t>(b) + 1, 0);
            t.count.resize(static_cast<std::size_t>(b) + 1, 0);
        }
        return b;
    }
    int allocIndex() {
        int b;
        if (!t.pxFree.empty()) {
            b = t.pxFree.front();
            t.pxFree.erase(t.pxFree.begin());
        } else {
            b = ++t.pxFileBlocks;
            t.pxNext.resize(static_cast<std::size_t>(b) + 1, 0);
            t.pxPrev.resize(static_cast<std::size_t>(b) + 1, 0);
            t.nodes.resize(static_cast<std::size_t>(b) + 1);
        }
        ++t.pxUsed;
        return b;
    }
    // Takes index block b out of the chain and the tree, onto the head of the free list.
    void freeIndex(int b) {
        auto ub = static_cast<std::size_t>(b);
        int pv = t.pxPrev[ub], nx = t.pxNext[ub];
        if (pv != 0) {
            t.pxNext[static_cast<std::size_t>(pv)] = static_cast<std::uint16_t>(nx);
            touchIndex(pv, kHeaderOnly);
        } else {
            t.pxFirst = nx;
        }
        if (nx != 0) {
            t.pxPrev[static_cast<std::size_t>(nx)] = static_cast<std::uint16_t>(pv);
            touchIndex(nx, kHeaderOnly);
        } else {
            t.pxLast = pv;
        }
        std::vector<std::uint8_t> head(kBlockHeader, 0);
        put16(head.data(), t.pxFree.empty() ? 0u : t.pxFree.front());
        put16(head.data() + 4, static_cast<std::uint32_t>(-(t.info.keySize + 6)) & 0xFFFF);
        w.index.push_back({t.px.get(), t.pxBlockOffset(b), std::move(head)});
        t.pxFree.insert(t.pxFree.begin(), static_cast<std::uint16_t>(b));
        t.pxNext[ub] = t.pxPrev[ub] = 0;
        t.nodes[ub].reset();
        dirtyIndex.erase(b);
        --t.pxUsed;
    }
    // Links index block b right after index block a in the .PX chain (a = 0: b is the first).
    void linkIndexAfter(int a, int b) {
        auto ub = static_cast<std::size_t>(b);
        if (a == 0) {
            t.pxNext[ub] = static_cast<std::uint16_t>(t.pxFirst);
            t.pxPrev[ub] = 0;
            if (t.pxFirst != 0) {
                t.pxPrev[static_cast<std::size_t>(t.pxFirst)] = static_cast<std::uint16_t>(b);
                touchIndex(t.pxFirst, kHeaderOnly);
            } else {
                t.pxLast = b;
            }
            t.pxFirst = b;
        } else {
            auto ua = static_cast<std::size_t>(a);
            int after = t.pxNext[ua];
            t.pxNext[ub] = static_cast<std::uint16_t>(after);
            t.pxPrev[ub] = static_cast<std::uint16_t>(a);
            t.pxNext[ua] = static_cast<std::uint16_t>(b);
            if (after != 0) {
                t.pxPrev[static_cast<std::size_t>(after)] = static_cast<std::uint16_t>(b);
                touchIndex(after, kHeaderOnly);
            } else {
                t.pxLast = b;
            }
            touchIndex(a, kHeaderOnly);
        }
        touchIndex(b, kWhole);
    }

    std::vector<std::uint8_t> dataBlock(int next, int prev, const std::uint8_t* recs, int n) {
        std::vector<std::uint8_t> b(static_cast<std::size_t>(t.info.blockSize), 0);
        put16(b.data(), static_cast<std::uint32_t>(next));
        put16(b.data() + 2, static_cast<std::uint32_t>(prev));
        put16(b.data() + 4, static_cast<std::uint32_t>((n - 1) * t.info.recordSize) & 0xFFFF);
        std::memcpy(b.data() + kBlockHeader, recs,
                    static_cast<std::size_t>(n) * static_cast<std::size_t>(t.info.recordSize));
        return b;
    }
    void writeData(int block, std::vector<std::uint8_t> bytes) {
        w.data.push_back({t.db.get(), t.blockOffset(block), std::move(bytes)});
    }
    void patchData(int block, int fieldOffset, int value) {
        std::vector<std::uint8_t> two(2);
        put16(two.data(), static_cast<std::uint32_t>(value));
        w.data.push_back({t.db.get(),
                          t.blockOffset(block) + static_cast<std::uint64_t>(fieldOffset),
                          std::move(two)});
    }

    void indexHead(const IndexNode& n, std::uint8_t* out) const {
        const int es = t.info.keySize + 6;
        put16(out, t.pxNext[n.block]);
        put16(out + 2, t.pxPrev[n.block]);
        put16(out + 4,
              static_cast<std::uint32_t>((static_cast<int>(n.entries.size()) - 1) * es) & 0xFFFF);
    }
    void indexEntry(const IndexEntry& e, std::uint8_t* out) const {
        std::memcpy(out, e.key.data(), e.key.size());
        putIdx16(out + t.info.keySize, e.child);
        putIdx16(out + t.info.keySize + 2, e.count);
        putIdx16(out + t.info.keySize + 4, 0);
    }
    std::vector<std::uint8_t> indexBlock(const IndexNode& n) const {
        const std::size_t es = static_cast<std::size_t>(t.info.keySize + 6);
        std::vector<std::uint8_t> b(static_cast<std::size_t>(t.pxBlockSize), 0);
        indexHead(n, b.data());
        for (std::size_t i = 0; i < n.entries.size(); ++i)
            indexEntry(n.entries[i], b.data() + kBlockHeader + i * es);
        return b;
    }

    void flushIndexBlocks() {
        for (const auto& [b, from] : dirtyIndex) {
            const IndexNode* n = t.nodes[static_cast<std::size_t>(b)].get();
            if (n == nullptr) {  // cannot happen on a table load() accepted for writing
                t.failed = true;
                throw EngineError(base::format(
                    msg::InternalError,
                    {{"file", t.name},
                     {"reason", base::format(msg::IndexBlockNotInTree, {{"block", b}})}}));
            }
            if (from == kWhole) {
                w.index.push_back({t.px.get(), t.pxBlockOffset(b), indexBlock(*n)});
                continue;
            }
            // The entries only changed from `from` on, or grew: the block's head, then those.
            std::vector<std::uint8_t> head(kBlockHeader);
            indexHead(*n, head.data());
            w.index.push_back({t.px.get(), t.pxBlockOffset(b), std::move(head)});
            if (from >= n->entries.size()) continue;
            const std::size_t es = static_cast<std::size_t>(t.info.keySize + 6);
            std::vector<std::uint8_t> tail((n->entries.size() - from) * es);
            for (std::size_t i = from; i < n->entries.size(); ++i)
                indexEntry(n->entries[i], tail.data() + (i - from) * es);
            w.index.push_back(
                {t.px.get(), t.pxBlockOffset(b) + kBlockHeader + from * es, std::move(tail)});
        }
    }
};

int compareKey(const std::uint8_t* a, const std::uint8_t* b, int n) {
    return std::memcmp(a, b, static_cast<std::size_t>(n));
}

}  // namespace

RecordId TableImpl::insert(const Record& record) {
    checkWritable(msg::ActionAddRecord);
    if (record.bytes().size() != static_cast<std::size_t>(info.recordSize) ||
        record.layout_.get() != layout.get())
        throw EngineError(name + ": the record was not made for this table");
    std::vector<std::uint8_t> rec = record.bytes();
    checkSecondaries(rec, nullptr);
    if (info.keyed) {
        checkKeyPlaceable(rec.data());
        return insertKeyed(std::move(rec));
    }
    return insertUnkeyed(rec);
}

namespace {

void headerCounters(TableImpl& t, PendingWrites& w, std::uint32_t autoInc);

// Every secondary index follows the post its table has prepared in memory: hints of the
// records it moved, the index record of the new one (an update that changes the indexed
// fields: the new record in, the old one out), the change counters. Their writes join the
// table's: data with data, index blocks with index blocks, their headers before the table's.
void maintainSecondaries(TableImpl& t, PendingWrites& w) {
    PendingWrites sw;
    const TableImpl::PostNote& note = t.note;
    for (auto& si : t.secondaries) {
        TableImpl& x = *si->x;
        struct Detach {
            TableImpl& x;
            ~Detach() { x.batch = nullptr; }
        } detach{x};
        x.batch = &sw;
        std::size_t headersBefore = sw.headers.size();
        x.dbHeader[0x2F] = static_cast<std::uint8_t>(x.dbHeader[0x2F] + 1);
        const int hint = x.info.recordSize - 2;
        for (const auto& m : note.moved) {
            std::vector<std::uint8_t> xr = si->indexRecord(t, m.data(), note.movedTo);
            std::optional<RecordId> at = x.findKey(xr.data());
            if (!at)
                throw EngineError(base::format(
                    msg::InternalError, {{"file", x.name},
                                         {"reason", base::format(msg::MovedRecordHasNoIndexRecord,
                                                                 {{"block", note.movedTo}})}}));
            x.patchRecord(*at, hint, xr.data() + hint);
        }
        std::vector<std::uint8_t> now = si->indexRecord(t, note.newRec.data(), note.block);
        if (!note.isUpdate) {
            x.insertIndexRecord(now);
        } else {
            std::vector<std::uint8_t> before = si->indexRecord(t, note.oldRec.data(), note.block);
            if (std::memcmp(before.data(), now.data(), static_cast<std::size_t>(hint)) != 0) {
                x.insertIndexRecord(now);
                x.eraseKey(before.data());
            }
        }
        if (sw.headers.size() == headersBefore) {  // the index's own files did not change
            sw.headers.push_back({x.db.get(), 0x2F, std::vector<std::uint8_t>{x.dbHeader[0x2F]}});
            sw.ends.push_back({x.db.get(), x.blockOffset(x.fileBlocks + 1)});
        }
    }
    for (auto& piece : sw.data) w.data.push_back(std::move(piece));
    for (auto& piece : sw.index) w.index.push_back(std::move(piece));
    for (auto& piece : w.headers) sw.headers.push_back(std::move(piece));
    w.headers = std::move(sw.headers);
    w.ends.insert(w.ends.end(), sw.ends.begin(), sw.ends.end());
}

std::string fieldValue(const TableImpl& t, const std::uint8_t* rec, std::size_t field) {
    const FieldDef& f = t.info.fields[field];
    return std::string(reinterpret_cast<const char*>(rec + t.info.fieldOffsets[field]),
                       static_cast<std::size_t>(physicalSize(f.type, f.size)));
}

// The in-memory field indexes follow a post that reached the disk.
void followPost(TableImpl& t) {
    const TableImpl::PostNote& note = t.note;
    for (std::size_t f = 0; f < t.fieldIndexes.size(); ++f) {
        auto& fi = t.fieldIndexes[f];
        if (!fi) continue;
        std::string now = fieldValue(t, note.newRec.data(), f);
        if (note.isUpdate) {
            std::string before = fieldValue(t, note.oldRec.data(), f);
            if (before == now) continue;
            if (!t.info.keyed) {  // rebuilt at the next find
                fi.reset();
                continue;
            }
            std::string key(note.newRec.begin(), note.newRec.begin() + t.info.keySize);
            auto it = fi->keys.find(before);
            if (it != fi->keys.end()) {
                it->second.erase(key);
                if (it->second.empty()) fi->keys.erase(it);
            }
            fi->keys[now].insert(key);
        } else if (t.info.keyed) {
            fi->keys[now].insert(
                std::string(note.newRec.begin(), note.newRec.begin() + t.info.keySize));
        } else {
            fi->ids[now].push_back(note.id);
        }
    }
}

void commit(TableImpl& t, PendingWrites& w) {
    if (t.batch != nullptr) {  // an index file: its writes go with its table's post
        for (auto* list : {&w.data, &w.index, &w.headers}) {
            auto& into = list == &w.data    ? t.batch->data
                         : list == &w.index ? t.batch->index
                                            : t.batch->headers;
            for (auto& piece : *list) into.push_back(std::move(piece));
        }
        t.batch->ends.insert(t.batch->ends.end(), w.ends.begin(), w.ends.end());
        return;
    }
    if (!t.secondaries.empty()) {
        try {
            maintainSecondaries(t, w);
        } catch (...) {
            t.failed = true;  // the table's state in memory is ahead of its files
            throw;
        }
    }
    try {
        for (auto* list : {&w.data, &w.index, &w.headers})
            for (auto& p : *list) p.file->writeAt(p.offset, p.bytes);
        for (const auto& e : w.ends) e.file->extendTo(e.size);
    } catch (...) {
        t.failed = true;
        throw;
    }
    followPost(t);
}

void headerCounters(TableImpl& t, PendingWrites& w, std::uint32_t autoInc) {
    if (t.px && t.pxLoaded) {
        std::vector<std::uint8_t>& h = t.pxHeader;
        put32(h.data() + off::numRecords, t.pxEntries);
        put16At(h, off::usedBlocks, static_cast<std::uint32_t>(t.pxUsed));
        put16At(h, off::fileBlocks, static_cast<std::uint32_t>(t.pxFileBlocks));
        put16At(h, off::maxBlocks, static_cast<std::uint32_t>(t.pxFileBlocks));
        put16At(h, off::firstBlock, static_cast<std::uint32_t>(t.pxFirst));
        put16At(h, off::lastBlock, static_cast<std::uint32_t>(t.pxLast));
        put16At(h, off::indexRoot, static_cast<std::uint32_t>(t.pxRoot));
        h[off::indexLevels] = static_cast<std::uint8_t>(t.pxLevels);
        put16At(h, off::firstFree, t.pxFree.empty() ? 0u : t.pxFree.front());
        h[off::indexChange] = static_cast<std::uint8_t>(h[off::indexChange] + 1);
        w.headers.push_back(
            {t.px.get(), 0, std::vector<std::uint8_t>(h.begin(), h.begin() + 0x58)});
        w.ends.push_back({t.px.get(), t.pxBlockOffset(t.pxFileBlocks + 1)});
    }
    std::vector<std::uint8_t>& h = t.dbHeader;
    put32(h.data() + off::numRecords, t.numRecords);
    put16At(h, off::usedBlocks, static_cast<std::uint32_t>(t.usedBlocks));
    put16At(h, off::fileBlocks, static_cast<std::uint32_t>(t.fileBlocks));
    put16At(h, off::maxBlocks, static_cast<std::uint32_t>(t.fileBlocks));
    put16At(h, off::firstBlock, static_cast<std::uint32_t>(t.firstBlock));
    put16At(h, off::lastBlock, static_cast<std::uint32_t>(t.lastBlock));
    put16At(h, off::firstFree, t.freeList.empty() ? 0u : t.freeList.front());
    put32(h.data() + off::autoInc, autoInc);
    h[off::tableChange] = static_cast<std::uint8_t>(h[off::tableChange] + 1);
    // The record count goes last, on its own: it is what makes the post visible. Until it is
    // written the blocks hold one record more than the header says, which open() refuses.
    w.headers.push_back({t.db.get(), off::usedBlocks,
                         std::vector<std::uint8_t>(h.begin() + off::usedBlocks, h.begin() + 0x58)});
    w.headers.push_back(
        {t.db.get(), off::numRecords,
         std::vector<std::uint8_t>(h.begin() + off::numRecords, h.begin() + off::numRecords + 4)});
    w.ends.push_back({t.db.get(), t.blockOffset(t.fileBlocks + 1)});
    t.info.recordCount = t.numRecords;
    t.info.usedBlocks = t.usedBlocks;
    t.info.fileBlocks = t.fileBlocks;
    t.info.autoIncrement = autoInc;
    t.info.indexLevels = t.pxLevels;
}

}  // namespace

RecordId TableImpl::insertUnkeyed(const std::vector<std::uint8_t>& input) {
    std::vector<std::uint8_t> rec = input;
    std::uint32_t autoInc = info.autoIncrement;
    assignAutoInc(rec, autoInc);
    int rs = info.recordSize;
    bool needBlock = lastBlock == 0 || count[static_cast<std::size_t>(lastBlock)] >= capacity;
    if (needBlock && freeList.empty() && fileBlocks >= kMaxBlocks)
        throw EngineError(base::format(msg::TableFull, {{"file", name}}));

    Poster p(*this);
    RecordId id;
    if (!needBlock) {
        int b = lastBlock;
        int n = count[static_cast<std::size_t>(b)];
        // The record first, then the block's size: a failure in between leaves it unseen.
        p.w.data.push_back({db.get(),
                            blockOffset(b) + kBlockHeader +
                                static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(rs),
                            rec});
        p.patchData(b, 4, n * rs);
        count[static_cast<std::size_t>(b)] = n + 1;
        id = RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(n)};
    } else {
        int b = p.allocData();
        int last = lastBlock;
        p.writeData(b, p.dataBlock(0, last, rec.data(), 1));
        if (last != 0) {
            p.patchData(last, 0, b);
            next[static_cast<std::size_t>(last)] = static_cast<std::uint16_t>(b);
        } else {
            firstBlock = b;
        }
        prev[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(last);
        next[static_cast<std::size_t>(b)] = 0;
        count[static_cast<std::size_t>(b)] = 1;
        lastBlock = b;
        ++usedBlocks;
        id = RecordId{static_cast<std::uint16_t>(b), 0};
    }
    ++numRecords;
    headerCounters(*this, p.w, autoInc);
    note = PostNote{};
    note.newRec = rec;
    note.block = id.block;
    note.id = id;
    commit(*this, p.w);
    return id;
}

RecordId TableImpl::insertKeyed(std::vector<std::uint8_t> rec) {
    const int ks = info.keySize;
    const int rs = info.recordSize;
    std::uint32_t autoInc = info.autoIncrement;
    assignAutoInc(rec, autoInc);  // before the key check: a '+' key field gets its value first
    const std::uint8_t* key = rec.data();
    note = PostNote{};
    note.newRec = rec;

    // Room in the index for the worst case: every level splits and a new root grows.
    int indexRoom = static_cast<int>(pxFree.size()) + (kMaxBlocks - pxFileBlocks);
    if (indexRoom < 2 * (pxLevels + 2))
        throw EngineError(base::format(msg::PrimaryIndexFull, {{"file", name}}));
    bool dataRoom = !freeList.empty() || fileBlocks < kMaxBlocks;

    Poster p(*this);
    if (firstBlock == 0) {
        if (!dataRoom) throw EngineError(base::format(msg::TableFull, {{"file", name}}));
        int b = p.allocData();
        p.writeData(b, p.dataBlock(0, 0, rec.data(), 1));
        next[static_cast<std::size_t>(b)] = 0;
        prev[static_cast<std::size_t>(b)] = 0;
        count[static_cast<std::size_t>(b)] = 1;
        firstBlock = lastBlock = b;
        usedBlocks = 1;
        numRecords = 1;
        int r = p.allocIndex();
        auto root = std::make_unique<IndexNode>();
        root->block = static_cast<std::uint16_t>(r);
        root->level = 1;
        root->entries.push_back(IndexEntry{IndexKey(key, static_cast<std::size_t>(ks)),
                                           static_cast<std::uint16_t>(b), 1});
        nodes[static_cast<std::size_t>(r)] = std::move(root);
        p.linkIndexAfter(pxLast, r);
        pxRoot = r;
        pxLevels = 1;
        pxEntries += 1;
        p.flushIndexBlocks();
        headerCounters(*this, p.w, autoInc);
        note.block = b;
        note.id = RecordId{static_cast<std::uint16_t>(b), 0};
        commit(*this, p.w);
        return RecordId{static_cast<std::uint16_t>(b), 0};
    }

    // Down to the leaf entry of the block where the key belongs.
    IndexPath path;
    descend(nodes, pxRoot, key, ks, Bound::AtOrBelow, &path);
    IndexNode* leaf = path.back().first;
    std::size_t li = path.back().second;
    int b = leaf->entries[li].child;
    int n = count[static_cast<std::size_t>(b)];
    const auto slotAt = [&](int slot) {
        return kBlockHeader + static_cast<std::size_t>(slot) * static_cast<std::size_t>(rs);
    };
    // A block with room reads only the keys the search visits and the records that move; a
    // full one, which splits, is read whole.
    std::vector<std::uint8_t> block;
    std::uint8_t* recs = nullptr;
    if (n >= capacity) {
        block = readBlock(b);
        recs = block.data() + kBlockHeader;
    }
    // Place inside the block.
    const auto [pos, taken] = lowerSlot(b, n, 0, key, ks);
    if (taken) throw KeyViolation();
    RecordId id;
    auto keyOf = [&](const std::uint8_t* r) { return IndexKey(r, static_cast<std::size_t>(ks)); };

    if (n < capacity) {
        // The new record, then the ones after it, each one slot on.
        std::vector<std::uint8_t> moved(static_cast<std::size_t>(n + 1 - pos) *
                                        static_cast<std::size_t>(rs));
        std::memcpy(moved.data(), rec.data(), static_cast<std::size_t>(rs));
        if (pos < n)
            readInBlock(b, slotAt(pos),
                        std::span<std::uint8_t>(moved).subspan(static_cast<std::size_t>(rs)));
        // The block's new size first, then the records from the new one on: until both are
        // written the block holds more records than the header counts, which open() refuses.
        p.patchData(b, 4, n * rs);
        p.w.data.push_back({db.get(),
                            blockOffset(b) + kBlockHeader +
                                static_cast<std::uint64_t>(pos) * static_cast<std::uint64_t>(rs),
                            std::move(moved)});
        count[static_cast<std::size_t>(b)] = n + 1;
        leaf->entries[li].count += 1;
        if (pos == 0) leaf->entries[li].key = keyOf(rec.data());
        id = RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(pos)};
    } else {
        if (!dataRoom) throw EngineError(base::format(msg::TableFull, {{"file", name}}));
        int nb = p.allocData();
        int after = next[static_cast<std::size_t>(b)];
        int left, right;
        std::vector<std::uint8_t> merged(static_cast<std::size_t>(n + 1) *
                                         static_cast<std::size_t>(rs));
        std::memcpy(merged.data(), recs,
                    static_cast<std::size_t>(pos) * static_cast<std::size_t>(rs));
        std::memcpy(merged.data() + static_cast<std::size_t>(pos) * static_cast<std::size_t>(rs),
                    rec.data(), static_cast<std::size_t>(rs));
        std::memcpy(
            merged.data() + static_cast<std::size_t>(pos + 1) * static_cast<std::size_t>(rs),
            recs + static_cast<std::size_t>(pos) * static_cast<std::size_t>(rs),
            static_cast<std::size_t>(n - pos) * static_cast<std::size_t>(rs));
        if (after == 0 && pos == n) {
            left = n;  // the last block of the chain: start a new block, no split
        } else {
            left = (n + 2) / 2;
        }
        right = n + 1 - left;
        p.writeData(b, p.dataBlock(nb, prev[static_cast<std::size_t>(b)], merged.data(), left));
        p.writeData(nb, p.dataBlock(after, b,
                                    merged.data() + static_cast<std::size_t>(left) *
                                                        static_cast<std::size_t>(rs),
                                    right));
        if (after != 0) {
            p.patchData(after, 2, nb);
            prev[static_cast<std::size_t>(after)] = static_cast<std::uint16_t>(nb);
        } else {
            lastBlock = nb;
        }
        next[static_cast<std::size_t>(b)] = static_cast<std::uint16_t>(nb);
        next[static_cast<std::size_t>(nb)] = static_cast<std::uint16_t>(after);
        prev[static_cast<std::size_t>(nb)] = static_cast<std::uint16_t>(b);
        count[static_cast<std::size_t>(b)] = left;
        count[static_cast<std::size_t>(nb)] = right;
        ++usedBlocks;
        leaf->entries[li].count = static_cast<std::uint32_t>(left);
        leaf->entries[li].key = keyOf(merged.data());
        leaf->entries.insert(
            leaf->entries.begin() + static_cast<std::ptrdiff_t>(li + 1),
            IndexEntry{keyOf(merged.data() +
                             static_cast<std::size_t>(left) * static_cast<std::size_t>(rs)),
                       static_cast<std::uint16_t>(nb), static_cast<std::uint32_t>(right)});
        ++p.newEntries;
        note.movedTo = nb;
        for (int k = left; k <= n; ++k)
            if (k != pos)
                note.moved.emplace_back(
                    merged.data() + static_cast<std::size_t>(k) * static_cast<std::size_t>(rs),
                    merged.data() + static_cast<std::size_t>(k + 1) * static_cast<std::size_t>(rs));
        id = pos < left
                 ? RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(pos)}
                 : RecordId{static_cast<std::uint16_t>(nb), static_cast<std::uint16_t>(pos - left)};
    }
    ++numRecords;
    p.newEntries += fixUp(path, p, 1);
    pxEntries += p.newEntries;
    p.flushIndexBlocks();
    headerCounters(*this, p.w, autoInc);
    note.block = id.block;
    note.id = id;
    commit(*this, p.w);
    return id;
}

void TableImpl::update(RecordId id, const Record& record) {
    checkWritable(msg::ActionChangeRecord);
    if (record.bytes().size() != static_cast<std::size_t>(info.recordSize) ||
        record.layout_.get() != layout.get())
        throw EngineError(name + ": the record was not made for this table");
    if (id.block < 1 || id.block >= count.size() || id.slot >= count[id.block])
        throw EngineError(base::format(msg::NoRecordAt,
                                       {{"file", name}, {"block", id.block}, {"slot", id.slot}}));
    std::vector<std::uint8_t> old(static_cast<std::size_t>(info.recordSize));
    readInBlock(id.block,
                kBlockHeader +
                    static_cast<std::size_t>(id.slot) * static_cast<std::size_t>(info.recordSize),
                old);
    std::uint8_t* at = old.data();
    const std::vector<std::uint8_t>& rec = record.bytes();
    if (info.keyed && std::memcmp(at, rec.data(), static_cast<std::size_t>(info.keySize)) != 0)
        throw EngineError(
            base::format(msg::KeyCannotChangeInUpdate,
                         {{"file", name}, {"key", keyText(at)}, {"new_key", keyText(rec.data())}}));
    std::uint32_t autoInc = info.autoIncrement;
    std::vector<std::uint8_t> copy = rec;
    assignAutoInc(copy, autoInc);
    checkSecondaries(copy, at);
    note = PostNote{};
    note.isUpdate = true;
    note.oldRec.assign(at, at + info.recordSize);
    note.newRec = copy;
    note.block = id.block;
    note.id = id;
    PendingWrites w;
    w.data.push_back(
        {db.get(),
         blockOffset(id.block) + kBlockHeader +
             static_cast<std::uint64_t>(id.slot) * static_cast<std::uint64_t>(info.recordSize),
         copy});
    headerCounters(*this, w, autoInc);
    commit(*this, w);
}

void TableImpl::checkSecondaries(const std::vector<std::uint8_t>& rec,
                                 const std::uint8_t* oldRec) const {
    for (const auto& si : secondaries) {
        if (!si->x) continue;  // refused at open: checkWritable() has said so
        std::vector<std::uint8_t> xr = si->indexRecord(*this, rec.data(), 0);
        if (oldRec != nullptr) {
            std::vector<std::uint8_t> old = si->indexRecord(*this, oldRec, 0);
            if (old == xr) continue;  // the indexed fields do not change
        }
        si->checkTexts(*this, rec.data());
        si->x->checkWritable(msg::ActionAddIndexRecord);
        si->x->checkKeyPlaceable(xr.data());
        si->x->checkRoom();
    }
}

void TableImpl::checkRoom() const {
    bool dataRoom = !freeList.empty() || fileBlocks < kMaxBlocks;
    int indexRoom = static_cast<int>(pxFree.size()) + (kMaxBlocks - pxFileBlocks);
    if (!dataRoom || indexRoom < 2 * (pxLevels + 2))
        throw EngineError(base::format(msg::SecondaryIndexFull, {{"file", name}}));
}

void TableImpl::patchRecord(RecordId id, int offset, const std::uint8_t* two) {
    PendingWrites pw;
    pw.data.push_back(
        {db.get(),
         blockOffset(id.block) + kBlockHeader +
             static_cast<std::uint64_t>(id.slot) * static_cast<std::uint64_t>(info.recordSize) +
             static_cast<std::uint64_t>(offset),
         std::vector<std::uint8_t>(two, two + 2)});
    commit(*this, pw);
}

std::optional<RecordId> TableImpl::findKey(const std::uint8_t* key) const {
    if (!info.keyed || !pxLoaded || !indexMatches || pxLevels == 0) return std::nullopt;
    const int ks = info.keySize;
    const auto [leaf, at] = descend(nodes, pxRoot, key, ks, Bound::AtOrBelow);
    if (leaf == nullptr || leaf->level != 1 || leaf->entries.empty()) return std::nullopt;
    int b = leaf->entries[at].child;
    int n = count[static_cast<std::size_t>(b)];
    const auto [slot, equal] = lowerSlot(b, n, 0, key, ks);
    if (!equal) return std::nullopt;
    return RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(slot)};
}

void TableImpl::eraseKey(const std::uint8_t* key) {
    const int ks = info.keySize, rs = info.recordSize;
    auto internal = [&](const base::MessageText& what) {
        failed = true;
        return EngineError(
            base::format(msg::InternalError, {{"file", name}, {"reason", base::format(what)}}));
    };
    if (pxLevels == 0 || numRecords < 2) throw internal(msg::NoRecordToRemove);
    IndexPath path;
    descend(nodes, pxRoot, key, ks, Bound::AtOrBelow, &path);
    IndexNode* leaf = path.back().first;
    std::size_t li = path.back().second;
    int b = leaf->entries[li].child;
    auto ub = static_cast<std::size_t>(b);
    int n = count[ub];
    std::vector<std::uint8_t> block = readBlock(b);
    std::uint8_t* recs = block.data() + kBlockHeader;
    const auto [pos, there] = lowerSlot(b, n, 0, key, ks);
    if (!there) throw internal(msg::IndexRecordToRemoveMissing);
    Poster p(*this);
    if (n > 1) {
        std::memmove(recs + static_cast<std::size_t>(pos) * static_cast<std::size_t>(rs),
                     recs + static_cast<std::size_t>(pos + 1) * static_cast<std::size_t>(rs),
                     static_cast<std::size_t>(n - pos - 1) * static_cast<std::size_t>(rs));
        p.writeData(b, p.dataBlock(next[ub], prev[ub], recs, n - 1));
        count[ub] = n - 1;
        leaf->entries[li].count -= 1;
        if (pos == 0)
            leaf->entries[li].key.assign(reinterpret_cast<const char*>(recs),
                                         static_cast<std::size_t>(ks));
        p.newEntries += fixUp(path, p, -1);
    } else {
        // The block empties: out of the chain, onto the head of the free list.
        int pv = prev[ub], nx = next[ub];
        if (pv != 0) {
            next[static_cast<std::size_t>(pv)] = static_cast<std::uint16_t>(nx);
            p.patchData(pv, 0, nx);
        } else {
            firstBlock = nx;
        }
        if (nx != 0) {
            prev[static_cast<std::size_t>(nx)] = static_cast<std::uint16_t>(pv);
            p.patchData(nx, 2, pv);
        } else {
            lastBlock = pv;
        }
        std::vector<std::uint8_t> head(kBlockHeader, 0);
        put16(head.data(), freeList.empty() ? 0u : freeList.front());
        put16(head.data() + 2, static_cast<std::uint32_t>(pv));
        put16(head.data() + 4, static_cast<std::uint32_t>(-rs) & 0xFFFF);
        p.w.data.push_back({db.get(), blockOffset(b), std::move(head)});
        freeList.insert(freeList.begin(), static_cast<std::uint16_t>(b));
        next[ub] = prev[ub] = 0;
        count[ub] = 0;
        --usedBlocks;
        leaf->entries.erase(leaf->entries.begin() + static_cast<std::ptrdiff_t>(li));
        pxEntries -= 1;
        // Upwards: an emptied index block leaves the tree; the entries above follow.
        pxEntries -= fixUpAfterRemoval(path, p);
        if (nodes[static_cast<std::size_t>(pxRoot)]->entries.empty())
            throw internal(msg::IndexWouldBeEmpty);
        if (pv == 0) {
            // The first block of a chain keeps its place: the next block's records move into
            // it, and that block goes to the free list instead.
            auto un = static_cast<std::size_t>(nx);
            std::vector<std::uint8_t> moved = readBlock(nx);
            int after = next[un];
            p.writeData(b, p.dataBlock(after, 0, moved.data() + kBlockHeader, count[un]));
            if (after != 0) {
                prev[static_cast<std::size_t>(after)] = static_cast<std::uint16_t>(b);
                p.patchData(after, 2, b);
            } else {
                lastBlock = b;
            }
            next[ub] = static_cast<std::uint16_t>(after);
            prev[ub] = 0;
            count[ub] = count[un];
            firstBlock = b;
            std::vector<std::uint8_t> freed(kBlockHeader, 0);
            put16(freed.data(), freeList.size() > 1 ? freeList[1] : 0u);
            put16(freed.data() + 4, static_cast<std::uint32_t>(-rs) & 0xFFFF);
            p.w.data.push_back({db.get(), blockOffset(nx), std::move(freed)});
            freeList.front() = static_cast<std::uint16_t>(nx);
            next[un] = prev[un] = 0;
            count[un] = 0;
            const auto [to, at] =
                descend(nodes, pxRoot, moved.data() + kBlockHeader, ks, Bound::AtOrBelow);
            IndexEntry& e = to->entries[at];
            if (e.child != nx) throw internal(msg::SecondBlockEntryMisplaced);
            e.child = static_cast<std::uint16_t>(b);
            p.touchIndex(to->block, Poster::kWhole);
        }
    }
    --numRecords;
    p.flushIndexBlocks();
    headerCounters(*this, p.w, info.autoIncrement);
    commit(*this, p.w);
}

std::optional<RecordId> TableImpl::find(int field, const Record& probe) const {
    if (field < 0 || field >= static_cast<int>(info.fields.size()))
        throw EngineError(name + ": no field number " + std::to_string(field + 1));
    if (probe.bytes().size() != static_cast<std::size_t>(info.recordSize))
        throw EngineError(name + ": the probe record was not made for this table");
    auto uf = static_cast<std::size_t>(field);
    int fo = info.fieldOffsets[uf];
    int fs = physicalSize(info.fields[uf].type, info.fields[uf].size);
    const std::uint8_t* want = probe.bytes().data() + fo;
    // A table the legacy system wrote may hold keys in its driver's order rather than in
    // byte order: the index cannot be descended by bytes.
    if (!keyOutsideKnownOrder().empty()) return findByScan(field, want, fs);

    int start = firstBlock;
    bool ordered = false;
    if (info.keyed && field == 0 && pxLoaded && indexMatches && pxLevels > 0) {
        // Down on the first key field: the last entry whose field is below the probe.
        const auto [leaf, at] = descend(nodes, pxRoot, want, fs, Bound::Below);
        start = leaf->entries[at].child;
        ordered = true;
    } else if (!info.keyed || (pxLoaded && indexMatches)) {
        for (const auto& si : secondaries)
            if (si->servesFind(*this, field)) return findThrough(*si, want, fs);
        return findInMemory(field, want, fs);
    }
    if (ordered) {
        // The records are in the order of the first key field: search each block, not scan it.
        for (int b = start; b != 0; b = next[static_cast<std::size_t>(b)]) {
            const int n = count[static_cast<std::size_t>(b)];
            const auto [slot, equal] = lowerSlot(b, n, fo, want, fs);
            if (slot == n) continue;
            if (!equal) return std::nullopt;
            return RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(slot)};
        }
        return std::nullopt;
    }
    for (int b = start; b != 0; b = next[static_cast<std::size_t>(b)]) {
        std::vector<std::uint8_t> block = readBlock(b);
        int n = count[static_cast<std::size_t>(b)];
        for (int s = 0; s < n; ++s) {
            const std::uint8_t* r =
                block.data() + kBlockHeader +
                static_cast<std::size_t>(s) * static_cast<std::size_t>(info.recordSize);
            int c = compareKey(r + fo, want, fs);
            if (c == 0)
                return RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(s)};
            if (ordered && c > 0) return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<RecordId> TableImpl::findThrough(const SecondaryIndex& si, const std::uint8_t* want,
                                               int fs) const {
    // The index is ordered by the field, then by the key: its first match is the first
    // record in key order.
    const TableImpl& x = *si.x;
    if (x.pxLevels == 0) return std::nullopt;
    const auto [leaf, at] = descend(x.nodes, x.pxRoot, want, fs, Bound::Below);
    const int start = leaf->entries[at].child;
    std::vector<std::uint8_t> there(static_cast<std::size_t>(x.info.recordSize));
    for (int b = start; b != 0; b = x.next[static_cast<std::size_t>(b)]) {
        const int n = x.count[static_cast<std::size_t>(b)];
        const auto [slot, equal] = x.lowerSlot(b, n, 0, want, fs);
        if (slot == n) continue;
        if (!equal) return std::nullopt;
        x.readInBlock(b, kBlockHeader + static_cast<std::size_t>(slot) * x.info.recordSize, there);
        return findKey(there.data() + fs);
    }
    return std::nullopt;
}

std::optional<RecordId> TableImpl::findInMemory(int field, const std::uint8_t* want, int fs) const {
    auto uf = static_cast<std::size_t>(field);
    if (fieldIndexes.size() < info.fields.size()) fieldIndexes.resize(info.fields.size());
    auto& fi = fieldIndexes[uf];
    if (!fi) {
        // Built once per open table, then kept current by every post.
        fi = std::make_unique<FieldIndex>();
        int fo = info.fieldOffsets[uf];
        for (int b = firstBlock; b != 0; b = next[static_cast<std::size_t>(b)]) {
            std::vector<std::uint8_t> block = readBlock(b);
            int n = count[static_cast<std::size_t>(b)];
            for (int s = 0; s < n; ++s) {
                const std::uint8_t* r =
                    block.data() + kBlockHeader +
                    static_cast<std::size_t>(s) * static_cast<std::size_t>(info.recordSize);
                std::string value(reinterpret_cast<const char*>(r + fo),
                                  static_cast<std::size_t>(fs));
                if (info.keyed)
                    fi->keys[value].insert(std::string(reinterpret_cast<const char*>(r),
                                                       static_cast<std::size_t>(info.keySize)));
                else
                    fi->ids[value].push_back(
                        RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(s)});
            }
        }
    }
    std::string value(reinterpret_cast<const char*>(want), static_cast<std::size_t>(fs));
    if (info.keyed) {
        auto it = fi->keys.find(value);
        if (it == fi->keys.end() || it->second.empty()) return std::nullopt;
        return findKey(reinterpret_cast<const std::uint8_t*>(it->second.begin()->data()));
    }
    auto it = fi->ids.find(value);
    if (it == fi->ids.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

// ---------------------------------------------------------------------------------------------
// Table

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Table>> open;  // by file identity
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

KeyViolation::KeyViolation() : EngineError(base::format(msg::KeyViolationPlain)) {}

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;

std::shared_ptr<Table> Table::open(const fs::path& dbFile) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::error_code ec;
    if (!fs::exists(dbFile, ec))
        throw EngineError(base::format(msg::FileCannotOpenMissing, {{"file", dbFile.string()}}));
    // The identity of the physical file: an open object keeps its file open, so its identity
    // cannot be handed to another file meanwhile.
    const std::string id = openTableFile(dbFile, File::Mode::ReadOnly)->identity();
    for (auto it = r.open.begin(); it != r.open.end();) {
        if (it->second.expired())
            it = r.open.erase(it);
        else
            ++it;
    }
    if (auto found = r.open.find(id); found != r.open.end())
        if (auto live = found->second.lock()) return live;
    auto table = std::shared_ptr<Table>(new Table(TableImpl::load(dbFile)));
    r.open[table->impl_->identity] = table;
    return table;
}

TableImpl& Table::fresh() const {
    TableImpl& t = *impl_;
    if (familyGeneration(*t.db) == t.generation) return t;
    try {
        auto again = TableImpl::load(t.info.path);
        again->layout = t.layout;  // records made before stay this table's
        again->failed = t.failed || familyCommitFailed(*again->db);
        impl_ = std::move(again);
    } catch (const EngineError&) {
        t.failed = true;  // what the files hold now cannot be read: refuse further writes
        t.generation = familyGeneration(*t.db);
    }
    return *impl_;
}

const TableInfo& Table::info() const {
    return fresh().info;
}

int Table::fieldIndex(std::string_view name) const {
    const auto& fields = fresh().info.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string f = toWindows1252(fields[i].name, impl_->layout->codePage);
        if (f.size() != name.size()) continue;
        bool same = true;
        for (std::size_t j = 0; j < f.size() && same; ++j)
            same = std::tolower(static_cast<unsigned char>(f[j])) ==
                   std::tolower(static_cast<unsigned char>(name[j]));
        if (same) return static_cast<int>(i);
    }
    return -1;
}

Record Table::blankRecord() const {
    const TableImpl& t = fresh();
    return Record(t.layout,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(t.info.recordSize), 0));
}

std::uint32_t Table::recordCount() const {
    return fresh().numRecords;
}

std::string Table::writeRefusal() const {
    const TableImpl& t = fresh();
    if (t.failed) return base::format(msg::EarlierWriteFailed, {{"file", t.name}});
    return t.refusal;
}

void Table::scan(const std::function<bool(const Record&, RecordId)>& visit) const {
    const TableImpl& t = fresh();
    for (int b = t.firstBlock; b != 0; b = t.next[static_cast<std::size_t>(b)]) {
        std::vector<std::uint8_t> block = t.readBlock(b);
        int n = t.count[static_cast<std::size_t>(b)];
        for (int s = 0; s < n; ++s) {
            Record r = t.makeRecord(block.data() + kBlockHeader +
                                    static_cast<std::size_t>(s) *
                                        static_cast<std::size_t>(t.info.recordSize));
            if (!visit(r, RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(s)}))
                return;
        }
    }
}

Record Table::read(RecordId id) const {
    const TableImpl& t = fresh();
    if (id.block < 1 || id.block >= t.count.size() || id.slot >= t.count[id.block])
        throw EngineError(base::format(msg::NoRecordAt,
                                       {{"file", t.name}, {"block", id.block}, {"slot", id.slot}}));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(t.info.recordSize));
    std::size_t got = t.db->readAt(
        t.blockOffset(id.block) + kBlockHeader +
            static_cast<std::uint64_t>(id.slot) * static_cast<std::uint64_t>(t.info.recordSize),
        bytes);
    if (got != bytes.size())
        throw EngineError(base::format(msg::RecordUnreadable, {{"file", t.name}}));
    return Record(t.layout, std::move(bytes));
}

void Table::backUpBeforeFirstPost() {
    if (backedUp_) return;
    const SafetyOptions o = safetyOptions();
    if (!o.backup) return;
    backupFamilyForSession(impl_->db->path(), o.backupFolder);
    backedUp_ = true;
}

void Table::commitPost(PostScope& post) {
    try {
        post.commit();
    } catch (...) {
        impl_->failed = true;  // the post was rolled back: the table in memory is ahead of it
        throw;
    }
}

RecordId Table::insert(const Record& record) {
    TableImpl& t = fresh();
    PostScope post(*t.db);  // the post happens whole or not at all
    backUpBeforeFirstPost();
    const RecordId id = t.insert(record);
    commitPost(post);
    return id;
}

void Table::update(RecordId id, const Record& record) {
    TableImpl& t = fresh();
    PostScope post(*t.db);  // the post happens whole or not at all
    backUpBeforeFirstPost();
    t.update(id, record);
    commitPost(post);
}

std::optional<RecordId> Table::find(int field, const Record& probe) const {
    return fresh().find(field, probe);
}

void Table::flush() {
    fresh();
    impl_->db->flush();
    if (impl_->px) impl_->px->flush();
    for (const auto& si : impl_->secondaries) {
        if (!si->x) continue;
        si->x->db->flush();
        if (si->x->px) si->x->px->flush();
    }
}

}  // namespace pdx
