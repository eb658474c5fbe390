// Crash safety for table families: transactions over a page cache, made atomic and durable by a
// rollback journal beside each family they write.
//
// The journal of the family of NAME.DB is NAME.MJ in the same folder (Family.h names the files
// of a family and its journal). The states and the commit's steps are described at the top of
// Journal.cpp; the format is in JournalFormat.h and the README (section "The rollback journal").
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "paradox/Family.h"
#include "paradox/File.h"

namespace pdx {

namespace detail {
class FamilyJournal;
}

// Groups the posts of every table family written while it is open into commits. Posts change
// pages in memory only; commit() journals the old bytes of every page the transaction changed,
// flushes the journal, writes the pages, flushes the files, and retires the journal (flushed):
// after a kill or a power cut at any moment the next open of each family puts it back to its
// last commit. One transaction at a time per process; without one, every post is a transaction
// of its own. A transaction destroyed with posts not committed drops them (rollback).
class Transaction {
  public:
    // Throws EngineError when a transaction is already open in the process.
    Transaction();
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Makes every post since the last commit durable; the transaction stays open. Throws
    // EngineError naming the file when a write or flush fails: the posts since the last commit
    // are then undone (files and tables as at the last commit). Refused while a Savepoint is
    // open.
    void commit();
    // Drops every post since the last commit.
    void rollback();
    // True when the pages waiting for the commit have reached the cache's budget.
    bool cacheFull() const;
    // Bytes of pages waiting for the commit.
    std::size_t pendingBytes() const;

    // The open transaction, null when none.
    static Transaction* current();
};

// A point to come back to inside the open transaction: destroyed without release(), it undoes,
// in memory, every post made since (the tables follow). Savepoints nest. Outside a transaction
// it does nothing.
class Savepoint {
  public:
    Savepoint();
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();

  private:
    bool active_ = false;
};

// One post into the family of familyFile: a savepoint inside the open transaction, or a
// transaction of its own when none is open. commit() when the post has returned; a scope left
// without commit() (an exception) undoes the post.
class PostScope {
  public:
    explicit PostScope(File& familyFile);
    ~PostScope();
    PostScope(const PostScope&) = delete;
    PostScope& operator=(const PostScope&) = delete;
    void commit();

  private:
    std::shared_ptr<detail::FamilyJournal> family_;
    bool ownsTransaction_ = false;
    bool done_ = false;
};

// Counts the undos (savepoints, rollbacks, failed commits) that changed the family's pages:
// a table whose number moved since it read the family reads it again.
std::uint64_t familyGeneration(File& familyFile);
// Whether the tables of the family of familyFile take writes (FamilyJournal.h has the states).
// True once a post or a commit into the family failed in this process: its tables then refuse
// writes until one of them is opened anew (until the family is let go, when the commit could not
// be undone). False for a file the journal does not cover (it has no family).
bool familyFailed(File& familyFile);
// A post into the family failed part-way, or its files could not be read again. False, doing
// nothing, for a file the journal does not cover: its table keeps the answer itself.
bool markFamilyFailed(File& familyFile);
// A table of the family opened anew.
void familyOpenedAgain(File& familyFile);

// Runs copy (the backup of the family of familyFile before its first post) on a thread of its
// own: the family's files do not change before a commit, and the first write to them waits for
// the copy, failing with its error when it failed. Runs it here when the file is not a family's.
void copyFamilyAside(File& familyFile, std::function<void()> copy);
// Waits for a copy copyFamilyAside started; its error stays for the family's writes.
void awaitFamilyCopy(File& familyFile) noexcept;

// Puts every file of every family this process has open for writing on the disk. Throws
// EngineError naming the file and the system's reason.
void flushAll();

// Rolls back a journal left beside the family of familyFile unless this process or another
// program has the family open for writing. Returns true when it rolled back. Throws EngineError
// when a journal needs rolling back and cannot be (read-only folder, damaged file).
bool recoverFamily(const std::filesystem::path& familyFile);

// Opens a file of a table (Create.cpp, TableImpl.cpp): the files of a table family go through
// its rollback journal, any other file is opened as openPlainFile (FileIo.h) opens it. Throws
// EngineError naming the file and the reason. CreateNew fails when the file exists.
//
// A journal left by a program stopped during a post is rolled back before the first open of the
// family in the process. Opened for writing, the file is locked against other programs, and the
// folder is checked for a live session of the legacy system (Lock.h); either refuses with
// EngineError.
std::unique_ptr<File> openTableFile(const std::filesystem::path& path, File::Mode mode);

}  // namespace pdx
