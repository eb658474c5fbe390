// What undoes the writes of one savepoint. Each savepoint (one per post, one per row of a run)
// keeps the old bytes of every write made since, cut to the bytes the write changed, and the file
// sizes. Undoing a savepoint puts those bytes back, newest first. A write that changes nothing
// costs a comparison only (FileCache.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace pdx::detail {

class FileCache;

// What undoes the writes of one savepoint: the old bytes of each write (in `bytes`, from `at`),
// in the order written, and each file's size before the first of them.
struct UndoLevel {
    struct Undo {
        FileCache* cache;
        std::uint64_t offset;
        std::size_t length;
        std::size_t at;
    };
    std::vector<Undo> undos;
    std::vector<std::uint8_t> bytes;
    std::vector<std::pair<FileCache*, std::uint64_t>> sizes;

    void clear() {
        undos.clear();
        bytes.clear();
        sizes.clear();
    }
    void noteSize(FileCache* cache, std::uint64_t size) {
        for (const auto& [c, s] : sizes)
            if (c == cache) return;
        sizes.emplace_back(cache, size);
    }
    // A savepoint above released: its old bytes join these, after them (they are newer).
    void absorb(UndoLevel& above);
    // Puts back the old bytes, newest first, and the sizes, then forgets them; changed(cache)
    // is called for every file touched.
    void undo(const std::function<void(FileCache&)>& changed);
};

}  // namespace pdx::detail
