// The chains of blocks in use and the free lists, as posts change them; in debug builds, the
// invariants they keep, checked after every change.
#include "paradox/BlockChain.h"

#include <cassert>

namespace pdx::detail {

void BlockChain::reset(int fileBlocks, int first, int last, int used) {
    next_.assign(index(fileBlocks) + 1, 0);
    prev_.assign(index(fileBlocks) + 1, 0);
    free_.clear();
    first_ = first;
    last_ = last;
    used_ = used;
    fileBlocks_ = fileBlocks;
}

int BlockChain::allocate() {
    int b;
    if (!free_.empty()) {
        b = free_.front();
        free_.erase(free_.begin());
    } else {
        assert(fileBlocks_ < kMaxBlocks);
        b = ++fileBlocks_;
        next_.resize(index(b) + 1, 0);
        prev_.resize(index(b) + 1, 0);
    }
#ifndef NDEBUG
    checkLinks();
#endif
    return b;
}

void BlockChain::linkAfter(int a, int b) {
    assert(b >= 1 && b <= fileBlocks_ && b != first_ && prev_[index(b)] == 0);
    const int after = a == 0 ? first_ : next_[index(a)];
    next_[index(b)] = static_cast<std::uint16_t>(after);
    prev_[index(b)] = static_cast<std::uint16_t>(a);
    if (a == 0)
        first_ = b;
    else
        next_[index(a)] = static_cast<std::uint16_t>(b);
    if (after == 0)
        last_ = b;
    else
        prev_[index(after)] = static_cast<std::uint16_t>(b);
    ++used_;
#ifndef NDEBUG
    checkLinks();
#endif
}

void BlockChain::unlink(int b) {
    assert(b >= 1 && b <= fileBlocks_ && (b == first_ || prev_[index(b)] != 0));
    const int before = prev_[index(b)], after = next_[index(b)];
    if (before == 0)
        first_ = after;
    else
        next_[index(before)] = static_cast<std::uint16_t>(after);
    if (after == 0)
        last_ = before;
    else
        prev_[index(after)] = static_cast<std::uint16_t>(before);
    next_[index(b)] = prev_[index(b)] = 0;
    --used_;
#ifndef NDEBUG
    checkLinks();
#endif
}

int BlockChain::free(int b) {
    const int head = firstFree();
    free_.insert(free_.begin(), static_cast<std::uint16_t>(b));
#ifndef NDEBUG
    checkLinks();
#endif
    return head;
}

#ifndef NDEBUG
void BlockChain::checkLinks() const {
    assert(next_.size() == index(fileBlocks_) + 1 && prev_.size() == next_.size());
    // 2: from the first block to the last, each block in range, once, after the block its
    // "previous" names; as long as the count of blocks in use says.
    std::vector<char> seen(next_.size(), 0);
    int length = 0, previous = 0;
    for (int b = first_; b != 0; b = next_[index(b)]) {
        assert(b >= 1 && b <= fileBlocks_);
        assert(seen[index(b)] == 0);
        seen[index(b)] = 1;
        assert(prev_[index(b)] == previous);
        previous = b;
        ++length;
    }
    assert(previous == last_);
    assert(length == used_);
    // 3: free blocks in range, none twice, none chained; no more blocks than the file holds.
    for (const int f : free_) {
        assert(f >= 1 && f <= fileBlocks_);
        assert(seen[index(f)] == 0);
        seen[index(f)] = 2;
    }
    assert(used_ + static_cast<int>(free_.size()) <= fileBlocks_);
}
#endif

void DataChain::reset(int fileBlocks, int first, int last, int used, std::uint32_t records,
                      int capacity) {
    BlockChain::reset(fileBlocks, first, last, used);
    count_.assign(index(fileBlocks) + 1, 0);
    records_ = records;
    capacity_ = capacity;
}

void DataChain::linkAfter(int a, int b, int records) {
    BlockChain::linkAfter(a, b);
    count_[index(b)] = records;
    records_ += static_cast<std::uint32_t>(records);
#ifndef NDEBUG
    checkCounts();
#endif
}

void DataChain::unlink(int b) {
    records_ -= static_cast<std::uint32_t>(count_[index(b)]);
    count_[index(b)] = 0;
    BlockChain::unlink(b);
#ifndef NDEBUG
    checkCounts();
#endif
}

void DataChain::setCount(int b, int records) {
    records_ = records_ - static_cast<std::uint32_t>(count_[index(b)]) +
               static_cast<std::uint32_t>(records);
    count_[index(b)] = records;
#ifndef NDEBUG
    checkCounts();
#endif
}

void DataChain::replace(int b, int fresh) {
    linkAfter(prev(b), fresh, count_[index(b)]);
    unlink(b);
}

#ifndef NDEBUG
void DataChain::checkCounts() const {
    checkLinks();
    assert(count_.size() == index(fileBlocks()) + 1);
    // 4: every chained block holds 1..capacity records, the rest none; the sum is the table's.
    std::uint64_t chained = 0, all = 0;
    for (int b = first(); b != 0; b = next(b)) {
        assert(count_[index(b)] >= 1 && count_[index(b)] <= capacity_);
        chained += static_cast<std::uint64_t>(count_[index(b)]);
    }
    for (const int n : count_) all += static_cast<std::uint64_t>(n);
    assert(chained == records_ && all == records_);
}
#endif

}  // namespace pdx::detail
