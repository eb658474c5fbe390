// Posting into a table or an index data file: the checks that come before any write, insert
// (unkeyed: appended; keyed: placed in key order, a full block split, the .PX kept exact at every
// level), update, and the removal of an index record.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/Poster.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;

namespace {

// The room an insert needs in the files: a data block; in the .PX, the worst case, where every
// level splits and a new root grows.
bool roomForDataBlock(const TableImpl& t) {
    return t.chain.room() >= 1;
}
bool roomForIndexInsert(const TableImpl& t) {
    return t.pxChain.room() >= 2 * (t.pxLevels + 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing: checks that come before any write

void TableImpl::checkWritable(const base::MessageText& action) const {
    if (failed())
        throw EngineError(base::format(msg::CannotWriteAfterFailedWrite,
                                       {{"file", name}, {"action", base::format(action)}}));
    if (!refusal.empty())
        throw EngineError(base::format(msg::CannotWriteRefused,
                                       {{"action", base::format(action)}, {"reason", refusal}}));
}

void TableImpl::assignAutoInc(std::vector<std::uint8_t>& rec, std::uint32_t& autoInc) const {
    if (isIndexData) return;  // an index copies the table's values
    for (const std::size_t i : autoIncFields) {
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

// ---------------------------------------------------------------------------------------------
// Insert
RecordId TableImpl::insert(const Record& record) {
    checkWritable(msg::ActionAddRecord);
    if (record.bytes().size() != static_cast<std::size_t>(info.recordSize) ||
        record.layout_.get() != layout.get())
        throw EngineError(name + ": the record was not made for this table");
    std::vector<std::uint8_t> rec = record.bytes();
    checkSecondaries(rec, nullptr);
    if (info.keyed) {
        checkKeyPlaceable(rec.data());
        return insertKeyed(std::move(rec), nullptr);
    }
    return insertUnkeyed(std::move(rec));
}

RecordId TableImpl::insertUnkeyed(std::vector<std::uint8_t> rec) {
    std::uint32_t autoInc = info.autoIncrement;
    assignAutoInc(rec, autoInc);
    int rs = info.recordSize;
    const int last = chain.last();
    bool needBlock = last == 0 || chain.full(last);
    if (needBlock && !roomForDataBlock(*this))
        throw EngineError(base::format(msg::TableFull, {{"file", name}}));

    Poster p(*this);
    RecordId id;
    if (!needBlock) {
        int n = chain.count(last);
        // The record, then the block's new size. The order is not what keeps the table whole:
        // the post's journal is (Poster.cpp, headerCounters).
        p.writes.data.push_back(
            {db.get(), recordOffset(last, n), p.writes.copyOf(rec.data(), rec.size())});
        p.patchData(last, 4, n * rs);
        chain.setCount(last, n + 1);
        id = RecordId{static_cast<std::uint16_t>(last), static_cast<std::uint16_t>(n)};
    } else {
        int b = p.allocData();
        p.writeDataBlock(b, 0, last, rec.data(), 1);
        if (last != 0) p.patchData(last, 0, b);
        chain.linkAfter(last, b, 1);
        id = RecordId{static_cast<std::uint16_t>(b), 0};
    }
    headerCounters(*this, p.writes, autoInc);
    PostNote note;
    note.newRec = std::move(rec);
    note.block = id.block;
    note.id = id;
    commitPost(*this, p.writes, note);
    return id;
}

namespace {

// Throws when the .PX may lack blocks for the worst case of an insert: every level splits and a
// new root grows.
void checkIndexRoom(const TableImpl& t) {
    if (!roomForIndexInsert(t))
        throw EngineError(base::format(msg::PrimaryIndexFull, {{"file", t.name}}));
}

void checkDataRoom(const TableImpl& t) {
    if (!roomForDataBlock(t)) throw EngineError(base::format(msg::TableFull, {{"file", t.name}}));
}

IndexKey keyOf(const TableImpl& t, const std::uint8_t* record) {
    return IndexKey(record, static_cast<std::size_t>(t.info.keySize));
}

// The first record of an empty keyed file: one data block, and a root with its one entry.
RecordId startChain(TableImpl& t, Poster& p, const std::vector<std::uint8_t>& rec) {
    checkDataRoom(t);
    int b = p.allocData();
    p.writeDataBlock(b, 0, 0, rec.data(), 1);
    t.chain.linkAfter(0, b, 1);
    int r = p.allocIndex();
    auto root = std::make_unique<IndexNode>();
    root->block = static_cast<std::uint16_t>(r);
    root->level = 1;
    root->entries.push_back(IndexEntry{keyOf(t, rec.data()), static_cast<std::uint16_t>(b), 1});
    t.nodes[static_cast<std::size_t>(r)] = std::move(root);
    p.linkIndexAfter(t.pxChain.last(), r);
    t.pxRoot = r;
    t.pxLevels = 1;
    t.pxEntries += 1;
    return RecordId{static_cast<std::uint16_t>(b), 0};
}

// Where a new key goes: the path down the tree to its block's leaf entry, the block, the
// records it holds, and the slot the key takes among them.
struct KeyPlace {
    IndexPath& path;  // the table's kept one (TableImpl::postingPath)
    IndexEntry* entry = nullptr;
    int block = 0;
    int count = 0;
    int slot = 0;
};

// Throws KeyViolation when the file holds the key already.
KeyPlace placeKey(TableImpl& t, const std::uint8_t* key, const PendingWrites* joined) {
    KeyPlace at{t.postingPath};
    at.path.clear();
    descend(t.nodes, t.pxRoot, t.keys, key, t.info.keySize, Bound::AtOrBelow, &at.path);
    at.entry = &at.path.back().first->entries[at.path.back().second];
    at.block = at.entry->child;
    at.count = t.chain.count(at.block);
    const auto [slot, taken] = t.lowerSlot(at.block, at.count, 0, key, t.info.keySize, joined);
    if (taken) throw KeyViolation();
    at.slot = slot;
    return at;
}

// A block with room: the new record at its slot, the ones after it each one slot on. Reads
// only the records that move.
RecordId insertInBlock(TableImpl& t, Poster& p, const KeyPlace& at,
                       const std::vector<std::uint8_t>& rec, const PendingWrites* joined) {
    const int rs = t.info.recordSize, b = at.block, n = at.count, pos = at.slot;
    std::vector<std::uint8_t> moved =
        p.writes.zeros(static_cast<std::size_t>(n + 1 - pos) * static_cast<std::size_t>(rs));
    std::memcpy(moved.data(), rec.data(), static_cast<std::size_t>(rs));
    if (pos < n)
        t.readInBlock(b, t.slotOffset(pos),
                      std::span<std::uint8_t>(moved).subspan(static_cast<std::size_t>(rs)), joined);
    // The block's new size, then the records from the new one on. The order is not what keeps
    // the table whole: the post's journal is (Poster.cpp, headerCounters).
    p.patchData(b, 4, n * rs);
    p.writes.data.push_back({t.db.get(), t.recordOffset(b, pos), std::move(moved)});
    t.chain.setCount(b, n + 1);
    at.entry->count += 1;
    if (pos == 0) at.entry->key = keyOf(t, rec.data());
    return RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(pos)};
}

// The leaf entry of a new block nb of `records` records, right after the entry of the block at.
void addLeafEntry(Poster& p, const KeyPlace& at, IndexKey key, int nb, int records) {
    IndexNode& leaf = *at.path.back().first;
    leaf.entries.insert(
        leaf.entries.begin() + static_cast<std::ptrdiff_t>(at.path.back().second + 1),
        IndexEntry{std::move(key), static_cast<std::uint16_t>(nb),
                   static_cast<std::uint32_t>(records)});
    ++p.newEntries;
}

// A key past the last of a full last block (keys in order): the new record starts a block of its
// own after it. The full block keeps its records; its link changes, and the rest of it past the
// records reads as zeros, as a block written whole would.
RecordId startBlockAtEnd(TableImpl& t, Poster& p, const KeyPlace& at,
                         const std::vector<std::uint8_t>& rec, PostNote& note) {
    const auto rs = static_cast<std::size_t>(t.info.recordSize);
    const int b = at.block, n = at.count;
    const int nb = p.allocData();
    p.patchData(b, 0, nb);
    const std::size_t used = kBlockHeader + static_cast<std::size_t>(n) * rs;
    if (const auto size = static_cast<std::size_t>(t.info.blockSize); used < size)
        p.writes.data.push_back({t.db.get(), t.blockOffset(b) + used, p.writes.zeros(size - used)});
    p.writeDataBlock(nb, 0, b, rec.data(), 1);
    t.chain.linkAfter(b, nb, 1);

    addLeafEntry(p, at, keyOf(t, rec.data()), nb, 1);
    note.movedTo = nb;
    return RecordId{static_cast<std::uint16_t>(nb), 0};
}

// A full block, read whole: its records and the new one are shared with a new block linked after
// it, which gets a leaf entry of its own (at the end of the chain a key past the last starts the
// new block alone). The records that move to the new block go in the note.
RecordId splitBlock(TableImpl& t, Poster& p, const KeyPlace& at,
                    const std::vector<std::uint8_t>& rec, PostNote& note,
                    const PendingWrites* joined) {
    checkDataRoom(t);
    const auto rs = static_cast<std::size_t>(t.info.recordSize);
    const int b = at.block, n = at.count, pos = at.slot;
    if (pos == n && t.chain.next(b) == 0) return startBlockAtEnd(t, p, at, rec, note);
    const std::vector<std::uint8_t> block = t.readBlock(b, joined);
    const std::uint8_t* recs = block.data() + kBlockHeader;
    const auto upos = static_cast<std::size_t>(pos);
    std::vector<std::uint8_t> merged(static_cast<std::size_t>(n + 1) * rs);
    std::memcpy(merged.data(), recs, upos * rs);
    std::memcpy(merged.data() + upos * rs, rec.data(), rs);
    std::memcpy(merged.data() + (upos + 1) * rs, recs + upos * rs,
                static_cast<std::size_t>(n - pos) * rs);
    const int nb = p.allocData();
    const int after = t.chain.next(b);
    const int left = after == 0 && pos == n ? n : (n + 2) / 2;
    const int right = n + 1 - left;
    const std::uint8_t* rightRecs = merged.data() + static_cast<std::size_t>(left) * rs;
    p.writeDataBlock(b, nb, t.chain.prev(b), merged.data(), left);
    p.writeDataBlock(nb, after, b, rightRecs, right);
    if (after != 0) p.patchData(after, 2, nb);
    t.chain.linkAfter(b, nb, right);
    t.chain.setCount(b, left);

    at.entry->count = static_cast<std::uint32_t>(left);
    at.entry->key = keyOf(t, merged.data());
    addLeafEntry(p, at, keyOf(t, rightRecs), nb, right);

    note.movedTo = nb;
    for (int k = left; k <= n; ++k)
        if (k != pos)
            note.moved.emplace_back(merged.data() + static_cast<std::size_t>(k) * rs,
                                    merged.data() + static_cast<std::size_t>(k + 1) * rs);
    return pos < left
               ? RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(pos)}
               : RecordId{static_cast<std::uint16_t>(nb), static_cast<std::uint16_t>(pos - left)};
}

}  // namespace

RecordId TableImpl::insertKeyed(std::vector<std::uint8_t> input, PendingWrites* joined) {
    std::uint32_t autoInc = info.autoIncrement;
    assignAutoInc(input, autoInc);  // before the key check: a '+' key field gets its value first
    checkIndexRoom(*this);
    PostNote note;
    note.newRec = std::move(input);
    const std::vector<std::uint8_t>& rec = note.newRec;

    Poster p(*this);
    RecordId id;
    if (chain.first() == 0) {
        id = startChain(*this, p, rec);
    } else {
        const KeyPlace at = placeKey(*this, rec.data(), joined);
        id = !chain.full(at.block) ? insertInBlock(*this, p, at, rec, joined)
                                   : splitBlock(*this, p, at, rec, note, joined);
        p.newEntries += fixUp(at.path, p, 1);
        pxEntries += p.newEntries;
    }
    p.flushIndexBlocks();
    headerCounters(*this, p.writes, autoInc);
    note.block = id.block;
    note.id = id;
    if (joined != nullptr)
        joinPost(p.writes, *joined);
    else
        commitPost(*this, p.writes, note);
    return id;
}

bool TableImpl::update(RecordId id, const Record& record,
                       const std::vector<std::uint8_t>* expected) {
    checkWritable(msg::ActionChangeRecord);
    if (record.bytes().size() != static_cast<std::size_t>(info.recordSize) ||
        record.layout_.get() != layout.get())
        throw EngineError(name + ": the record was not made for this table");
    if (id.slot >= chain.count(id.block)) {
        if (expected != nullptr) return false;
        throw EngineError(base::format(msg::NoRecordAt,
                                       {{"file", name}, {"block", id.block}, {"slot", id.slot}}));
    }
    PostNote note;
    note.isUpdate = true;
    note.oldRec.resize(static_cast<std::size_t>(info.recordSize));
    readInBlock(id.block, slotOffset(id.slot), note.oldRec);
    if (expected != nullptr && note.oldRec != *expected) return false;
    const std::uint8_t* at = note.oldRec.data();
    const std::vector<std::uint8_t>& rec = record.bytes();
    if (info.keyed && std::memcmp(at, rec.data(), static_cast<std::size_t>(info.keySize)) != 0)
        throw EngineError(
            base::format(msg::KeyCannotChangeInUpdate,
                         {{"file", name}, {"key", keyText(at)}, {"new_key", keyText(rec.data())}}));
    std::uint32_t autoInc = info.autoIncrement;
    note.newRec = rec;
    assignAutoInc(note.newRec, autoInc);
    checkSecondaries(note.newRec, at);
    note.block = id.block;
    note.id = id;
    Poster p(*this);  // the table's kept pending writes: no buffer of this post comes anew
    p.writes.data.push_back({db.get(), recordOffset(id.block, id.slot),
                             p.writes.copyOf(note.newRec.data(), note.newRec.size())});
    headerCounters(*this, p.writes, autoInc);
    commitPost(*this, p.writes, note);
    return true;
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
    if (!roomForDataBlock(*this) || !roomForIndexInsert(*this))
        throw EngineError(base::format(msg::SecondaryIndexFull, {{"file", name}}));
}

void TableImpl::patchRecord(RecordId id, int offset, const std::uint8_t* two,
                            PendingWrites& joined) {
    PendingWrites pw;
    pw.data.push_back({db.get(),
                       recordOffset(id.block, id.slot) + static_cast<std::uint64_t>(offset),
                       std::vector<std::uint8_t>(two, two + 2)});
    joinPost(pw, joined);
}

void TableImpl::eraseKey(const std::uint8_t* key, PendingWrites& joined) {
    const int ks = info.keySize, rs = info.recordSize;
    auto internal = [&](const base::MessageText& what) {
        markFailed();
        return EngineError(
            base::format(msg::InternalError, {{"file", name}, {"reason", base::format(what)}}));
    };
    if (pxLevels == 0 || chain.records() < 2) throw internal(msg::NoRecordToRemove);
    IndexPath path;
    descend(nodes, pxRoot, keys, key, ks, Bound::AtOrBelow, &path);
    IndexNode* leaf = path.back().first;
    std::size_t li = path.back().second;
    int b = leaf->entries[li].child;
    int n = chain.count(b);
    std::vector<std::uint8_t> block = readBlock(b, &joined);
    std::uint8_t* recs = block.data() + kBlockHeader;
    const auto [pos, there] = lowerSlot(b, n, 0, key, ks, &joined);
    if (!there) throw internal(msg::IndexRecordToRemoveMissing);
    Poster p(*this);
    if (n > 1) {
        std::memmove(recs + static_cast<std::size_t>(pos) * static_cast<std::size_t>(rs),
                     recs + static_cast<std::size_t>(pos + 1) * static_cast<std::size_t>(rs),
                     static_cast<std::size_t>(n - pos - 1) * static_cast<std::size_t>(rs));
        p.writeDataBlock(b, chain.next(b), chain.prev(b), recs, n - 1);
        chain.setCount(b, n - 1);
        leaf->entries[li].count -= 1;
        if (pos == 0)
            leaf->entries[li].key.assign(reinterpret_cast<const char*>(recs),
                                         static_cast<std::size_t>(ks));
        p.newEntries += fixUp(path, p, -1);
    } else {
        // The block empties: out of the chain, onto the head of the free list.
        const int pv = chain.prev(b), nx = chain.next(b);
        chain.unlink(b);
        if (pv != 0) p.patchData(pv, 0, nx);
        if (nx != 0) p.patchData(nx, 2, pv);
        std::vector<std::uint8_t> head(kBlockHeader, 0);
        put16(head.data(), static_cast<std::uint32_t>(chain.free(b)));
        put16(head.data() + 2, static_cast<std::uint32_t>(pv));
        put16(head.data() + 4, static_cast<std::uint32_t>(-rs) & 0xFFFF);
        p.writes.data.push_back({db.get(), blockOffset(b), std::move(head)});
        leaf->entries.erase(leaf->entries.begin() + static_cast<std::ptrdiff_t>(li));
        pxEntries -= 1;
        // Upwards: an emptied index block leaves the tree; the entries above follow.
        pxEntries -= fixUpAfterRemoval(path, p);
        if (nodes[static_cast<std::size_t>(pxRoot)]->entries.empty())
            throw internal(msg::IndexWouldBeEmpty);
        if (pv == 0) {
            // The first block of a chain keeps its place: it comes back off the head of the
            // free list, the next block's records move into it, and that block goes to the free
            // list instead.
            std::vector<std::uint8_t> moved = readBlock(nx, &joined);
            const int after = chain.next(nx);
            p.writeDataBlock(b, after, 0, moved.data() + kBlockHeader, chain.count(nx));
            if (after != 0) p.patchData(after, 2, b);
            [[maybe_unused]] const int back = chain.allocate();
            assert(back == b);
            chain.replace(nx, b);
            std::vector<std::uint8_t> freed(kBlockHeader, 0);
            put16(freed.data(), static_cast<std::uint32_t>(chain.free(nx)));
            put16(freed.data() + 4, static_cast<std::uint32_t>(-rs) & 0xFFFF);
            p.writes.data.push_back({db.get(), blockOffset(nx), std::move(freed)});
            const auto [to, at] =
                descend(nodes, pxRoot, keys, moved.data() + kBlockHeader, ks, Bound::AtOrBelow);
            IndexEntry& e = to->entries[at];
            if (e.child != nx) throw internal(msg::SecondBlockEntryMisplaced);
            e.child = static_cast<std::uint16_t>(b);
            p.touchIndex(to->block, Poster::kWhole);
        }
    }
    p.flushIndexBlocks();
    headerCounters(*this, p.writes, info.autoIncrement);
    joinPost(p.writes, joined);
}

}  // namespace pdx
