// A file's blocks as the engine keeps them in memory: the chain of blocks in use, linked both
// ways in order, and the free list, whose head is reused first. BlockChain is the .PX's (or
// .Ynn's) chain; DataChain the data chain of a table or index data file, which also counts the
// records in each block. Only these change links, counters and the free list; debug builds
// assert invariants 2 and 3 of Table.h (and 4 for DataChain) after every change. Loading (the
// reset/set/appendFree calls) asserts nothing: TableImpl.cpp checks the file as it reads it, and
// refuses writes to a file whose chain it does not trust.
// Internal to the engine (TableImpl.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "paradox/Format.h"

namespace pdx::detail {

class BlockChain {
  public:
    // Loading: the header's counters (every link 0, no free block), then each chained block's
    // links, then the free list from its head on.
    void reset(int fileBlocks, int first, int last, int used);
    void setLinks(int block, int next, int prev) {
        next_[index(block)] = static_cast<std::uint16_t>(next);
        prev_[index(block)] = static_cast<std::uint16_t>(prev);
    }
    void appendFree(int block) { free_.push_back(static_cast<std::uint16_t>(block)); }

    int first() const { return first_; }
    int last() const { return last_; }
    int used() const { return used_; }              // blocks in the chain
    int fileBlocks() const { return fileBlocks_; }  // blocks the file holds
    // The blocks before and after a chained block (0: none); 0 for a block outside the chain.
    int next(int block) const { return next_[index(block)]; }
    int prev(int block) const { return prev_[index(block)]; }
    int firstFree() const { return free_.empty() ? 0 : free_.front(); }
    // The free list, from its head on.
    std::span<const std::uint16_t> freeBlocks() const { return free_; }
    // How many blocks allocate() can still give: the free ones, then those the file may grow by.
    int room() const { return static_cast<int>(free_.size()) + (kMaxBlocks - fileBlocks_); }

    // A block for the chain: the head of the free list, else a new block at the file's end (room()
    // must be above 0). It is in neither the chain nor the free list until linked or freed.
    int allocate();
    // Links block b, outside the chain, right after chained block a (a = 0: b becomes the first).
    void linkAfter(int a, int b);
    // Takes chained block b out of the chain; its links read 0.
    void unlink(int b);
    // Puts block b, outside the chain, at the head of the free list. Answers the head before it,
    // which b's "next" names on disk.
    int free(int b);

  protected:
    static std::size_t index(int block) { return static_cast<std::size_t>(block); }
#ifndef NDEBUG
    void checkLinks() const;  // invariants 2 and 3
#endif

  private:
    std::vector<std::uint16_t> next_, prev_;  // by block number, 0 outside the chain
    std::vector<std::uint16_t> free_;         // the free list, from its head on
    int first_ = 0, last_ = 0, used_ = 0, fileBlocks_ = 0;
};

// The data chain: a BlockChain whose blocks each hold 1..capacity records, and their sum.
class DataChain : private BlockChain {
  public:
    using BlockChain::appendFree;
    using BlockChain::fileBlocks;
    using BlockChain::first;
    using BlockChain::firstFree;
    using BlockChain::free;
    using BlockChain::freeBlocks;
    using BlockChain::last;
    using BlockChain::next;
    using BlockChain::prev;
    using BlockChain::room;
    using BlockChain::used;

    // Loading: the header's counters and the records a block holds (see BlockChain).
    void reset(int fileBlocks, int first, int last, int used, std::uint32_t records, int capacity);
    void set(int block, int next, int prev, int records) {
        setLinks(block, next, prev);
        count_[index(block)] = records;
    }

    std::uint32_t records() const { return records_; }  // in the whole chain
    int capacity() const { return capacity_; }          // records a block holds at most
    // The records in block b; 0 for a block outside the chain, or past the file's end.
    int count(int b) const { return b >= 1 && b <= fileBlocks() ? count_[index(b)] : 0; }
    bool full(int b) const { return count(b) >= capacity_; }

    int allocate() {
        const int b = BlockChain::allocate();
        if (index(b) >= count_.size()) count_.resize(index(b) + 1, 0);
        return b;
    }
    // Links block b, holding `records` records, right after block a (a = 0: b becomes the first).
    void linkAfter(int a, int b, int records);
    // Takes block b and its records out of the chain.
    void unlink(int b);
    // Block b, chained, now holds `records` records.
    void setCount(int b, int records);
    // Chained block b hands its place and records to block fresh, outside the chain, and leaves
    // the chain.
    void replace(int b, int fresh);

  private:
#ifndef NDEBUG
    void checkCounts() const;  // invariants 2 to 4
#endif
    std::vector<int> count_;  // by block number, 0 outside the chain
    std::uint32_t records_ = 0;
    int capacity_ = 0;
};

}  // namespace pdx::detail
