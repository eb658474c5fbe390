// The rollback journal of one table family (NAME.MJ) and the page caches of the family's files
// that its commits write. The journal's states are described at the top of Journal.cpp, its
// bytes in JournalFormat.h; the transactions that drive it are in Journal.cpp.
// Internal to the engine's journal (Journal.cpp, FamilyJournal.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "paradox/File.h"
#include "paradox/JournalFormat.h"
#include "paradox/PageCache.h"

namespace pdx {

class FileLock;

namespace detail {

// Puts back every region of a journal's records (newest first, so the oldest pre-image of a
// region wins) and cuts each file back to its size before the post; then flushes the files.
void applyRollback(const std::filesystem::path& folder, const std::filesystem::path& journalName,
                   const std::vector<JournalRecord>& records);
// The records of a journal file (post: those written for that post number); throws EngineError
// naming the journal when it cannot be read.
std::vector<JournalRecord> readJournal(File& journal,
                                       std::optional<std::uint64_t> post = std::nullopt);

class FamilyJournal {
  public:
    // dirtyBytes: the transaction's count of dirty bytes, which the family's caches keep.
    FamilyJournal(std::filesystem::path folder, std::string stem, std::size_t& dirtyBytes)
        : folder_(std::move(folder)), stem_(std::move(stem)), dirtyBytes_(dirtyBytes) {}
    ~FamilyJournal();
    FamilyJournal(const FamilyJournal&) = delete;
    FamilyJournal& operator=(const FamilyJournal&) = delete;

    FileCache& cacheFor(const std::filesystem::path& path);

    // Before a post, and before a write: refused once a failed commit could not be undone.
    void beforePost();
    void checkWritable() const;
    bool commitFailed() const { return commitFailed_; }

    std::uint64_t generation() const { return generation_; }
    void moveGeneration() { ++generation_; }

    bool hasDirty() const;

    // Commit, step 1: the old bytes of every dirty page, flushed (with the folder when the
    // journal is new).
    void writeJournal();

    // Commit, step 2: the pages, each file flushed.
    void writePages();

    // Commit, step 3: the records no longer count (the header takes the next post number).
    void retire();

    // A commit step failed: the files back to the last commit, the pages dropped; the family
    // takes no more writes until it is opened again.
    void undoCommit();

    // The transaction's posts into this family are dropped.
    void dropPages();

    // Puts the family's files and its journal on the disk.
    void flushFiles();

    // True while the family has a journal or a file open for writing.
    bool live();

    // A copy of the family's files (the backup before its first post) taken on a thread of its
    // own while the first posts go into the pages: the files do not change before a commit, and
    // every write to them waits for the copy first (awaitCopy).
    void copyAside(std::function<void()> copy);
    // Waits for the copy; when it failed, its error, at this and every later write: the files
    // are not changed without their backup.
    void awaitCopy();
    // Waits for the copy, leaving its error for the writes.
    void joinCopy() noexcept {
        if (copying_.joinable()) copying_.join();
    }

    bool inTransaction = false;  // written in the open transaction

  private:
    // The journal records of one file for the commit: its size, then the old bytes of every run
    // of dirty pages it held.
    void journalRecords(FileCache& c);

    void openJournal();

    std::vector<std::uint8_t> readAll();

    std::mutex mutex_;
    std::filesystem::path folder_;
    std::string stem_;
    std::size_t& dirtyBytes_;
    std::filesystem::path journalPath_;
    std::unique_ptr<File> journal_;
    std::shared_ptr<FileLock> lock_;
    std::uint64_t post_ = 1;
    bool recordsWritten_ = false;
    std::vector<std::uint8_t> out_;
    std::map<std::string, std::unique_ptr<FileCache>> caches_;  // by lower-case file name
    std::uint64_t generation_ = 0;
    std::string broken_;
    bool commitFailed_ = false;
    std::thread copying_;
    std::exception_ptr copyError_;
};

}  // namespace detail
}  // namespace pdx
