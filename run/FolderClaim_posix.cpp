#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/Messages.h"
#include "run/FolderClaim.h"
#include "settings/DataError.h"

// POSIX: flock() on the lock file, which the kernel releases with the last descriptor.

namespace mig {

namespace fs = std::filesystem;

struct FolderClaim::Impl {
    fs::path folder;
    int fd = -1;
    ~Impl() {
        if (fd >= 0) close(fd);
    }
};

FolderClaim::FolderClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderClaim::~FolderClaim() = default;

std::unique_ptr<FolderClaim> FolderClaim::claimNew(const fs::path& folder) {
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    const fs::path file = folder / kLockFile;
    impl->fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (impl->fd < 0 || flock(impl->fd, LOCK_EX | LOCK_NB) != 0)
        throw DataError(base::format(msg::CannotHoldLockFile,
                                     {{"file", file.string()}, {"error", std::strerror(errno)}}));
    // A program sweeping stale folders may have taken the file between its creation and the
    // lock, and removed the folder since: then the lock holds a file no longer there.
    struct stat held {
    }, named{};
    if (fstat(impl->fd, &held) != 0 || lstat(file.c_str(), &named) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        throw DataError(base::format(msg::FolderRemovedWhileMade, {{"folder", folder.string()}}));
    return std::unique_ptr<FolderClaim>(new FolderClaim(std::move(impl)));
}

std::unique_ptr<FolderClaim> FolderClaim::takeOver(const fs::path& folder) {
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->fd = open((folder / kLockFile).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (impl->fd < 0 || flock(impl->fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
    return std::unique_ptr<FolderClaim>(new FolderClaim(std::move(impl)));
}

void FolderClaim::removeFolder() {
    // The lock is held until the folder is gone: a program that made the folder and has just
    // locked the file sees it removed (claimNew), never half.
    std::error_code error;
    fs::remove_all(impl_->folder, error);
    close(impl_->fd);
    impl_->fd = -1;
}

}  // namespace mig
#endif
