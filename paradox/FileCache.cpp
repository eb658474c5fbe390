// The pages of one family file.
#include "paradox/FileCache.h"

#include <algorithm>
#include <cstring>

#include "paradox/Error.h"
#include "paradox/FileIo.h"
#include "paradox/Lock.h"

namespace pdx::detail {

namespace fs = std::filesystem;

namespace {

// Keeps one file's contents in memory as 4 KiB pages, so that writes change pages and the file
// itself changes only in writeBack or the Through calls. Reads and writes reach a page through
// page(), which tries the few in recent_, then the map, then the file. A write compares first,
// saves the bytes it will replace in the UndoLevel, then marks its pages dirty. For a commit,
// forEachOldRun must come before writeBack, while the file still holds the old bytes, and
// markClean after it. size_ is the length with pending writes, committed_ the file's own.
constexpr std::size_t kLargestWrite = 1u << 20;  // pages written back in one call at most
constexpr std::uint64_t kReadGroup = 8;          // pages a miss may read together (32 KiB)

// Where two byte runs first differ (n: nowhere), and one past where they last differ (0: nowhere).
// Eight bytes at a time: a rewritten block or header may match for thousands of bytes.
std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    // The word loop stops at the start of the first unequal word and the byte loop finishes. With
    // the first difference at byte 13, k stops at 8 and then steps to 13.
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + k, 8);
        std::memcpy(&y, b + k, 8);
        if (x != y) break;
    }
    while (k < n && a[k] == b[k]) ++k;
    return k;
}

std::size_t endOfLastDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    // The same search from the back. With n = 20 and the last difference at byte 13, bytes 12 to
    // 19 differ as a word, and the byte loop steps k from 20 down to 14.
    std::size_t k = n;
    for (; k >= 8; k -= 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a + k - 8, 8);
        std::memcpy(&y, b + k - 8, 8);
        if (x != y) break;
    }
    while (k > 0 && a[k - 1] == b[k - 1]) --k;
    return k;
}
}  // namespace

template <typename F>
void FileCache::forEachDirtyRun(F&& visit) {
    std::uint64_t first = 0, last = 0;
    bool open = false;
    // The map is ordered by page number, so a run ends at a clean page or at a gap. Dirty pages 3,
    // 4 and 6 give the runs (3, 4) and (6, 6), the last one from the call after the loop.
    for (const auto& [no, p] : pages_) {
        if (!p.dirty) continue;
        if (open && no == last + 1) {
            last = no;
            continue;
        }
        if (open) visit(first, last);
        first = last = no;
        open = true;
    }
    if (open) visit(first, last);
}

FileCache::FileCache(FamilyJournal& family, std::string name, const fs::path& path,
                     std::size_t& dirtyBytes)
    : family_(family),
      name_(std::move(name)),
      file_(openPlainFile(path, File::Mode::ReadWrite)),
      lock_(lockForWriting(path)),
      dirtyBytes_(dirtyBytes) {
    // Read in the body, after lock_ has been taken.
    committed_ = size_ = file_->size();
}

std::size_t FileCache::read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_) return 0;
    // Trimming comes before any page is fetched, because it may drop a page that a reference still
    // points to. One large read can therefore pass the clean budget until the next read or write.
    trim();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    for (std::size_t done = 0; done < n;) {
        const std::uint64_t at = offset + done;
        const std::size_t in = static_cast<std::size_t>(at % kPage);
        // Each turn stops at a page's end: 200 bytes at offset 4000 are 96 from page 0, then 104
        // from page 1.
        const std::size_t take = std::min(kPage - in, n - done);
        std::memcpy(out.data() + done, page(at / kPage).bytes.data() + in, take);
        done += take;
    }
    return n;
}

std::size_t FileCache::peek(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (offset >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    for (std::size_t done = 0; done < n;) {
        const std::uint64_t at = offset + done;
        const std::size_t in = static_cast<std::size_t>(at % kPage);
        const std::size_t take = std::min(kPage - in, n - done);
        std::uint8_t* to = out.data() + done;
        // A held page goes before the file, since it may be dirty and newer than what the file
        // has.
        if (const auto it = pages_.find(at / kPage); it != pages_.end()) {
            std::memcpy(to, it->second.bytes.data() + in, take);
        } else {
            readAsHeld(at, std::span<std::uint8_t>(to, take));
        }
        done += take;
    }
    return n;
}

void FileCache::write(std::uint64_t offset, std::span<const std::uint8_t> data, UndoLevel* level) {
    trim();
    const std::uint64_t end = offset + data.size();
    // The old size is noted even when no byte will differ: zeros written past the end match the
    // zero page there, yet the size still grows.
    if (level != nullptr && end > size_) level->noteSize(this, size_);
    const std::size_t in = static_cast<std::size_t>(offset % kPage);
    // At offset 4090, 6 bytes still fit in the page, while 7 bytes take the longer way through
    // changedSpan.
    if (in + data.size() <= kPage) {
        writeInPage(page(offset / kPage), in, offset, data, level);
    } else if (const auto [from, to] = changedSpan(offset, data); from < to) {
        if (level != nullptr) keepOld(offset + from, to - from, level);
        copyIn(offset + from, data.subspan(from, to - from), true);
    }
    // Raised last, because writeInPage and keepOld note the size as it was before this write.
    size_ = std::max(size_, end);
}

void FileCache::writeInPage(Page& p, std::size_t in, std::uint64_t offset,
                            std::span<const std::uint8_t> data, UndoLevel* level) {
    std::uint8_t* held = p.bytes.data() + in;
    const std::size_t from = firstDifference(held, data.data(), data.size());
    if (from == data.size()) return;
    // The second search starts at from, so its result is relative to it. Held abcdef against new
    // abXdYf gives from 2 and to 5: three bytes are kept and replaced, the equal d among them.
    const std::size_t to =
        from + endOfLastDifference(held + from, data.data() + from, data.size() - from);
    if (level != nullptr) {
        level->noteSize(this, size_);
        // The undo entry keeps a position in level->bytes, not a pointer, as the vector may move
        // when it grows.
        const std::size_t at = level->bytes.size();
        level->bytes.insert(level->bytes.end(), held + from, held + to);
        level->undos.push_back({this, offset + from, to - from, at});
    }
    std::memcpy(held + from, data.data() + from, to - from);
    markDirty(p);
}

// Must run before copyIn changes the same range, or it would save the new bytes.
void FileCache::keepOld(std::uint64_t offset, std::size_t length, UndoLevel* level) {
    level->noteSize(this, size_);
    const std::size_t at = level->bytes.size();
    level->bytes.resize(at + length);
    copyOut(offset, std::span<std::uint8_t>(level->bytes).subspan(at));
    level->undos.push_back({this, offset, length, at});
}

void FileCache::extend(std::uint64_t size, UndoLevel* level) {
    if (size <= size_) return;
    if (level != nullptr) level->noteSize(this, size_);
    // No page is made here. The size differing from committed_ is enough for hasDirty, and
    // writeBack then lengthens the file.
    size_ = size;
}

void FileCache::undo(std::uint64_t offset, std::span<const std::uint8_t> old) {
    // The pages become or stay dirty even if the old bytes equal the file's. The size is not
    // touched: restoreSize puts that back.
    copyIn(offset, old, true);
}

void FileCache::writeThrough(std::uint64_t offset, std::span<const std::uint8_t> data) {
    try {
        file_->writeAt(offset, data);
    } catch (...) {
        // A failed write may have changed part of the range, so no held page can be relied on to
        // match the file.
        forgetAll();
        throw;
    }
    for (std::size_t done = 0; done < data.size();) {
        const std::uint64_t at = offset + done;
        const std::size_t in = static_cast<std::size_t>(at % kPage);
        const std::size_t take = std::min(kPage - in, data.size() - done);
        // Only held pages are patched, and they are not marked dirty since the file already has
        // these bytes. A page not held will be read from the file when needed.
        if (auto it = pages_.find(at / kPage); it != pages_.end())
            std::memcpy(it->second.bytes.data() + in, data.data() + done, take);
        done += take;
    }
    committed_ = size_ = std::max<std::uint64_t>(size_, offset + data.size());
}

void FileCache::truncateThrough(std::uint64_t newSize) {
    try {
        file_->truncate(newSize);
    } catch (...) {
        forgetAll();
        throw;
    }
    // Pages are dropped on success too: those past the new end, and the tail of the last one,
    // would still show the cut bytes.
    forgetAll();
}

void FileCache::extendThrough(std::uint64_t newSize) {
    try {
        file_->extendTo(newSize);
    } catch (...) {
        forgetAll();
        throw;
    }
    committed_ = size_ = std::max(size_, newSize);
}

void FileCache::forEachOldRun(
    const std::function<void(std::uint64_t offset, std::size_t length)>& visit) {
    forEachDirtyRun([&](std::uint64_t first, std::uint64_t last) {
        const std::uint64_t from = first * kPage;
        if (from >= committed_) return;
        // With committed_ at 10000 and pages 2 and 3 dirty, the run starts at 8192 and is cut to
        // 1808 bytes. A run starting at or past committed_ is skipped above.
        const std::uint64_t to = std::min<std::uint64_t>((last + 1) * kPage, committed_);
        visit(from, static_cast<std::size_t>(to - from));
    });
}

void FileCache::writeBack() {
    forEachDirtyRun([&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t from = first; from <= last;) {
            // One call takes at most 256 pages, so a run of pages 0 to 599 goes out as 0-255,
            // 256-511 and 512-599.
            const std::uint64_t upTo =
                std::min<std::uint64_t>(last, from + kLargestWrite / kPage - 1);
            const std::uint64_t begin = from * kPage;
            const std::uint64_t end = std::min<std::uint64_t>((upTo + 1) * kPage, size_);
            // Dirty pages can lie past size_ after a savepoint's growth was taken back. They are
            // not written, and the rest of the run lies further out still.
            if (begin >= end) break;
            // Every byte of the run is copied in: the buffer needs no zeros first.
            if (!joined_) joined_ = std::make_unique_for_overwrite<std::uint8_t[]>(kLargestWrite);
            for (std::uint64_t no = from; no <= upTo; ++no) {
                const std::uint64_t at = no * kPage;
                if (at >= end) break;
                std::memcpy(joined_.get() + (at - begin), pages_.at(no).bytes.data(),
                            static_cast<std::size_t>(std::min<std::uint64_t>(kPage, end - at)));
            }
            file_->writeAt(begin, std::span<const std::uint8_t>(
                                      joined_.get(), static_cast<std::size_t>(end - begin)));
            from = upTo + 1;
        }
    });
    // The page writes alone may leave the wrong length: after a shrink the old tail remains, and
    // growth by extend may have no dirty page at its end.
    if (size_ < committed_)
        file_->truncate(size_);
    else if (size_ > committed_)
        file_->extendTo(size_);
    // Flushed after the length is set, so the flush follows every change made here. The pages stay
    // dirty until markClean, so a throw on the way loses none of them.
    file_->flush();
}

void FileCache::markClean() {
    // The pages made clean join clean_ in the order of their last use.
    UseList fresh;
    for (auto& [no, p] : pages_)
        if (p.dirty) {
            p.dirty = false;
            // markDirty erased this page's entry in clean_, so p.use is unusable until it gets a
            // new one here.
            fresh.push_back({p.used, no});
            p.use = std::prev(fresh.end());
        }
    // fresh was filled in page order, and merge needs both lists sorted by tick: 5, 9 and 7, 12
    // become 5, 7, 9, 12. Sorting and merging relink list nodes, so the iterators in p.use stay
    // valid.
    fresh.sort([](const Use& a, const Use& b) { return a.tick < b.tick; });
    clean_.merge(fresh, [](const Use& a, const Use& b) { return a.tick < b.tick; });
    // dirtyBytes_ is left alone: it belongs to the caller, and this cache only adds to it.
    dirty_ = 0;
    committed_ = size_;
}

void FileCache::forgetAll() {
    pages_.clear();
    // recent_ points into pages_, so the two must be emptied together. spare_ may stay, as its
    // nodes are outside the map and are overwritten in full before reuse.
    forgetRecent();
    clean_.clear();
    dirty_ = 0;
    try {
        committed_ = size_ = file_->size();
    } catch (const EngineError&) {
        // An EngineError is caught here so that callers in a catch block can rethrow the first
        // error. With both sizes 0, reads return nothing and hasDirty is false.
        committed_ = size_ = 0;
    }
}

// Returns one span, so equal bytes between the first and last difference are saved and copied too,
// and whole equal pages there become dirty.
std::pair<std::size_t, std::size_t> FileCache::changedSpan(std::uint64_t offset,
                                                           std::span<const std::uint8_t> data) {
    std::size_t from = 0;
    while (from < data.size()) {
        const std::uint64_t at = offset + from;
        const std::size_t in = static_cast<std::size_t>(at % kPage);
        const std::size_t take = std::min(kPage - in, data.size() - from);
        const std::uint8_t* held = page(at / kPage).bytes.data() + in;
        if (std::memcmp(held, data.data() + from, take) != 0) {
            from += firstDifference(held, data.data() + from, take);
            break;
        }
        from += take;
    }
    if (from == data.size()) return {from, from};
    std::size_t to = data.size();
    for (;;) {
        // Walks back page by page. For 5000 bytes at offset 4000 the last byte is 8999, at 807 in
        // page 2, so the first turn compares the 808 bytes from that page's start.
        const std::uint64_t last = offset + to - 1;
        const std::size_t in = static_cast<std::size_t>(last % kPage);
        const std::size_t take = std::min(in + 1, to - from);
        const std::uint8_t* held = page(last / kPage).bytes.data() + in + 1 - take;
        const std::uint8_t* mine = data.data() + to - take;
        if (std::memcmp(held, mine, take) != 0)
            return {from, to - take + endOfLastDifference(held, mine, take)};
        to -= take;  // cannot pass from: the byte there differs
    }
}

// Neither this nor copyIn trims or checks size_, so keepOld can save bytes past the current end.
void FileCache::copyOut(std::uint64_t offset, std::span<std::uint8_t> out) {
    for (std::size_t done = 0; done < out.size();) {
        const std::uint64_t at = offset + done;
        const std::size_t in = static_cast<std::size_t>(at % kPage);
        const std::size_t take = std::min(kPage - in, out.size() - done);
        std::memcpy(out.data() + done, page(at / kPage).bytes.data() + in, take);
        done += take;
    }
}

void FileCache::copyIn(std::uint64_t offset, std::span<const std::uint8_t> data, bool dirty) {
    for (std::size_t done = 0; done < data.size();) {
        const std::uint64_t at = offset + done;
        const std::size_t in = static_cast<std::size_t>(at % kPage);
        const std::size_t take = std::min(kPage - in, data.size() - done);
        Page& p = page(at / kPage);
        std::memcpy(p.bytes.data() + in, data.data() + done, take);
        if (dirty) markDirty(p);
        done += take;
    }
}

FileCache::Page& FileCache::page(std::uint64_t no) {
    for (std::size_t i = 0; i < kRecent; ++i) {
        // An empty slot has number 0, so without the null test it would pass for page 0.
        if (recent_[i].page == nullptr || recent_[i].no != no) continue;
        const Recent hit = recent_[i];
        // Shifts the newer entries down and puts the hit first: 7, 3, 9, 1 asked for 9 becomes 9,
        // 7, 3, 1.
        for (; i > 0; --i) recent_[i] = recent_[i - 1];
        recent_[0] = hit;
        // A hit here bypasses the map, so the use must be recorded or trim would take a busy page
        // for an old one.
        touch(*hit.page);
        return *hit.page;
    }
    Page& p = pageFromMap(no);
    for (std::size_t i = kRecent - 1; i > 0; --i) recent_[i] = recent_[i - 1];
    // The pointer stays good while other pages are added, because map nodes do not move.
    recent_[0] = {no, &p};
    return p;
}

FileCache::Page& FileCache::pageFromMap(std::uint64_t no) {
    auto it = pages_.find(no);
    if (it != pages_.end()) {
        touch(it->second);
        return it->second;
    }
    if (no * kPage >= committed_) {  // past what the file holds: zeros until a write
        return addCleanPage(no, nullptr);
    }
    // A miss reads in one call the pages around it, within the same kReadGroup, that the cache
    // lacks: a search inside a data block probes pages far apart, and each call is a system call.
    const std::uint64_t groupStart = no / kReadGroup * kReadGroup;
    // The range grows outwards and stops at a held page, which may be dirty and must not be
    // replaced. For page 13 with page 10 held and committed_ at 60000, it becomes 11 to 14: page
    // 15 would start at 61440.
    std::uint64_t lo = no;
    std::uint64_t hi = no + 1;
    if (no * kPage < committed_) {
        while (lo > groupStart && !pages_.contains(lo - 1)) --lo;
        while (hi < groupStart + kReadGroup && hi * kPage < committed_ && !pages_.contains(hi))
            ++hi;
    }
    // A member reused between misses, so its memory is not allocated each time.
    std::vector<std::uint8_t>& bytes = readGroup_;
    bytes.resize(static_cast<std::size_t>(hi - lo) * kPage);
    readAsHeld(lo * kPage, bytes);
    Page* asked = nullptr;
    for (std::uint64_t n = lo; n < hi; ++n) {
        Page& held = addCleanPage(n, bytes.data() + (n - lo) * kPage);
        if (n == no) asked = &held;
    }
    return *asked;
}

void FileCache::readAsHeld(std::uint64_t at, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    // The file is not asked for bytes past committed_, and whatever a short read leaves is zeroed
    // below.
    if (at < committed_)
        got = file_->readAt(at, out.first(static_cast<std::size_t>(
                                    std::min<std::uint64_t>(out.size(), committed_ - at))));
    std::memset(out.data() + got, 0, out.size() - got);
}

// The page must not be in pages_ already.
FileCache::Page& FileCache::addCleanPage(std::uint64_t no, const std::uint8_t* bytes) {
    Page* p = nullptr;
    if (!spare_.empty()) {
        Pages::node_type node = std::move(spare_.back());
        spare_.pop_back();
        // A node taken out of the map may be given a new key, so both the node and its 4 KiB
        // buffer are reused without allocating.
        node.key() = no;
        p = &pages_.insert(std::move(node)).position->second;
        p->dirty = false;
    } else {
        p = &pages_.try_emplace(no).first->second;
        p->bytes.resize(kPage);
    }
    if (bytes != nullptr)
        std::memcpy(p->bytes.data(), bytes, kPage);
    else
        std::memset(p->bytes.data(), 0, kPage);
    p->used = ++tick_;
    // The newest tick goes to the back, which keeps clean_ sorted as markClean's merge requires.
    p->use = clean_.insert(clean_.end(), {p->used, no});
    return *p;
}

void FileCache::markDirty(Page& p) {
    if (p.dirty) return;
    p.dirty = true;
    // Leaving clean_ is what keeps trim from dropping the page. Only the first change counts, and
    // it counts the whole page.
    clean_.erase(p.use);
    ++dirty_;
    dirtyBytes_ += kPage;
}

void FileCache::touch(Page& p) {
    p.used = ++tick_;
    // A dirty page has no entry in clean_, but its new tick is kept for markClean to place it by.
    if (p.dirty) return;
    p.use->tick = p.used;
    // Splicing moves the node itself, so p.use stays valid.
    clean_.splice(clean_.end(), clean_, p.use);
}

void FileCache::dropOldestClean() {
    forgetRecent();
    // The budget is 64 pages, so at 65 clean pages 32 are dropped and 33 stay. Nodes beyond what
    // spare_ may hold are freed.
    for (std::size_t drop = clean_.size() / 2; drop > 0; --drop) {
        Pages::node_type node = pages_.extract(clean_.front().no);
        clean_.pop_front();
        if (spare_.size() < kSparePages) spare_.push_back(std::move(node));
    }
}

}  // namespace pdx::detail
