// The tree of a primary index (a table's .PX, a secondary index's .Y) as it is held in memory:
// the entries of its blocks, and the walks and changes that posts and finds share. Reading the
// blocks is TableImpl::loadIndex's, holding them against the data chain IndexWalk's, writing them
// the post's (Poster.h), through IndexBlocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paradox/KeyComparer.h"

namespace pdx {

// An index entry's key: every key of one index is the index's size. Keys up to kInline bytes
// (a 20-character code and a 2-character state) are held in the entry itself, longer ones on
// the heap. There is a leaf entry per data block, so at a million records the keys are most of
// what the trees hold in memory; a std::string would add 8 bytes and, past 15 bytes, an
// allocation to each.
class IndexKey {
  public:
    static constexpr std::size_t kInline = 22;

    IndexKey() noexcept = default;
    IndexKey(const void* bytes, std::size_t size) { assign(bytes, size); }
    IndexKey(const IndexKey& other) { assign(other.data(), other.size_); }
    IndexKey(IndexKey&& other) noexcept { take(other); }
    IndexKey& operator=(const IndexKey& other) {
        if (this != &other) assign(other.data(), other.size_);
        return *this;
    }
    IndexKey& operator=(IndexKey&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~IndexKey() { release(); }

    void assign(const void* bytes, std::size_t size) {
        if (size != size_) {
            release();
            size_ = static_cast<std::uint16_t>(size);
            if (onHeap()) setHeap(new char[size]);
        }
        std::memmove(bytes_(), bytes, size);
    }
    const char* data() const { return onHeap() ? heap() : storage_; }
    std::size_t size() const { return size_; }
    friend bool operator==(const IndexKey& a, const IndexKey& b) {
        return a.size_ == b.size_ && std::memcmp(a.data(), b.data(), a.size_) == 0;
    }

  private:
    bool onHeap() const { return size_ > kInline; }
    char* heap() const {
        char* p = nullptr;
        std::memcpy(&p, storage_, sizeof p);
        return p;
    }
    void setHeap(char* p) { std::memcpy(storage_, &p, sizeof p); }
    char* bytes_() { return onHeap() ? heap() : storage_; }
    void release() {
        if (onHeap()) delete[] heap();
        size_ = 0;
    }
    // Leaves `other` empty; this one is empty before.
    void take(IndexKey& other) {
        std::memcpy(storage_, other.storage_, sizeof storage_);
        size_ = other.size_;
        other.size_ = 0;
    }

    alignas(char*) char storage_[kInline] = {};  // the key, or where it is on the heap
    std::uint16_t size_ = 0;
};
static_assert(sizeof(IndexKey) == 24);

struct IndexEntry {
    IndexKey key;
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

namespace detail {

// The most records an index entry counts (its count is 15-bit).
constexpr int kMaxIndexCount = 32767;

// The nodes of a tree by block number (null where a block is not in the tree).
using IndexNodes = std::vector<std::unique_ptr<IndexNode>>;
// Root to leaf: the node and the entry taken at each level.
using IndexPath = std::vector<std::pair<IndexNode*, std::size_t>>;

// The entry a walk down takes in a node, comparing the first `size` bytes of each key (whole
// fields) with `key` by `keys`: the last entry whose key is not above it (AtOrBelow: where a whole
// key belongs) or the last below it (Below: where the first key starting with those bytes may be);
// the first entry when there is none.
enum class Bound { AtOrBelow, Below };
std::size_t entryFor(const IndexNode& node, const KeyComparer& keys, const std::uint8_t* key,
                     int size, Bound bound);

// Root to leaf, taking entryFor at each level: the last node reached and its entry ({null, 0}
// when the root is missing); path, when given, receives every level's. Stops at a leaf, an empty
// node, or a child that is not in nodes.
std::pair<IndexNode*, std::size_t> descend(const IndexNodes& nodes, int root,
                                           const KeyComparer& keys, const std::uint8_t* key,
                                           int size, Bound bound, IndexPath* path = nullptr);

// What changing the tree needs from the file that holds it.
class IndexBlocks {
  public:
    // touch()'s firstChanged for a block to be written whole, the bytes past its entries too: a
    // block new to the tree, or one that lost entries. Any other value is the first entry that
    // changed; the entries only changed from there or grew, and the bytes past them stay zeros.
    static constexpr std::size_t kWhole = SIZE_MAX;

    virtual ~IndexBlocks() = default;
    // Entries an index block holds.
    virtual std::size_t capacity() const = 0;
    // A new, empty node at `level` in a free block, linked into the file's chain after block
    // `after`, and held by the tree's nodes.
    virtual IndexNode& addNode(int after, int level) = 0;
    // The block is to be written from its entry firstChanged on (kWhole: all of it).
    virtual void touch(int block, std::size_t firstChanged) = 0;
    // The tree grew a level: root is its new root.
    virtual void grewRoot(const IndexNode& root) = 0;
    // The node left the tree: its block goes to the file's free blocks.
    virtual void removeNode(int block) = 0;
};

// Splits an overfull node (too many entries, or, below the root, more than 32,767 records: the
// node counts `records`) into as few balanced parts as keep every part within both limits.
// Returns the nodes, the original first; nothing when the node fits (most posts: no heap work).
std::vector<IndexNode*> split(IndexNode* node, bool isRoot, std::uint64_t records,
                              IndexBlocks& blocks);

// After the leaf at the bottom of `path` changed by `recordsAdded` records (1 for an insert, -1
// for a removal that keeps the leaf's entries): refreshes counts and keys upwards, splits what
// overflows, grows a new root when the root splits. Returns the entries it added. Each node's
// count comes from its parent's entry and the change, not from adding its entries up: a leaf
// index block holds thousands of them.
std::uint32_t fixUp(const IndexPath& path, IndexBlocks& blocks, int recordsAdded);

// After an entry left the leaf at the bottom of `path`: a node left empty leaves the tree, the
// entries above follow (counts and keys). Returns the entries it removed.
std::uint32_t fixUpAfterRemoval(const IndexPath& path, IndexBlocks& blocks);

}  // namespace detail
}  // namespace pdx
