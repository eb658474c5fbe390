// One walk of a loaded index tree (a table's .PX, a secondary index's .Y) against its data chain
// and its own header: every check of invariants 6 and 7 (Table.h), once, each finding handed to
// a policy. The open (TableImpl.cpp) stops at the first finding that leaves the tree unusable and
// refuses writes over it; the checker (Check.cpp) collects every one.
#pragma once

#include <string>

namespace pdx {

class TableImpl;

namespace detail {

// What a finding means to the open. The checker reports all of them alike.
enum class IndexFault {
    Noted,     // the open lets it pass: only the checker reports it
    Counters,  // the index's own bookkeeping (its chain, its header's counts): writes are refused
    Mismatch,  // the tree disagrees with the data chain: writes are refused, finds do not go down
               // it
};

struct IndexFinding {
    int invariant;  // Table.h's number: 6 (leaf level) or 7 (upper levels, the index's counters)
    IndexFault fault;
    std::string problem;  // for the operator, without the file's name
};

// Where the walk's findings go.
class IndexFindings {
  public:
    virtual ~IndexFindings() = default;
    // Takes one finding; false stops the walk there.
    virtual bool found(IndexFinding finding) = 0;
};

// Walks t's loaded tree (t.pxLoaded): first the index's own chain and counts, then the tree
// against the data chain in key order. Reads the first key of every data block; reports every
// finding to `findings` in that order until it answers false.
void walkIndex(const TableImpl& t, IndexFindings& findings);

}  // namespace detail
}  // namespace pdx
