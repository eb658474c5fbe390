// The one door of every Paradox file read and write, so that tests can make the Nth write or
// flush fail or stop short (FaultInjection), and so that the platform calls stay in one file
// per platform (PlatformFile_posix.cpp, PlatformFile_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace pdx {

namespace detail {
class FamilyJournal;
}

class File {
  public:
    enum class Mode { ReadOnly, ReadWrite, CreateNew };

    virtual ~File() = default;
    // Reads up to out.size() bytes at offset; returns how many were read (short at the end).
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Writes all bytes at offset or throws EngineError.
    virtual void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
    virtual std::uint64_t size() = 0;
    virtual void flush() = 0;
    virtual void truncate(std::uint64_t size) = 0;
    // What tells this physical file from any other while it is open (device and file number),
    // whatever path, case, link or hard link reached it.
    virtual std::string identity() = 0;
    const std::filesystem::path& path() const { return path_; }
    // The journal of the table family the file belongs to (null for other files).
    virtual std::shared_ptr<detail::FamilyJournal> family() { return nullptr; }

  protected:
    explicit File(std::filesystem::path path) : path_(std::move(path)) {}

  private:
    std::filesystem::path path_;
};

// Opens a file through the platform (and through the fault hook). Throws EngineError naming the
// file and the reason. CreateNew fails when the file exists.
//
// The files of a table family (Journal.h) go through its rollback journal too: a journal left
// by a program stopped during a post is rolled back before the first open of the family in the
// process. Opened for writing, the file is locked against other programs, and the folder is
// checked for a live session of the legacy system (Lock.h); either refuses with EngineError.
std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode);

// The same without the journal and the locks (the journal itself, backups).
std::unique_ptr<File> openUnjournaledFile(const std::filesystem::path& path, File::Mode mode);

// Process-wide test hook. Counting starts at the call; n = 0 makes the very next write fail.
// A whole program can be stopped at a write from outside: MIGRACAO_KILL_AT_WRITE=N kills the
// process (as kill -9 would) instead of doing the write after N successful writes;
// MIGRACAO_KILL_WRITE_MODE=short writes the first half of that write before.
class FaultInjection {
  public:
    // The write after n successful writes throws, writing nothing.
    static void failWriteAfter(long n);
    // The write after n successful writes writes only its first half, then throws.
    static void shortWriteAfter(long n);
    // The flush after n successful flushes throws.
    static void failFlushAfter(long n);
    // Back to normal.
    static void reset();
    // Writes seen since the last reset (whether they failed or not).
    static long writesSeen();
    // A power cut at the write after n successful writes (that write included): of every
    // write made since its file was last flushed, each 512-byte sector is kept or dropped at
    // random (seeded), as a disk cache may lose them; a file grown since then keeps a random
    // part of the growth. Then the process ends at once with exitCode, as the machine would.
    // Counting starts at the call. Meant for a child process of a test.
    static void powerCutAfter(long n, std::uint64_t pattern, int exitCode);
};

// Asks the system to put the folder's entries (a file just made in it) on the disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace pdx
