// The rollback journal of one table family (NAME.MJ) and the page caches of the family's files
// that its commits write. The journal's states are described at the top of Journal.cpp, its
// bytes in JournalFormat.h; the transactions that drive it are in Journal.cpp.
// Internal to the engine's journal (Journal.cpp, FamilyJournal.cpp).
//
// Whether the family takes writes (FamilyJournal::State). Each move is made by the function named
// in it, which makes no other: a failure meeting FAILED or BROKEN leaves it as it is, and a table
// opened anew leaves BROKEN as it is.
//
//   SOUND --a post failed part-way, or the family's files could not be read again
//           (markFailed)--> FAILED
//   SOUND, FAILED --a commit step failed: the files put back to the last commit, the pages
//           dropped (undoCommit)--> FAILED
//   SOUND, FAILED --a commit step failed, and its old bytes could not be put back
//           (undoCommit)--> BROKEN
//   FAILED --a table of the family opened anew (openedAgain)--> SOUND
//
//   SOUND   every write is taken.
//   FAILED  the family's tables refuse writes ("an earlier write to this table failed"): what
//           they held in memory may be ahead of the files. The files themselves take writes.
//   BROKEN  as FAILED, and every post and every write to the files is refused with the reason
//           ("... must be opened again"). It lasts as long as this object, which then leaves the
//           journal for the next open of the family to roll back.
//
// Beside that state, the backup copy taken aside before the family's first post (copyAside):
// once its thread is joined, its error fails this and every later write to the files (awaitCopy)
// whatever the state, and a commit it fails moves the state as any failed commit does. A table
// opened anew does not clear it: the files are not changed without their backup.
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
#include "paradox/FileCache.h"
#include "paradox/JournalFormat.h"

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

    enum class State { Sound, Failed, Broken };  // the diagram at the top of this file
    State state() const { return state_; }
    // A post into the family failed part-way, or its files could not be read again.
    void markFailed();
    // A table of the family opened anew: its state in memory is read from the files again.
    void openedAgain();

    // Before a post, and before a write: refused once the family is BROKEN.
    void beforePost() const;
    void checkWritable() const;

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

    // A commit step failed: the files back to the last commit, the pages dropped; the family is
    // FAILED, or BROKEN when the files could not be put back.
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
    // Makes room for a record of `bytes` old bytes in the piece being built: writes the piece
    // out first when the record would take it past its size.
    void roomForRecord(std::size_t bytes);
    void writePiece();

    void openJournal();

    std::vector<std::uint8_t> readAll();

    // flushFiles and live may be called from a thread other than the one that writes the
    // family; that thread changes what they read only under mutex_, and reads it without.
    std::mutex mutex_;
    // Guarded by mutex_:
    std::map<std::string, std::unique_ptr<FileCache>> caches_;  // by lower-case file name
    std::unique_ptr<File> journal_;

    // The thread that writes the family's tables only:
    std::filesystem::path folder_;
    std::string stem_;
    std::size_t& dirtyBytes_;
    std::filesystem::path journalPath_;
    std::shared_ptr<FileLock> lock_;
    std::uint64_t post_ = 1;
    // The journal file's header is on the disk: until then a commit writes it with its records,
    // so that no journal holds records without the header that makes them readable.
    bool headerWritten_ = false;
    bool recordsWritten_ = false;
    JournalBytes out_;           // the piece of the journal being built
    std::uint64_t pieceAt_ = 0;  // where it goes in the file
    std::uint64_t generation_ = 0;
    State state_ = State::Sound;
    std::string brokenReason_;  // what every write is refused with once BROKEN
    std::thread copying_;

    // The copy's thread while copying_ runs; the writing thread once it is joined:
    std::exception_ptr copyError_;
};

}  // namespace detail
}  // namespace pdx
