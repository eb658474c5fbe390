// How the keys of one file (a table's .DB, a secondary index's .X) compare, field by field:
// numbers, dates and texts under a driver that orders them as bytes compare as bytes; the texts
// of a driver with a full order (ANSIINTL, ANSII850) by that order (SortOrder.h). A file whose
// key fields all compare as bytes compares whole keys with one memcmp.
//
// Equal keys are equal bytes under both: the full order ranks every character it places apart,
// and the engine places no text that ends in a blank. Keys are compared over a range of whole
// fields (a key, or its leading fields when a find goes by the first field); a text is never
// cut.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace pdx {

struct Collation;
struct TableInfo;

class KeyComparer {
  public:
    // Every key as bytes.
    KeyComparer() = default;
    // The key fields of the file and its driver (by name and sort byte, as its header has them).
    explicit KeyComparer(const TableInfo& info);

    // Compares the bytes [from, from + size) of two keys, which a and b point at (a and b
    // point at byte `from` of their keys): <0, 0, >0.
    int compare(const std::uint8_t* a, const std::uint8_t* b, int from, int size) const {
        if (texts_.empty()) return std::memcmp(a, b, static_cast<std::size_t>(size));
        return compareFields(a, b, from, size);
    }
    int compare(const std::uint8_t* a, const std::uint8_t* b, int size) const {
        return compare(a, b, 0, size);
    }
    // Whether every key field compares as bytes.
    bool byBytes() const { return texts_.empty(); }

  private:
    int compareFields(const std::uint8_t* a, const std::uint8_t* b, int from, int size) const;

    struct Text {
        int offset;
        int size;
    };
    std::vector<Text> texts_;  // the key's text fields compared by order_, by offset
    const Collation* order_ = nullptr;
};

}  // namespace pdx
