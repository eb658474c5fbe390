#ifdef _WIN32
#include <windows.h>

#include <system_error>

#include "base/Messages.h"
#include "run/FolderClaim.h"
#include "settings/DataError.h"

// Windows: the lock file is open with no sharing at all; nobody else can open it until the
// handle is closed, which the system does when the program ends.

namespace mig {

namespace fs = std::filesystem;

struct FolderClaim::Impl {
    fs::path folder;
    HANDLE handle = INVALID_HANDLE_VALUE;
    ~Impl() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

FolderClaim::FolderClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderClaim::~FolderClaim() = default;

namespace {

HANDLE openLockFile(const fs::path& file, DWORD disposition) {
    return CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::unique_ptr<FolderClaim> FolderClaim::claimNew(const fs::path& folder) {
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    const fs::path file = folder / kLockFile;
    // Made and held in one step.
    impl->handle = openLockFile(file, CREATE_NEW);
    if (impl->handle == INVALID_HANDLE_VALUE)
        throw DataError(base::format(
            msg::CannotHoldLockFile,
            {{"file", file.string()},
             {"error", std::system_category().message(static_cast<int>(GetLastError()))}}));
    return std::unique_ptr<FolderClaim>(new FolderClaim(std::move(impl)));
}

std::unique_ptr<FolderClaim> FolderClaim::takeOver(const fs::path& folder) {
    auto impl = std::make_unique<Impl>();
    impl->folder = folder;
    impl->handle = openLockFile(folder / kLockFile, OPEN_EXISTING);
    if (impl->handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<FolderClaim>(new FolderClaim(std::move(impl)));
}

void FolderClaim::removeFolder() {
    // A file open without shared deletion cannot be removed: the lock goes first. No program
    // claims the folder again meanwhile: a claim is only ever made in a folder just made.
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
    std::error_code error;
    fs::remove_all(impl_->folder, error);
}

}  // namespace mig
#endif
