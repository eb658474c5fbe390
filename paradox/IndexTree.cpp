// The index tree in memory: the walk down, the split of an overfull node, the fix-ups above a
// changed leaf.
#include "paradox/IndexTree.h"

#include <algorithm>
#include <cstring>

namespace pdx::detail {

namespace {

const std::uint8_t* bytesOf(const IndexEntry& e) {
    return reinterpret_cast<const std::uint8_t*>(e.key.data());
}

}  // namespace

std::size_t entryFor(const IndexNode& node, const KeyComparer& keys, const std::uint8_t* key,
                     int size, Bound bound) {
    const auto& es = node.entries;
    auto it = bound == Bound::AtOrBelow
                  ? std::upper_bound(es.begin(), es.end(), key,
                                     [&](const std::uint8_t* k, const IndexEntry& e) {
                                         return keys.compare(k, bytesOf(e), size) < 0;
                                     })
                  : std::lower_bound(es.begin(), es.end(), key,
                                     [&](const IndexEntry& e, const std::uint8_t* k) {
                                         return keys.compare(bytesOf(e), k, size) < 0;
                                     });
    return it == es.begin() ? 0 : static_cast<std::size_t>(it - es.begin()) - 1;
}

std::pair<IndexNode*, std::size_t> descend(const IndexNodes& nodes, int root,
                                           const KeyComparer& keys, const std::uint8_t* key,
                                           int size, Bound bound, IndexPath* path) {
    IndexNode* node = nodes[static_cast<std::size_t>(root)].get();
    std::pair<IndexNode*, std::size_t> at{nullptr, 0};
    while (node != nullptr) {
        at = {node, entryFor(*node, keys, key, size, bound)};
        if (path != nullptr) path->push_back(at);
        const auto& es = node->entries;
        if (node->level == 1 || es.empty()) break;
        std::uint16_t child = es[at.second].child;
        node = child < nodes.size() ? nodes[child].get() : nullptr;
    }
    return at;
}

std::vector<IndexNode*> split(IndexNode* node, bool isRoot, std::uint64_t records,
                              IndexBlocks& blocks) {
    const std::size_t capacity = blocks.capacity();
    auto fits = [&](std::size_t from, std::size_t to) {
        if (to - from > capacity) return false;
        std::uint64_t s = 0;
        for (std::size_t i = from; i < to; ++i) s += node->entries[i].count;
        return s <= static_cast<std::uint64_t>(kMaxIndexCount);
    };
    std::size_t n = node->entries.size();
    bool needed = n > capacity || (!isRoot && records > static_cast<std::uint64_t>(kMaxIndexCount));
    if (!needed) return {};
    std::size_t parts = 2;
    std::vector<std::size_t> cuts;
    for (;; ++parts) {
        cuts.clear();
        for (std::size_t k = 0; k <= parts; ++k) cuts.push_back(n * k / parts);
        bool ok = true;
        for (std::size_t k = 0; k < parts && ok; ++k) ok = fits(cuts[k], cuts[k + 1]);
        if (ok || parts >= n) break;
    }
    std::vector<IndexNode*> out{node};
    std::vector<IndexEntry> all = std::move(node->entries);
    node->entries.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cuts[1]));
    int after = node->block;
    for (std::size_t k = 1; k < parts; ++k) {
        IndexNode& fresh = blocks.addNode(after, node->level);
        fresh.entries.assign(all.begin() + static_cast<std::ptrdiff_t>(cuts[k]),
                             all.begin() + static_cast<std::ptrdiff_t>(cuts[k + 1]));
        after = fresh.block;
        out.push_back(&fresh);
    }
    blocks.touch(node->block, IndexBlocks::kWhole);
    return out;
}

std::uint32_t fixUp(const IndexPath& path, IndexBlocks& blocks, int recordsAdded) {
    std::uint32_t added = 0;
    for (std::size_t d = path.size(); d-- > 0;) {
        IndexNode* node = path[d].first;
        blocks.touch(node->block, path[d].second);  // what changes is there or after it
        // What the node counts now: its parent's entry counted it before the change.
        const std::uint64_t records =
            d == 0 ? 0
                   : static_cast<std::uint64_t>(
                         static_cast<std::int64_t>(
                             path[d - 1].first->entries[path[d - 1].second].count) +
                         recordsAdded);
        const std::vector<IndexNode*> parts = split(node, d == 0, records, blocks);
        if (d > 0) {
            IndexNode* parent = path[d - 1].first;
            std::size_t at = path[d - 1].second;
            parent->entries[at].count =
                parts.empty() ? static_cast<std::uint32_t>(records) : parts[0]->sum();
            parent->entries[at].key = node->entries.front().key;
            for (std::size_t k = 1; k < parts.size(); ++k) {
                IndexEntry e{parts[k]->entries.front().key, parts[k]->block, parts[k]->sum()};
                parent->entries.insert(
                    parent->entries.begin() + static_cast<std::ptrdiff_t>(at + k), std::move(e));
                ++added;
            }
        } else if (parts.size() > 1) {
            IndexNode& root = blocks.addNode(node->block, node->level + 1);
            for (IndexNode* p : parts) {
                root.entries.push_back(IndexEntry{p->entries.front().key, p->block, p->sum()});
                ++added;
            }
            blocks.grewRoot(root);
            // A new root can itself be too wide only if the old root was split into more parts
            // than a block holds; split() never makes that many.
        }
    }
    return added;
}

std::uint32_t fixUpAfterRemoval(const IndexPath& path, IndexBlocks& blocks) {
    std::uint32_t removed = 0;
    for (std::size_t d = path.size(); d-- > 0;) {
        IndexNode* node = path[d].first;
        blocks.touch(node->block, IndexBlocks::kWhole);
        if (d == 0) break;
        IndexNode* parent = path[d - 1].first;
        std::size_t at = path[d - 1].second;
        if (node->entries.empty()) {
            blocks.removeNode(node->block);
            parent->entries.erase(parent->entries.begin() + static_cast<std::ptrdiff_t>(at));
            ++removed;
        } else {
            parent->entries[at].count = node->sum();
            parent->entries[at].key = node->entries.front().key;
        }
    }
    return removed;
}

}  // namespace pdx::detail
