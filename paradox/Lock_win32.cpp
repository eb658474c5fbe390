// Windows locks: a byte-range lock far past the end of the file marks a table we write; a lock
// file opened with no sharing tells whether the legacy system holds it.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <map>
#include <mutex>

#include "base/Messages.h"
#include "paradox/Error.h"
#include "paradox/Lock.h"

namespace pdx {
namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFF0u;  // far past any table's size

class WinLock final : public FileLock {
  public:
    explicit WinLock(HANDLE h) : h_(h) {}
    ~WinLock() override {
        OVERLAPPED ov{};
        ov.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(h_, 0, 1, 0, &ov);
        CloseHandle(h_);
    }
    WinLock(const WinLock&) = delete;
    WinLock& operator=(const WinLock&) = delete;

  private:
    HANDLE h_;
};

struct Held {
    std::mutex mutex;
    std::map<std::wstring, std::weak_ptr<FileLock>> byPath;
};

Held& held() {
    static Held h;
    return h;
}

EngineError cannotOpen(const std::filesystem::path& file, DWORD err) {
    return EngineError(
        base::format(msg::LockCannotOpenNumber, {{"file", file.string()}, {"number", err}}));
}

}  // namespace

std::shared_ptr<FileLock> lockForWriting(const std::filesystem::path& file) {
    std::error_code ec;
    std::wstring key = std::filesystem::weakly_canonical(file, ec).wstring();
    if (ec) key = file.wstring();
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.mutex);
    if (auto it = h.byPath.find(key); it != h.byPath.end())
        if (auto live = it->second.lock()) return live;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw cannotOpen(file, GetLastError());
    OVERLAPPED ov{};
    ov.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        CloseHandle(handle);
        throw EngineError(
            base::format(msg::TableLockedByAnotherProgram, {{"file", file.string()}}));
    }
    auto lock = std::make_shared<WinLock>(handle);
    h.byPath[key] = lock;
    return lock;
}

std::shared_ptr<FileLock> lockForReading(const std::filesystem::path& file) {
    std::error_code ec;
    std::wstring key = std::filesystem::weakly_canonical(file, ec).wstring();
    if (ec) key = file.wstring();
    Held& h = held();
    std::lock_guard<std::mutex> guard(h.mutex);
    if (auto it = h.byPath.find(key); it != h.byPath.end())
        if (auto live = it->second.lock()) return live;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw cannotOpen(file, GetLastError());
    // Shared: it sits beside other readers' and waits for no one; a writer's exclusive lock on
    // the same byte refuses it.
    OVERLAPPED ov{};
    ov.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
        CloseHandle(handle);
        throw TableInUse(base::format(msg::TableInUseByAnotherProgram, {{"file", file.string()}}));
    }
    return std::make_shared<WinLock>(handle);
}

bool heldByAnotherProgram(const std::filesystem::path& file) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
}

}  // namespace pdx

#endif
