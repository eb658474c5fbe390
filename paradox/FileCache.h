// The pages of the table family files a program writes (FileCache).
//
// Every family file opened for writing reads and writes through a cache of 4 KiB pages. A post
// changes pages in memory only; a changed page is dirty until the commit writes it. Clean pages
// are kept within a budget per file; dirty pages stay until the commit (the transaction asks to
// commit once they pass their budget). So the files themselves always hold the last commit,
// which is what the journal's old bytes are read from. What undoes a savepoint's writes is in
// UndoLevel.h, the transactions and savepoints over these pages in Journal.cpp, the commits of
// one family in FamilyJournal.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "paradox/File.h"
#include "paradox/UndoLevel.h"

namespace pdx {

class FileLock;

namespace detail {

class FamilyJournal;

constexpr std::size_t kPage = 4096;

// One family file's pages (see the top of this file).
class FileCache {
  public:
    // Opens the file for writing, locked against other programs (Lock.h). dirtyBytes counts the
    // bytes of the pages made dirty (the transaction's budget); the cache adds to it.
    FileCache(FamilyJournal& family, std::string name, const std::filesystem::path& path,
              std::size_t& dirtyBytes);

    const std::string& name() const { return name_; }
    File& file() { return *file_; }
    // The family the file belongs to (the cache's owner).
    FamilyJournal& family() { return family_; }
    std::uint64_t size() const { return size_; }
    // Pages or a size the commit has to write.
    bool hasDirty() const { return dirty_ > 0 || size_ != committed_; }
    std::size_t dirtyPages() const { return dirty_; }
    // What the file holds: its size at the last commit.
    std::uint64_t committedSize() const { return committed_; }

    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out);
    // The same bytes as read, for a walk over every block's head: a page the cache lacks is
    // not read in with its neighbours (a 32 KiB group for six bytes), nor kept.
    std::size_t peek(std::uint64_t offset, std::span<std::uint8_t> out);

    // A write of the open transaction: into the pages, its old bytes kept by the savepoint
    // `level` (none: not kept). Only the bytes that change are written (a block rewritten whole
    // for one new entry dirties the pages that differ).
    void write(std::uint64_t offset, std::span<const std::uint8_t> data, UndoLevel* level);

    // Makes the file at least size bytes long, zeros past what was written (size kept by the
    // savepoint `level` as a write's is). Nothing is written before the commit: the pages past
    // the file's end are zeros until a write changes them.
    void extend(std::uint64_t size, UndoLevel* level);

    // Puts back bytes a savepoint kept.
    void undo(std::uint64_t offset, std::span<const std::uint8_t> old);

    // A write outside any transaction (a table being made): straight to the file.
    void writeThrough(std::uint64_t offset, std::span<const std::uint8_t> data);
    void truncateThrough(std::uint64_t newSize);
    void extendThrough(std::uint64_t newSize);

    void restoreSize(std::uint64_t size) { size_ = size; }

    // For the commit's journal: where every run of dirty pages lies in what the file holds, in
    // order (the pages past it are new: they have no old bytes).
    void forEachOldRun(const std::function<void(std::uint64_t offset, std::size_t length)>& visit);
    // The file's own bytes at offset, around the pages: what the last commit left.
    std::size_t readCommitted(std::uint64_t offset, std::span<std::uint8_t> out) {
        return file_->readAt(offset, out);
    }

    // Writes every dirty page (runs of neighbours in one call) and the zeros from the last page
    // written to the file's size (the rest of a last block no write reached), then flushes.
    void writeBack();

    // The commit is final: the pages are what the file holds.
    void markClean();

    // Drops every page (the file was put back behind the cache, or its state is unknown).
    void forgetAll();

  private:
    // The clean pages, least recently used first: trim drops from the front without walking
    // the dirty pages, which a transaction may hold by the thousand.
    struct Use {
        std::uint64_t tick;
        std::uint64_t no;
    };
    using UseList = std::list<Use>;
    struct Page {
        std::vector<std::uint8_t> bytes;
        bool dirty = false;
        std::uint64_t used = 0;
        UseList::iterator use;  // in clean_ while the page is clean
    };

    // The part of data that differs from what the pages hold: [from, to) within data.
    std::pair<std::size_t, std::size_t> changedSpan(std::uint64_t offset,
                                                    std::span<const std::uint8_t> data);
    // A write that lies within one page: one look-up, one comparison.
    void writeInPage(Page& p, std::size_t in, std::uint64_t offset,
                     std::span<const std::uint8_t> data, UndoLevel* level);
    // The bytes at offset, kept by the savepoint `level` before a write changes them.
    void keepOld(std::uint64_t offset, std::size_t length, UndoLevel* level);
    // The pages' bytes at offset, whatever the size (bytes past it are zeros or leftovers).
    void copyOut(std::uint64_t offset, std::span<std::uint8_t> out);
    void copyIn(std::uint64_t offset, std::span<const std::uint8_t> data, bool dirty);
    Page& page(std::uint64_t no);
    // The page, read in with its neighbours when the cache lacks it.
    Page& pageFromMap(std::uint64_t no);
    // The bytes at `at` as a page read in holds them: what the file holds, zeros past its end.
    void readAsHeld(std::uint64_t at, std::span<std::uint8_t> out);
    // A page the cache did not hold, as the file gave it (bytes: its kPage bytes; nullptr: zeros,
    // past the file's end): clean, used now.
    Page& addCleanPage(std::uint64_t no, const std::uint8_t* bytes);
    void forgetRecent() { recent_.fill({}); }
    void markDirty(Page& p);
    // A page used now: its tick, and a clean one to the back of clean_.
    void touch(Page& p);
    // Keeps the clean pages within the budget: the most recently used half stays.
    void trim() {
        if (clean_.size() * kPage > kCleanBudget) dropOldestClean();
    }
    void dropOldestClean();
    static constexpr std::size_t kCleanBudget = 256u << 10;  // clean bytes kept per file
    template <typename F>
    void forEachDirtyRun(F&& visit);

    FamilyJournal& family_;
    std::string name_;
    std::unique_ptr<File> file_;
    std::shared_ptr<FileLock> lock_;
    std::size_t& dirtyBytes_;
    std::uint64_t committed_ = 0;  // what the file holds
    std::uint64_t size_ = 0;       // with the transaction's writes
    using Pages = std::map<std::uint64_t, Page>;
    Pages pages_;
    // Pages trim dropped, kept whole (map node and bytes) for the next misses: a search over a
    // large table misses often, and would otherwise allocate and free each page it reads.
    static constexpr std::size_t kSparePages = kCleanBudget / kPage / 2;
    std::vector<Pages::node_type> spare_;
    UseList clean_;
    std::size_t dirty_ = 0;
    std::uint64_t tick_ = 0;
    // The pages last used, newest first: a post goes back and forth between a header page and a
    // block's page or two, in each file. pages_ erases only in trim and forgetAll, which forget
    // these.
    struct Recent {
        std::uint64_t no = 0;
        Page* page = nullptr;
    };
    static constexpr std::size_t kRecent = 4;
    std::array<Recent, kRecent> recent_{};
    std::vector<std::uint8_t> readGroup_;
    std::unique_ptr<std::uint8_t[]> joined_;  // a run of pages written back (kLargestWrite)
};

}  // namespace detail
}  // namespace pdx
