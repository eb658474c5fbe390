// Windows files: ReadFile/WriteFile at offsets, FlushFileBuffers, SetEndOfFile.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "base/Messages.h"
#include "base/PathText.h"
#include "paradox/Error.h"
#include "paradox/PlatformFile.h"

namespace pdx::platform {
namespace {

// The system's text for an error, in UTF-8. A message names it first among its values, so that
// nothing runs between the failing call and GetLastError.
std::string reason(DWORD err) {
    // This one code gets the program's own wording; the others take the system's text.
    if (err == ERROR_SHARING_VIOLATION) return base::format(msg::FileSharingViolation);
    wchar_t buffer[512] = {};
    // No arguments are passed, so inserts such as %1 must stay as they stand in the text. On
    // failure n is 0, which leaves the text empty and leads to the error number below.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, err, 0, buffer, 512, nullptr);
    std::string text = base::utf8OfPath(std::filesystem::path(std::wstring(buffer, n)));
    // System messages end in a line break, which would split the sentence the reason is put into.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? base::format(msg::SystemErrorNumber, {{"number", err}}) : text;
}

// Splits a 64-bit offset into the two halves the API takes: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. Reads and writes name their position this way instead of relying on the handle's
// file pointer.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

// One system handle, closed with its last user.
struct Handle {
    // Takes ownership of a handle already checked against INVALID_HANDLE_VALUE, as both opens
    // below do.
    explicit Handle(HANDLE system) : h(system) {}
    ~Handle() { CloseHandle(h); }
    // A copy would close the same system handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE h;
};

// The handles this program holds for writing, by full path (any case). A file written is
// shared with no other writer, and that includes this program's own second open (the page
// cache, a rollback): so every writer in the process goes through the one handle.
struct Writers {
    std::mutex mutex;
    // Weak, so that the map keeps no file open: the handle closes with its last WinFile, and the
    // expired entry stays until a later open of that path replaces it.
    std::map<std::wstring, std::weak_ptr<Handle>> byPath;
};

Writers& writers() {
    static Writers w;
    return w;
}

// Makes one key of a path's spellings: relative names become full and case is dropped. The file
// need not exist yet, which CreateNew relies on.
std::wstring writerKey(const std::filesystem::path& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            full = path.wstring();
            break;
        }
        // On success n leaves out the final NUL and is below the buffer's size; when the buffer is
        // too small, n counts the NUL too. A path of 300 characters returns 301 against the first
        // 260, then 300 against 301, and the loop ends.
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
    return full;
}

class WinFile final : public File {
  public:
    // h_ is read from handle_, not from the parameter, which is empty after the move. This needs
    // handle_ declared before h_.
    WinFile(std::filesystem::path path, std::shared_ptr<Handle> handle)
        : File(std::move(path)), handle_(std::move(handle)), h_(handle_->h) {}

    // Returns the bytes read, fewer than asked for only when the file ends first; other failures
    // throw.
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            OVERLAPPED ov = at(offset + done);
            // The API counts in 32 bits, so a long read goes in steps of at most 1 GiB: 2.5 GiB
            // takes at least three.
            DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(h_, out.data() + done, want, &got, &ov)) {
                DWORD err = GetLastError();
                // A read that starts at or past the end reports this error when it is given an
                // offset; here it is a normal end.
                if (err == ERROR_HANDLE_EOF) break;
                throw EngineError(base::format(
                    msg::FileReadFailed, {{"file", path().string()}, {"reason", reason(err)}}));
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        std::size_t done = 0;
        while (done < data.size()) {
            OVERLAPPED ov = at(offset + done);
            DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
            DWORD put = 0;
            if (!WriteFile(h_, data.data() + done, want, &put, &ov))
                throw EngineError(
                    base::format(msg::FileWriteFailed,
                                 {{"reason", reason(GetLastError())}, {"file", path().string()}}));
            done += put;
        }
    }
    std::uint64_t size() override {
        LARGE_INTEGER s{};
        if (!GetFileSizeEx(h_, &s))
            throw EngineError(
                base::format(msg::FileSizeUnreadable,
                             {{"reason", reason(GetLastError())}, {"file", path().string()}}));
        return static_cast<std::uint64_t>(s.QuadPart);
    }
    // The system wants write access for this call, so it throws on a file opened ReadOnly.
    void flush() override {
        if (!FlushFileBuffers(h_))
            throw EngineError(
                base::format(msg::FileFlushFailed,
                             {{"reason", reason(GetLastError())}, {"file", path().string()}}));
    }
    // SetEndOfFile cuts or extends the file at the file pointer, so the pointer has to be moved
    // first.
    void truncate(std::uint64_t newSize) override {
        LARGE_INTEGER pos{};
        pos.QuadPart = static_cast<LONGLONG>(newSize);
        if (!SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(h_))
            throw EngineError(
                base::format(msg::FileTruncateFailed,
                             {{"reason", reason(GetLastError())}, {"file", path().string()}}));
    }

    // Volume and file index name the file itself, so two paths to one file, such as hard links,
    // give the same text.
    std::string identity() override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h_, &info))
            throw EngineError(
                base::format(msg::FileIdentityUnreadable,
                             {{"reason", reason(GetLastError())}, {"file", path().string()}}));
        return std::to_string(info.dwVolumeSerialNumber) + ":" +
               std::to_string(info.nFileIndexHigh) + ":" + std::to_string(info.nFileIndexLow);
    }

  private:
    std::shared_ptr<Handle> handle_;
    HANDLE h_;
};

}  // namespace

std::unique_ptr<File> openPlatformFile(const std::filesystem::path& path, File::Mode mode) {
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    // Read-only, others may go on reading and writing; written, others may read, and no other
    // program may open the file for writing while we hold it (nor we while another does).
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (mode != File::Mode::ReadOnly) {
        access |= GENERIC_WRITE;
        share = FILE_SHARE_READ;
    }
    if (mode == File::Mode::CreateNew) disposition = CREATE_NEW;
    if (mode == File::Mode::ReadOnly) {
        HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw EngineError(base::format(msg::FileCannotOpen, {{"reason", reason(GetLastError())},
                                                                 {"file", path.string()}}));
        return std::make_unique<WinFile>(path, std::make_shared<Handle>(h));
    }
    const std::wstring key = writerKey(path);
    Writers& w = writers();
    // Held from the lookup until the new entry is stored: two threads opening one path could
    // otherwise both find no handle, and the second CreateFileW would be refused by the first
    // one's sharing mode.
    std::lock_guard<std::mutex> guard(w.mutex);
    if (auto it = w.byPath.find(key); it != w.byPath.end()) {
        if (auto live = it->second.lock()) {
            // An open handle proves the file exists, so CreateNew fails here just as CREATE_NEW
            // would.
            if (mode == File::Mode::CreateNew)
                throw EngineError(
                    base::format(msg::FileCannotCreateExists, {{"file", path.string()}}));
            return std::make_unique<WinFile>(path, std::move(live));
        }
    }
    HANDLE h = CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw EngineError(base::format(
            msg::FileCannotOpen, {{"reason", reason(GetLastError())}, {"file", path.string()}}));
    auto handle = std::make_shared<Handle>(h);
    // Stored before the move below empties the local pointer; an expired entry under this key is
    // overwritten.
    w.byPath[key] = handle;
    return std::make_unique<WinFile>(path, std::move(handle));
}

void syncPlatformFolder(const std::filesystem::path&) {
    // NTFS keeps a folder's entries in its own journal: nothing to ask.
}

}  // namespace pdx::platform

#endif
