// The test hooks in front of every file: writes and flushes that fail or stop short on demand
// (FaultInjection), a process stopped at a write (MIGRACAO_KILL_AT_WRITE) or held there
// (MIGRACAO_PAUSE_AT_WRITE), a power cut.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/PathText.h"
#include "paradox/Error.h"
#include "paradox/FileHooks.h"
#include "paradox/PlatformFile.h"
#include "paradox/hooks/FaultInjection.h"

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

// MIGRACAO_PAUSE_AT_WRITE=N: after N writes, the next one waits, for as long as the file named
// by MIGRACAO_PAUSE_FILE (made then) is there: a test holds a program in the middle of its work.
std::atomic<long> gPauseBudget{[] {
    const char* v = std::getenv("MIGRACAO_PAUSE_AT_WRITE");
    return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : -1L;
}()};

void pauseHook() {
    const long left = gPauseBudget.load();
    if (left < 0) return;
    gPauseBudget = left - 1;
    if (left > 0) return;
    const char* name = std::getenv("MIGRACAO_PAUSE_FILE");
    if (name == nullptr || *name == '\0') return;
    const std::filesystem::path file = base::pathFromUtf8(name);
    std::ofstream(file) << "paused\n";
    std::error_code error;
    while (std::filesystem::exists(file, error))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The power-cut simulation: what every file was sent since its last flush, with the bytes
// each write replaced, so that a cut can take the unflushed writes back and keep a random part.
struct Unflushed {
    struct Write {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes, before;  // before: the old bytes (none past the end)
    };
    std::uint64_t flushedSize = 0;
    std::vector<Write> writes;
};

struct PowerCut {
    std::mutex mutex;
    long writesLeft = -1;  // -1: not armed
    std::uint64_t pattern = 0;
    int exitCode = 0;
    bool garble = false;
    std::map<std::string, Unflushed> files;  // by path
};

PowerCut& powerCut() {
    static PowerCut p;
    return p;
}

// Puts back what the disk holds once the power is gone, then ends the process.
[[noreturn]] void cutPower(PowerCut& p) {
    std::mt19937_64 random(p.pattern);
    constexpr std::size_t kSector = 512;
    for (auto& [name, u] : p.files) {
        if (u.writes.empty()) continue;
        std::unique_ptr<File> f;
        try {
            f = platform::openPlatformFile(name, File::Mode::ReadWrite);
        } catch (const EngineError&) {
            continue;  // removed since
        }
        // Back to what was flushed: every write undone, newest first.
        std::uint64_t grownTo = u.flushedSize;
        for (auto it = u.writes.rbegin(); it != u.writes.rend(); ++it) {
            if (!it->before.empty()) f->writeAt(it->offset, it->before);
            grownTo = std::max<std::uint64_t>(grownTo, it->offset + it->bytes.size());
        }
        f->truncate(u.flushedSize);
        // Some sectors of the writes made it, in any order; the file's growth maybe.
        std::uint64_t size = u.flushedSize;
        for (const auto& w : u.writes) {
            for (std::size_t at = 0; at < w.bytes.size(); at += kSector) {
                const std::size_t n = std::min(kSector, w.bytes.size() - at);
                if ((random() & 1U) == 0) {
                    // Lost, or, over bytes the file held, half written: garbage.
                    if (p.garble && w.offset + at + n <= u.flushedSize && (random() & 1U) != 0) {
                        std::vector<std::uint8_t> junk(n);
                        for (auto& b : junk) b = static_cast<std::uint8_t>(random());
                        f->writeAt(w.offset + at, junk);
                    }
                    continue;
                }
                f->writeAt(w.offset + at, std::span<const std::uint8_t>(w.bytes).subspan(at, n));
                size = std::max<std::uint64_t>(size, w.offset + at + n);
            }
        }
        if (grownTo > size && (random() & 1U) != 0) f->truncate(grownTo);  // zeros
    }
    std::_Exit(p.exitCode);
}

void notePowerCutWrite(File& inner, std::uint64_t offset, std::span<const std::uint8_t> data) {
    PowerCut& p = powerCut();
    std::lock_guard<std::mutex> g(p.mutex);
    if (p.writesLeft < 0) return;
    auto [it, fresh] = p.files.try_emplace(inner.path().string());
    Unflushed& u = it->second;
    const std::uint64_t size = inner.size();
    if (fresh || u.writes.empty()) u.flushedSize = size;
    Unflushed::Write w{offset, {data.begin(), data.end()}, {}};
    if (offset < size) {
        w.before.resize(
            static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), size - offset)));
        w.before.resize(inner.readAt(offset, w.before));
    }
    u.writes.push_back(std::move(w));
    if (p.writesLeft == 0) {
        inner.writeAt(offset, data);  // the write happens, and may be lost with the others
        cutPower(p);
    }
    --p.writesLeft;
}

// True when the simulation stands for the disk: what a flush keeps is its to decide.
bool notePowerCutFlush(File& inner) {
    PowerCut& p = powerCut();
    std::lock_guard<std::mutex> g(p.mutex);
    if (p.writesLeft < 0) return false;
    p.files.erase(inner.path().string());
    return true;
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
        pauseHook();
        killHook(*inner_, offset, data);
        notePowerCutWrite(*inner_, offset, data);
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
        if (!notePowerCutFlush(*inner_)) inner_->flush();
    }
    void truncate(std::uint64_t newSize) override {
        inner_->truncate(newSize);
        notePowerCutFlush(*inner_);  // the simulation keeps a cut file as cut
    }
    std::string identity() override { return inner_->identity(); }

  private:
    std::unique_ptr<File> inner_;
};

}  // namespace

namespace hooks {

std::unique_ptr<File> hookFile(std::unique_ptr<File> platformFile) {
    return std::make_unique<HookedFile>(std::move(platformFile));
}

}  // namespace hooks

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

void FaultInjection::powerCutAfter(long n, std::uint64_t pattern, int exitCode, bool garble) {
    PowerCut& p = powerCut();
    std::lock_guard<std::mutex> g(p.mutex);
    p.files.clear();
    p.writesLeft = n;
    p.pattern = pattern;
    p.exitCode = exitCode;
    p.garble = garble;
}

}  // namespace pdx
