// File: the fault hook in front of the platform's files.
#include "paradox/FileIo.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include "paradox/Journal.h"
#include "paradox/Lock.h"
#include "paradox/PlatformFile.h"
#include "paradox/Table.h"

namespace pdx {
namespace {

enum class WriteFault { None, Fail, Short };

std::atomic<long> gWritesSeen{0};
std::atomic<long> gWriteBudget{-1};  // writes still allowed before the fault; -1 = no fault
std::atomic<int> gWriteFault{static_cast<int>(WriteFault::None)};
std::atomic<long> gFlushBudget{-1};

// MIGRACAO_KILL_AT_WRITE: writes left before the process stops itself; -1 = never.
std::atomic<long> gKillBudget{[] {
    const char* v = std::getenv("MIGRACAO_KILL_AT_WRITE");
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : -1L;
}()};

[[noreturn]] void stopLikeKill() {
#ifdef SIGKILL
    std::raise(SIGKILL);
#endif
    std::_Exit(137);
}

void killHook(File& inner, std::uint64_t offset, std::span<const std::uint8_t> data) {
    long left = gKillBudget.load();
    if (left < 0) return;
    if (left == 0) {
        const char* mode = std::getenv("MIGRACAO_KILL_WRITE_MODE");
        if (mode != nullptr && std::string(mode) == "short" && data.size() > 1)
            inner.writeAt(offset, data.first(data.size() / 2));
        stopLikeKill();
    }
    gKillBudget = left - 1;
}

class HookedFile final : public File {
  public:
    explicit HookedFile(std::unique_ptr<File> inner)
        : File(inner->path()), inner_(std::move(inner)) {}

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return inner_->readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        ++gWritesSeen;
        killHook(*inner_, offset, data);
        auto fault = static_cast<WriteFault>(gWriteFault.load());
        if (fault != WriteFault::None) {
            long left = gWriteBudget.load();
            if (left == 0) {
                if (fault == WriteFault::Short && data.size() > 1)
                    inner_->writeAt(offset, data.first(data.size() / 2));
                throw EngineError(path().string() + ": write failed: injected fault");
            }
            if (left > 0) gWriteBudget = left - 1;
        }
        inner_->writeAt(offset, data);
    }
    std::uint64_t size() override { return inner_->size(); }
    void flush() override {
        long left = gFlushBudget.load();
        if (left == 0) throw EngineError(path().string() + ": flush failed: injected fault");
        if (left > 0) gFlushBudget = left - 1;
        inner_->flush();
    }
    void truncate(std::uint64_t newSize) override { inner_->truncate(newSize); }
    std::string identity() override { return inner_->identity(); }
    std::shared_ptr<detail::FamilyJournal> family() override { return inner_->family(); }

  private:
    std::unique_ptr<File> inner_;
};

}  // namespace

namespace detail {
std::unique_ptr<File> journaled(std::unique_ptr<File> inner, File::Mode mode);
}

std::unique_ptr<File> openFile(const std::filesystem::path& path, File::Mode mode) {
    if (!isFamilyFile(path))
        return std::make_unique<HookedFile>(platform::openPlatformFile(path, mode));
    if (mode != File::Mode::ReadOnly) checkFolderFree(path.parent_path());
    // The hook sits below the journal: it sees the writes that reach the file.
    return detail::journaled(std::make_unique<HookedFile>(platform::openPlatformFile(path, mode)),
                             mode);
}

std::unique_ptr<File> openUnjournaledFile(const std::filesystem::path& path, File::Mode mode) {
    return std::make_unique<HookedFile>(platform::openPlatformFile(path, mode));
}

void FaultInjection::failWriteAfter(long n) {
    gWriteBudget = n;
    gWriteFault = static_cast<int>(WriteFault::Fail);
}

void FaultInjection::shortWriteAfter(long n) {
    gWriteBudget = n;
    gWriteFault = static_cast<int>(WriteFault::Short);
}

void FaultInjection::failFlushAfter(long n) {
    gFlushBudget = n;
}

void FaultInjection::reset() {
    gWriteFault = static_cast<int>(WriteFault::None);
    gWriteBudget = -1;
    gFlushBudget = -1;
    gWritesSeen = 0;
}

long FaultInjection::writesSeen() {
    return gWritesSeen.load();
}

}  // namespace pdx
