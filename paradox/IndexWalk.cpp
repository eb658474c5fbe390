// The walk of an index tree against its data chain and its header (invariants 6 and 7), shared
// by the open and the checker.
#include "paradox/IndexWalk.h"

#include <cstring>
#include <vector>

#include "base/Messages.h"
#include "paradox/TableImpl.h"

namespace pdx::detail {

namespace {

// The chains as the walk reads them: the only place it touches them.
//
// The index file's own chain, in its order: visit(block).
template <class Visit>
void forEachIndexChainBlock(const TableImpl& t, Visit&& visit) {
    int length = 0;  // the open refused a loop; the bound keeps a walk of a changed state finite
    for (int b = t.pxChain.first(); b != 0 && length <= 65535; b = t.pxChain.next(b)) {
        visit(b);
        ++length;
    }
}

// The data chain, a block at a time, as the walk pairs it with the leaf entries.
class ChainCursor {
  public:
    explicit ChainCursor(const TableImpl& t) : t_(t), block_(t.chain.first()) {}
    int block() const { return block_; }  // 0 past its end
    int records() const { return t_.chain.count(block_); }
    void advance() { block_ = t_.chain.next(block_); }

  private:
    const TableImpl& t_;
    int block_;
};

// The walk, stopping where the findings say.
class Walk {
  public:
    Walk(const TableImpl& t, IndexFindings& findings) : t_(t), findings_(findings) {}

    void run() {
        if (!counters()) return;
        if (t_.pxLevels == 0)
            emptyTree();
        else
            tree();
    }

  private:
    // False once the findings want no more.
    bool report(int invariant, IndexFault fault, std::string problem) {
        if (!going_) return false;
        going_ = findings_.found(IndexFinding{invariant, fault, std::move(problem)});
        return going_;
    }

    // Invariant 7, the index's own bookkeeping: its chain against its header and its tree, the
    // entries its header counts, its block counters (2 and 3).
    bool counters() {
        int length = 0, last = 0;
        std::vector<char> place(t_.nodes.size(), 0);  // 1: in the tree, 2: in the tree and chain
        std::uint32_t entries = 0;
        for (std::size_t b = 0; b < t_.nodes.size(); ++b)
            if (t_.nodes[b] != nullptr) {
                place[b] = 1;
                entries += static_cast<std::uint32_t>(t_.nodes[b]->entries.size());
            }
        std::vector<int> chainedOnly;
        forEachIndexChainBlock(t_, [&](int b) {
            ++length;
            last = b;
            if (static_cast<std::size_t>(b) < place.size() && place[static_cast<std::size_t>(b)])
                place[static_cast<std::size_t>(b)] = 2;
            else
                chainedOnly.push_back(b);
        });
        if (length != t_.pxChain.used() &&
            !report(7, IndexFault::Counters,
                    base::format(msg::IndexChainLengthDiffers,
                                 {{"length", length}, {"count", t_.pxChain.used()}})))
            return false;
        if (last != t_.pxChain.last() &&
            !report(7, IndexFault::Counters,
                    base::format(msg::IndexChainEndDiffers,
                                 {{"block", last}, {"last", t_.pxChain.last()}})))
            return false;
        if (t_.pxLevels == 0) {
            // An empty tree: no block of the chain is in it (emptyTree() says so once).
            if (t_.pxEntries != 0 &&
                !report(7, IndexFault::Noted,
                        base::format(msg::EmptyIndexCountsEntries, {{"count", t_.pxEntries}})))
                return false;
        } else {
            for (int b : chainedOnly)
                if (!report(7, IndexFault::Counters,
                            base::format(msg::IndexBlockInChainNotTree, {{"block", b}})))
                    return false;
            for (std::size_t b = 1; b < place.size(); ++b)
                if (place[b] == 1 &&
                    !report(7, IndexFault::Counters,
                            base::format(msg::IndexBlockInTreeNotChain, {{"block", b}})))
                    return false;
            if (entries != t_.pxEntries &&
                !report(7, IndexFault::Counters,
                        base::format(msg::IndexHeaderCountsOtherEntries,
                                     {{"count", t_.pxEntries}, {"holds", entries}})))
                return false;
        }
        if (t_.pxChain.used() + static_cast<int>(t_.pxChain.freeBlocks().size()) >
                t_.pxChain.fileBlocks() &&
            !report(7, IndexFault::Noted, base::format(msg::IndexBlocksExceedFile)))
            return false;
        if (le16(t_.pxHeader.data() + off::maxBlocks) != t_.pxChain.fileBlocks() &&
            !report(7, IndexFault::Noted, base::format(msg::IndexHeaderBlockCountsDiffer)))
            return false;
        return true;
    }

    // No tree: the table must be empty, and so the index's chain.
    void emptyTree() {
        if (t_.chain.first() != 0 &&
            !report(6, IndexFault::Mismatch, base::format(msg::IndexEmptyTableNot)))
            return;
        if (t_.pxChain.used() != 0 || t_.pxChain.first() != 0)
            report(7, IndexFault::Mismatch, base::format(msg::EmptyIndexHasBlocks));
    }

    // The tree in key order, depth first: every upper entry against its child (7), every leaf
    // entry against the data block the chain has there (6). After a leaf entry for another
    // block the leaves are no longer held against the chain; the upper levels still are.
    void tree() {
        if (t_.chain.first() == 0 &&
            !report(6, IndexFault::Mismatch, base::format(msg::TableEmptyIndexNot)))
            return;
        const IndexNode* root = static_cast<std::size_t>(t_.pxRoot) < t_.nodes.size()
                                    ? t_.nodes[static_cast<std::size_t>(t_.pxRoot)].get()
                                    : nullptr;
        if (root == nullptr || root->level != t_.pxLevels) {
            report(7, IndexFault::Mismatch,
                   base::format(msg::RootNotTopOfTree,
                                {{"block", t_.pxRoot}, {"levels", t_.pxLevels}}));
            return;
        }
        struct Frame {
            const IndexNode* node;
            std::size_t i;
        };
        std::vector<Frame> stack{{root, 0}};
        ChainCursor chain(t_);
        bool leavesInStep = true;
        std::vector<std::uint8_t> key(static_cast<std::size_t>(t_.info.keySize));
        while (!stack.empty()) {
            Frame& fr = stack.back();
            if (fr.i >= fr.node->entries.size()) {
                stack.pop_back();
                continue;
            }
            const IndexNode& node = *fr.node;
            const IndexEntry& e = node.entries[fr.i++];
            if (e.count > static_cast<std::uint32_t>(kMaxIndexCount) &&
                !report(7, IndexFault::Noted,
                        base::format(msg::EntryCountAboveLimit,
                                     {{"block", node.block}, {"count", e.count}})))
                return;
            if (node.level > 1) {
                const IndexNode* child =
                    e.child < t_.nodes.size() ? t_.nodes[e.child].get() : nullptr;
                if (child == nullptr || child->level != node.level - 1) {
                    if (!report(7, IndexFault::Mismatch,
                                base::format(msg::IndexBlockNotAtLevel,
                                             {{"block", e.child}, {"level", node.level - 1}})))
                        return;
                    continue;
                }
                if (child->sum() != e.count &&
                    !report(7, IndexFault::Mismatch,
                            base::format(
                                msg::IndexEntryCountDiffers,
                                {{"block", e.child}, {"count", e.count}, {"holds", child->sum()}})))
                    return;
                if (!(child->entries.front().key == e.key) &&
                    !report(7, IndexFault::Mismatch,
                            base::format(msg::IndexEntryLacksFirstKey, {{"block", e.child}})))
                    return;
                stack.push_back({child, 0});
                continue;
            }
            if (!leavesInStep) continue;
            const int block = chain.block();
            if (block == 0 || e.child != block) {
                leavesInStep = false;
                if (!report(6, IndexFault::Mismatch,
                            base::format(msg::LeafEntryForOtherBlock,
                                         {{"entry", e.child}, {"block", block}})))
                    return;
                continue;
            }
            if (static_cast<int>(e.count) != chain.records() &&
                !report(6, IndexFault::Mismatch,
                        base::format(
                            msg::DataBlockCountDiffers,
                            {{"block", block}, {"count", chain.records()}, {"entry", e.count}})))
                return;
            t_.db->peekAt(t_.recordOffset(block, 0), key);
            if (std::memcmp(key.data(), e.key.data(), key.size()) != 0 &&
                !report(6, IndexFault::Mismatch,
                        base::format(msg::DataEntryLacksFirstKey, {{"block", block}})))
                return;
            chain.advance();
        }
        if (leavesInStep && chain.block() != 0)
            report(6, IndexFault::Mismatch,
                   base::format(msg::DataBlockWithoutEntry, {{"block", chain.block()}}));
    }

    const TableImpl& t_;
    IndexFindings& findings_;
    bool going_ = true;
};

}  // namespace

void walkIndex(const TableImpl& t, IndexFindings& findings) {
    Walk(t, findings).run();
}

}  // namespace pdx::detail
