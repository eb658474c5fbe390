// POSIX files: pread/pwrite at offsets, fdatasync (fsync elsewhere), ftruncate.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/Messages.h"
#include "paradox/Error.h"
#include "paradox/PlatformFile.h"

namespace pdx::platform {
namespace {

std::string reason(int err) {
    return std::strerror(err);
}

class PosixFile final : public File {
  public:
    PosixFile(std::filesystem::path path, int fd) : File(std::move(path)), fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EngineError(base::format(
                    msg::FileReadFailed, {{"file", path().string()}, {"reason", reason(errno)}}));
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                                 static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw EngineError(base::format(
                    msg::FileWriteFailed, {{"file", path().string()}, {"reason", reason(errno)}}));
            }
            done += static_cast<std::size_t>(n);
        }
    }
    std::uint64_t size() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw EngineError(base::format(msg::FileSizeUnreadable,
                                           {{"file", path().string()}, {"reason", reason(errno)}}));
        return static_cast<std::uint64_t>(st.st_size);
    }
    void flush() override {
        // The data and the size that reading it back needs; other metadata may wait.
#if defined(__linux__)
        if (::fdatasync(fd_) != 0)
#else
        if (::fsync(fd_) != 0)
#endif
            throw EngineError(base::format(msg::FileFlushFailed,
                                           {{"file", path().string()}, {"reason", reason(errno)}}));
    }
    void startFlush(std::uint64_t offset, std::uint64_t length) override {
#if defined(__linux__)
        // A failure here changes nothing: the flush that follows reports it.
        (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length),
                                SYNC_FILE_RANGE_WRITE);
#else
        (void)offset;
        (void)length;
#endif
    }
    void truncate(std::uint64_t newSize) override {
        if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0)
            throw EngineError(base::format(msg::FileTruncateFailed,
                                           {{"file", path().string()}, {"reason", reason(errno)}}));
    }

    std::string identity() override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            throw EngineError(base::format(msg::FileIdentityUnreadable,
                                           {{"file", path().string()}, {"reason", reason(errno)}}));
        return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
               std::to_string(static_cast<unsigned long long>(st.st_ino));
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<File> openPlatformFile(const std::filesystem::path& path, File::Mode mode) {
    int flags = O_RDONLY;
    if (mode == File::Mode::ReadWrite) flags = O_RDWR;
    if (mode == File::Mode::CreateNew) flags = O_RDWR | O_CREAT | O_EXCL;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        int err = errno;
        throw EngineError(
            base::format(msg::FileCannotOpen, {{"file", path.string()}, {"reason", reason(err)}}));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw EngineError(base::format(msg::FileCannotOpenFolder, {{"file", path.string()}}));
    }
    return std::make_unique<PosixFile>(path, fd);
}

void syncPlatformFolder(const std::filesystem::path& folder) {
    int flags = O_RDONLY;
#ifdef O_DIRECTORY
    flags |= O_DIRECTORY;
#endif
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    int fd = ::open(dir.c_str(), flags);
    if (fd < 0)
        throw EngineError(base::format(msg::FolderCannotOpen,
                                       {{"folder", dir.string()}, {"reason", reason(errno)}}));
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; their entries are then as safe as they get.
    if (rc != 0 && err != EINVAL && err != ENOTSUP)
        throw EngineError(base::format(msg::FolderFlushFailed,
                                       {{"folder", dir.string()}, {"reason", reason(err)}}));
}

}  // namespace pdx::platform

#endif
