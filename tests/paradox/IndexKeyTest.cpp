// An index entry's key: held in the entry up to 22 bytes, on the heap past that; copies, moves
// and reassignments between the two keep the bytes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "paradox/IndexTree.h"

namespace {

using pdx::IndexKey;

std::string bytesOf(const IndexKey& k) {
    return std::string(k.data(), k.size());
}

IndexKey keyOf(const std::string& s) {
    return IndexKey(s.data(), s.size());
}

TEST(IndexKey, KeepsItsBytesThroughCopiesMovesAndReassignments) {
    // Around the size held in the entry, with zero bytes inside (keys are raw bytes).
    const std::vector<std::string> keys = {
        std::string(),        std::string("A\0B", 3), std::string(21, 'b') + std::string(1, '\0'),
        std::string(22, 'c'), std::string(23, 'd'),   std::string(120, 'e') + "end",
    };
    for (const std::string& a : keys) {
        for (const std::string& b : keys) {
            SCOPED_TRACE(std::to_string(a.size()) + " bytes, then " + std::to_string(b.size()));
            IndexKey k = keyOf(a);
            EXPECT_EQ(bytesOf(k), a);
            IndexKey copy(k);
            EXPECT_TRUE(copy == k);
            IndexKey moved(std::move(copy));
            EXPECT_EQ(bytesOf(moved), a);
            EXPECT_EQ(copy.size(), 0u) << "a moved-from key is empty";

            k = keyOf(b);  // move-assigned over a key of another size
            EXPECT_EQ(bytesOf(k), b);
            moved = k;  // copy-assigned
            EXPECT_EQ(bytesOf(moved), b);
            EXPECT_EQ(a == b, keyOf(a) == k);
            k.assign(a.data(), a.size());
            EXPECT_EQ(bytesOf(k), a);
            const IndexKey& same = k;
            k = same;  // onto itself
            EXPECT_EQ(bytesOf(k), a);
            k.assign(k.data(), k.size());  // from its own bytes
            EXPECT_EQ(bytesOf(k), a);
        }
    }
}

}  // namespace
