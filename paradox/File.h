// A file the engine reads and writes: the platform's (PlatformFile.h), what the test hooks put in
// front of it (FileHooks.h), or a table family's file behind its journal (Journal.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace pdx {

class File {
  public:
    enum class Mode { ReadOnly, ReadWrite, CreateNew };

    virtual ~File() = default;
    // Reads up to out.size() bytes at offset; returns how many were read (short at the end).
    virtual std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // As readAt, for a few bytes that no read of their neighbours follows (the head of every
    // block, walked at open): a cache in front of the file reads only them and keeps nothing.
    virtual std::size_t peekAt(std::uint64_t offset, std::span<std::uint8_t> out) {
        return readAt(offset, out);
    }
    // Writes all bytes at offset or throws EngineError.
    virtual void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
    virtual std::uint64_t size() = 0;
    virtual void flush() = 0;
    // Starts putting the bytes written at [offset, offset + length) on the disk, without waiting:
    // a long copy's flush then waits less. Only a hint; flush() is what makes them durable.
    virtual void startFlush(std::uint64_t /*offset*/, std::uint64_t /*length*/) {}
    virtual void truncate(std::uint64_t size) = 0;
    // Makes the file at least size bytes long, the bytes added zeros (written, so that whatever
    // stands in front of the file sees them as it sees any write).
    virtual void extendTo(std::uint64_t size) {
        constexpr std::uint64_t kChunk = 64u << 10;
        std::vector<std::uint8_t> zeros;
        for (std::uint64_t at = this->size(); at < size;) {
            const auto n = static_cast<std::size_t>(std::min(kChunk, size - at));
            zeros.resize(n, 0);
            writeAt(at, zeros);
            at += n;
        }
    }
    // What tells this physical file from any other while it is open (device and file number),
    // whatever path, case, link or hard link reached it.
    virtual std::string identity() = 0;
    const std::filesystem::path& path() const { return path_; }

  protected:
    explicit File(std::filesystem::path path) : path_(std::move(path)) {}

  private:
    std::filesystem::path path_;
};

}  // namespace pdx
