// POSIX locks: flock() on the files we write (per open file, so closing another descriptor of
// the same file keeps it), and both flock() and fcntl() probes for other programs' locks.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "base/Messages.h"
#include "paradox/Error.h"
#include "paradox/Lock.h"

namespace pdx {
namespace {

std::string identityOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

class PosixLock final : public FileLock {
  public:
    PosixLock(int fd, std::string id) : fd_(fd), id_(std::move(id)) {}
    ~PosixLock() override;
    PosixLock(const PosixLock&) = delete;
    PosixLock& operator=(const PosixLock&) = delete;

  private:
    int fd_;
    std::string id_;
};

struct Held {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<FileLock>> byIdentity;
};

Held& held() {
    static Held h;
    return h;
}

PosixLock::~PosixLock() {
    ::close(fd_);  // drops the flock
}

// A write lock of another process over any byte of the file (Wine maps Windows locks to these).
bool fcntlLockedByOther(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

// A write lock of another process over any byte of the file: what a reader must not overlap.
bool fcntlWriteLockedByOther(int fd) {
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    if (::fcntl(fd, F_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

TableInUse inUse(const std::filesystem::path& file) {
    return TableInUse(base::format(msg::TableInUseByAnotherProgram, {{"file", file.string()}}));
}

EngineError cannotOpen(const std::filesystem::path& file, int err) {
    return EngineError(base::format(msg::LockCannotOpen,
                                    {{"file", file.string()}, {"reason", std::strerror(err)}}));
}

EngineError cannotLock(const std::filesystem::path& file, int err) {
    return EngineError(
        base::format(msg::LockFailed, {{"file", file.string()}, {"reason", std::strerror(err)}}));
}

}  // namespace

std::shared_ptr<FileLock> lockForReading(const std::filesystem::path& file) {
    int flags = O_RDONLY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int fd = ::open(file.c_str(), flags);
    if (fd < 0) throw cannotOpen(file, errno);
    std::string id = identityOf(fd);
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.mutex);
    if (auto it = h.byIdentity.find(id); it != h.byIdentity.end())
        if (auto live = it->second.lock()) {
            ::close(fd);
            return live;
        }
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) throw inUse(file);
        throw cannotLock(file, err);
    }
    if (fcntlWriteLockedByOther(fd)) {
        ::close(fd);
        throw inUse(file);
    }
    // Not kept in the table of held locks: shared locks of one process live side by side.
    return std::make_shared<PosixLock>(fd, id);
}

std::shared_ptr<FileLock> lockForWriting(const std::filesystem::path& file) {
    int flags = O_RDONLY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int fd = ::open(file.c_str(), flags);
    if (fd < 0) throw cannotOpen(file, errno);
    std::string id = identityOf(fd);
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.mutex);
    if (auto it = h.byIdentity.find(id); it != h.byIdentity.end())
        if (auto live = it->second.lock()) {
            ::close(fd);
            return live;
        }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            throw EngineError(
                base::format(msg::TableLockedByAnotherProgram, {{"file", file.string()}}));
        throw cannotLock(file, err);
    }
    if (fcntlLockedByOther(fd)) {
        ::close(fd);
        throw EngineError(
            base::format(msg::TableLockHeldByAnotherProgram, {{"file", file.string()}}));
    }
    auto lock = std::make_shared<PosixLock>(fd, id);
    h.byIdentity[id] = lock;
    return lock;
}

bool heldByAnotherProgram(const std::filesystem::path& file) {
    int flags = O_RDONLY;
#ifdef O_CLOEXEC
    flags |= O_CLOEXEC;
#endif
    int fd = ::open(file.c_str(), flags);
    if (fd < 0) return false;
    bool heldNow = fcntlLockedByOther(fd);
    if (!heldNow) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            heldNow = errno == EWOULDBLOCK;
        else
            ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return heldNow;
}

}  // namespace pdx

#endif
