// A post in preparation and its end. Poster: the blocks a post into a table or an index data file
// takes and frees, and every byte it writes (data blocks, then index blocks), prepared before
// anything is written. headerCounters and commitPost: the headers that make the post visible,
// the secondary indexes that follow it, and the writes handed to the transaction's pages.
// Internal to the engine's post path (TablePost.cpp, Poster.cpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/Messages.h"
#include "paradox/IndexTree.h"
#include "paradox/TableImpl.h"

namespace pdx::detail {

// A post into a table or an index data file: the blocks it takes and frees, and every byte it
// writes (data blocks, then index blocks), prepared before anything is written.
struct Poster final : IndexBlocks {
    // A post prepares its writes in the table's kept PendingWrites (TableImpl::posting), first
    // emptied: what a post that threw half way left there never reaches the files.
    explicit Poster(TableImpl& into)
        : table(into), writes(into.posting), dirtyIndex(into.postingIndexBlocks) {
        writes.restart();
        dirtyIndex.clear();
    }

    TableImpl& table;       // the file posted into
    PendingWrites& writes;  // what the post writes: table.posting
    // Index blocks to write (IndexBlockWrite). A post touches a few: a list, written in block
    // order.
    static constexpr std::size_t kWhole = IndexBlocks::kWhole;
    static constexpr std::size_t kHeaderOnly = kWhole - 1;  // past any entry
    std::vector<IndexBlockWrite>& dirtyIndex;
    void touchIndex(int block, std::size_t firstChanged) {
        const bool whole = firstChanged == kWhole;
        const std::size_t from = whole ? 0 : firstChanged;
        for (IndexBlockWrite& d : dirtyIndex)
            if (d.block == block) {
                d.from = std::min(d.from, from);
                d.whole = d.whole || whole;
                return;
            }
        dirtyIndex.push_back({block, from, whole});
    }
    void untouchIndex(int block) {
        std::erase_if(dirtyIndex, [block](const IndexBlockWrite& d) { return d.block == block; });
    }
    std::uint32_t newEntries = 0;

    // The tree's changes (IndexTree.h) in the .PX.
    std::size_t capacity() const override { return static_cast<std::size_t>(table.pxCapacity); }
    IndexNode& addNode(int after, int level) override {
        int b = allocIndex();
        auto fresh = std::make_unique<IndexNode>();
        fresh->block = static_cast<std::uint16_t>(b);
        fresh->level = level;
        linkIndexAfter(after, b);
        IndexNode& node = *fresh;
        table.nodes[static_cast<std::size_t>(b)] = std::move(fresh);
        return node;
    }
    void touch(int block, std::size_t firstChanged) override { touchIndex(block, firstChanged); }
    void grewRoot(const IndexNode& root) override {
        table.pxRoot = root.block;
        ++table.pxLevels;
    }
    void removeNode(int block) override { freeIndex(block); }

    // A block for the data chain or the .PX's (BlockChain::allocate), linked by the caller.
    int allocData() { return table.chain.allocate(); }
    int allocIndex() {
        const int b = table.pxChain.allocate();
        if (static_cast<std::size_t>(b) >= table.nodes.size())
            table.nodes.resize(static_cast<std::size_t>(b) + 1);
        return b;
    }
    // Takes index block b out of the chain and the tree, onto the head of the free list.
    void freeIndex(int b) {
        const int before = table.pxChain.prev(b), after = table.pxChain.next(b);
        table.pxChain.unlink(b);
        if (before != 0) touchIndex(before, kHeaderOnly);
        if (after != 0) touchIndex(after, kHeaderOnly);
        std::vector<std::uint8_t> head = writes.zeros(kBlockHeader);
        put16(head.data(), static_cast<std::uint32_t>(table.pxChain.free(b)));
        put16(head.data() + 4, static_cast<std::uint32_t>(-(table.info.keySize + 6)) & 0xFFFF);
        writes.index.push_back({table.px.get(), table.pxBlockOffset(b), std::move(head)});
        table.nodes[static_cast<std::size_t>(b)].reset();
        untouchIndex(b);
    }
    // Links index block b right after index block a in the .PX chain (a = 0: b is the first).
    void linkIndexAfter(int a, int b) {
        const int after = a == 0 ? table.pxChain.first() : table.pxChain.next(a);
        table.pxChain.linkAfter(a, b);
        if (after != 0) touchIndex(after, kHeaderOnly);
        if (a != 0) touchIndex(a, kHeaderOnly);
        touchIndex(b, kWhole);
    }

    // Writes data block `block` with n records and its links. A block past the file's end is
    // zeros already (pages past what the file holds, or what this transaction wrote and undid),
    // so its head and records are all there is to write; any other is written whole, the bytes
    // past its records zeros.
    void writeDataBlock(int block, int next, int prev, const std::uint8_t* recs, int n) {
        const std::size_t used = kBlockHeader + static_cast<std::size_t>(n) *
                                                    static_cast<std::size_t>(table.info.recordSize);
        const std::uint64_t at = table.blockOffset(block);
        std::vector<std::uint8_t> b = writes.zeros(
            at >= table.db->size() ? used : static_cast<std::size_t>(table.info.blockSize));
        put16(b.data(), static_cast<std::uint32_t>(next));
        put16(b.data() + 2, static_cast<std::uint32_t>(prev));
        put16(b.data() + 4, static_cast<std::uint32_t>((n - 1) * table.info.recordSize) & 0xFFFF);
        std::memcpy(b.data() + kBlockHeader, recs, used - kBlockHeader);
        writes.data.push_back({table.db.get(), at, std::move(b)});
    }
    void patchData(int block, int fieldOffset, int value) {
        std::vector<std::uint8_t> two = writes.zeros(2);
        put16(two.data(), static_cast<std::uint32_t>(value));
        writes.data.push_back({table.db.get(),
                               table.blockOffset(block) + static_cast<std::uint64_t>(fieldOffset),
                               std::move(two)});
    }

    void indexHead(const IndexNode& n, std::uint8_t* out) const {
        const int es = table.info.keySize + 6;
        put16(out, static_cast<std::uint32_t>(table.pxChain.next(n.block)));
        put16(out + 2, static_cast<std::uint32_t>(table.pxChain.prev(n.block)));
        put16(out + 4,
              static_cast<std::uint32_t>((static_cast<int>(n.entries.size()) - 1) * es) & 0xFFFF);
    }
    void indexEntry(const IndexEntry& e, std::uint8_t* out) const {
        std::memcpy(out, e.key.data(), e.key.size());
        putIdx16(out + table.info.keySize, e.child);
        putIdx16(out + table.info.keySize + 2, e.count);
        putIdx16(out + table.info.keySize + 4, 0);
    }
    std::vector<std::uint8_t> indexBlock(const IndexNode& n) {
        const std::size_t es = static_cast<std::size_t>(table.info.keySize + 6);
        std::vector<std::uint8_t> b = writes.zeros(static_cast<std::size_t>(table.pxBlockSize));
        indexHead(n, b.data());
        for (std::size_t i = 0; i < n.entries.size(); ++i)
            indexEntry(n.entries[i], b.data() + kBlockHeader + i * es);
        return b;
    }

    void flushIndexBlocks() {
        std::sort(
            dirtyIndex.begin(), dirtyIndex.end(),
            [](const IndexBlockWrite& a, const IndexBlockWrite& b) { return a.block < b.block; });
        for (const auto& [b, from, whole] : dirtyIndex) {
            const IndexNode* n = table.nodes[static_cast<std::size_t>(b)].get();
            if (n == nullptr) {  // cannot happen on a table load() accepted for writing
                table.markFailed();
                throw EngineError(base::format(
                    msg::InternalError,
                    {{"file", table.name},
                     {"reason", base::format(msg::IndexBlockNotInTree, {{"block", b}})}}));
            }
            if (whole) {
                writes.index.push_back({table.px.get(), table.pxBlockOffset(b), indexBlock(*n)});
                continue;
            }
            // The entries only changed from `from` on, or grew: the block's head, then those.
            std::vector<std::uint8_t> head = writes.zeros(kBlockHeader);
            indexHead(*n, head.data());
            writes.index.push_back({table.px.get(), table.pxBlockOffset(b), std::move(head)});
            if (from >= n->entries.size()) continue;
            const std::size_t es = static_cast<std::size_t>(table.info.keySize + 6);
            std::vector<std::uint8_t> tail = writes.zeros((n->entries.size() - from) * es);
            for (std::size_t i = from; i < n->entries.size(); ++i)
                indexEntry(n->entries[i], tail.data() + (i - from) * es);
            writes.index.push_back({table.px.get(),
                                    table.pxBlockOffset(b) + kBlockHeader + from * es,
                                    std::move(tail)});
        }
    }
};

// What a table's post did, for its secondary indexes and its field indexes.
struct PostNote {
    std::vector<std::uint8_t> newRec, oldRec;  // oldRec: an update's record before
    int block = 0;                             // where newRec lies
    RecordId id;                               // of newRec
    bool isUpdate = false;
    std::vector<std::vector<std::uint8_t>> moved;  // records moved to block movedTo
    int movedTo = 0;
};

// The counters of the .PX and the .DB header after a post.
void headerCounters(TableImpl& t, PendingWrites& w, std::uint32_t autoInc);
// Writes a table's prepared post, with what its secondary indexes add, and has the table's
// field indexes follow it.
void commitPost(TableImpl& t, PendingWrites& w, const PostNote& note);
// An index file's post: its writes go with its table's (joined), in their lists' order.
void joinPost(PendingWrites& w, PendingWrites& joined);

}  // namespace pdx::detail
