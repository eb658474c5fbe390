// A savepoint's old bytes: joined to the level below, or put back.
#include "paradox/UndoLevel.h"

#include "paradox/FileCache.h"

namespace pdx::detail {

void UndoLevel::absorb(UndoLevel& above) {
    if (undos.empty() && sizes.empty()) {  // a row's first post: the post's bytes become the row's
        std::swap(undos, above.undos);
        std::swap(bytes, above.bytes);
        std::swap(sizes, above.sizes);
        above.clear();
        return;
    }
    const std::size_t base = bytes.size();
    bytes.insert(bytes.end(), above.bytes.begin(), above.bytes.end());
    for (const auto& u : above.undos) undos.push_back({u.cache, u.offset, u.length, base + u.at});
    for (const auto& [cache, size] : above.sizes) noteSize(cache, size);
    above.clear();
}

void UndoLevel::undo(const std::function<void(FileCache&)>& changed) {
    for (auto it = undos.rbegin(); it != undos.rend(); ++it) {
        it->cache->undo(it->offset,
                        std::span<const std::uint8_t>(bytes).subspan(it->at, it->length));
        changed(*it->cache);
    }
    for (const auto& [cache, size] : sizes) {
        cache->restoreSize(size);
        changed(*cache);
    }
    clear();
}

}  // namespace pdx::detail
