// Reading a table or index data file and finding records in it: blocks as the current post
// leaves them, the place of a key in a block, and find() on any field (down the .PX, through a
// secondary index, through a field index kept in memory, or along the chain).
#include <cstring>

#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/IndexTree.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;

namespace {

// Along the chain from block `from`, whose records are in the order of the size bytes at `at`:
// the first record whose bytes equal want, searching each block rather than scanning it.
std::optional<RecordId> firstInOrder(const TableImpl& t, int from, int at, const std::uint8_t* want,
                                     int size) {
    std::optional<RecordId> found;
    t.forEachChainBlock(
        [&](int b, int n) {
            const auto [slot, equal] = t.lowerSlot(b, n, at, want, size, nullptr, false);
            if (slot == n) return true;  // every record of the block is below: the next one
            if (equal)
                found = RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(slot)};
            return false;
        },
        from);
    return found;
}

}  // namespace

std::vector<std::uint8_t> TableImpl::readBlock(int block, const PendingWrites* pending) const {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(info.blockSize), 0);
    readInBlock(block, 0, buf, pending);  // a short last block reads short: the rest stays 0
    return buf;
}

void TableImpl::readInBlock(int block, std::size_t offset, std::span<std::uint8_t> out,
                            const PendingWrites* pending) const {
    const std::uint64_t from = blockOffset(block) + offset, to = from + out.size();
    db->readAt(from, out);
    if (pending == nullptr) return;
    // What the current post has prepared for these bytes, on top of what the disk holds.
    for (const auto& piece : pending->data) {
        if (piece.file != db.get()) continue;
        std::uint64_t a = std::max(from, piece.offset);
        std::uint64_t b = std::min(to, piece.offset + piece.bytes.size());
        if (a < b)
            std::memcpy(out.data() + (a - from), piece.bytes.data() + (a - piece.offset),
                        static_cast<std::size_t>(b - a));
    }
}

TableImpl::SlotFound TableImpl::lowerSlot(int block, int n, int at, const std::uint8_t* want,
                                          int size, const PendingWrites* pending,
                                          bool lastFirst) const {
    std::uint8_t small[64];
    std::vector<std::uint8_t> large;
    std::span<std::uint8_t> probe(small, static_cast<std::size_t>(size));
    if (size > static_cast<int>(sizeof small)) {
        large.resize(static_cast<std::size_t>(size));
        probe = large;
    }
    const auto compare = [&](int slot) {
        readInBlock(block, slotOffset(slot) + static_cast<std::size_t>(at), probe, pending);
        return keys.compare(probe.data(), want, at, size);
    };
    // hi is always a slot not below want (n: none known), and hiEqual whether it equals want:
    // each slot is read once, and the answer needs no read of its own.
    int lo = 0, hi = n;
    bool hiEqual = false;
    if (lastFirst && n > 0) {
        const int last = compare(n - 1);
        if (last < 0) return {n, false};  // past the last: a copy in key order
        hi = n - 1;
        hiEqual = last == 0;
    }
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = compare(mid);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
            hiEqual = c == 0;
        }
    }
    return {hi, hiEqual};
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

std::optional<RecordId> TableImpl::findKey(const std::uint8_t* key,
                                           const PendingWrites* pending) const {
    if (!info.keyed || !pxLoaded || !indexMatches || pxLevels == 0) return std::nullopt;
    const int ks = info.keySize;
    const auto [leaf, at] = descend(nodes, pxRoot, keys, key, ks, Bound::AtOrBelow);
    if (leaf == nullptr || leaf->level != 1 || leaf->entries.empty()) return std::nullopt;
    int b = leaf->entries[at].child;
    int n = chain.count(b);
    const auto [slot, equal] = lowerSlot(b, n, 0, key, ks, pending, false);
    if (!equal) return std::nullopt;
    return RecordId{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(slot)};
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

    if (info.keyed && field == 0 && pxLoaded && indexMatches && pxLevels > 0) {
        // Down on the first key field: the last entry whose field is below the probe. The
        // records are in the order of that field: search each block, not scan it.
        const auto [leaf, at] = descend(nodes, pxRoot, keys, want, fs, Bound::Below);
        return firstInOrder(*this, leaf->entries[at].child, fo, want, fs);
    }
    if (!info.keyed || (pxLoaded && indexMatches)) {
        for (const auto& si : secondaries)
            if (si->servesFind(*this, field)) return findThrough(*si, want, fs);
        return findInMemory(field, want, fs);
    }
    return findByScan(field, want, fs);
}

std::optional<RecordId> TableImpl::findThrough(const SecondaryIndex& si, const std::uint8_t* want,
                                               int fs) const {
    // The index is ordered by the field, then by the key: its first match is the first
    // record in key order.
    const TableImpl& x = *si.x;
    if (x.pxLevels == 0) return std::nullopt;
    const auto [leaf, at] = descend(x.nodes, x.pxRoot, x.keys, want, fs, Bound::Below);
    const std::optional<RecordId> there = firstInOrder(x, leaf->entries[at].child, 0, want, fs);
    if (!there) return std::nullopt;
    std::vector<std::uint8_t> indexRecord(static_cast<std::size_t>(x.info.recordSize));
    x.readInBlock(there->block, x.slotOffset(there->slot), indexRecord);
    return findKey(indexRecord.data() + fs);
}

std::optional<RecordId> TableImpl::findInMemory(int field, const std::uint8_t* want, int fs) const {
    auto uf = static_cast<std::size_t>(field);
    if (fieldIndexes.size() < info.fields.size()) fieldIndexes.resize(info.fields.size());
    auto& fi = fieldIndexes[uf];
    if (!fi) {
        // Built once per open table, then kept current by every post.
        fi = std::make_unique<FieldIndex>();
        int fo = info.fieldOffsets[uf];
        forEachRecord([&](const std::uint8_t* r, RecordId id) {
            std::string value(reinterpret_cast<const char*>(r + fo), static_cast<std::size_t>(fs));
            if (info.keyed)
                fi->keys[value].insert(std::string(reinterpret_cast<const char*>(r),
                                                   static_cast<std::size_t>(info.keySize)));
            else
                fi->ids[value].push_back(id);
        });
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

}  // namespace pdx
