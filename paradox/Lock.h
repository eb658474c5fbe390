// Locks that keep two writers (another Migração, or the legacy system) off the same tables.
// One platform file per system: Lock_posix.cpp (flock and fcntl advisory locks),
// Lock_win32.cpp (share modes and LockFileEx).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pdx {

// Held while a table file is open for writing; released when destroyed.
class FileLock {
  public:
    virtual ~FileLock() = default;
};

// Takes an exclusive lock on a file that this process is about to write. Within the process
// the lock is shared (the same file may be opened twice by one program). Throws EngineError
// naming the file when another program holds it.
std::shared_ptr<FileLock> lockForWriting(const std::filesystem::path& file);

// Takes a shared lock on a file this process is about to read without writing it: another
// program's writer lock (ours, or a byte-range write lock such as the legacy system's under
// Wine) means the file may be half-written, and throws TableInUse naming the file; while the
// shared lock is held, no other program of ours can start writing the file. A file this process
// already holds for writing needs no more. Released when destroyed.
std::shared_ptr<FileLock> lockForReading(const std::filesystem::path& file);

// True when another program holds the file open or locked in a way that shows it is using it
// (a lock file of a live session). Never creates, changes or deletes the file; false when it
// does not exist.
bool heldByAnotherProgram(const std::filesystem::path& file);

// Refuses (EngineError naming the folder) when a session of the legacy system is live in the
// folder: one of its lock files (PDOXUSRS.LCK, PARADOX.LCK, any case) is held by another program.
void checkFolderFree(const std::filesystem::path& folder);

}  // namespace pdx
