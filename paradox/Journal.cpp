// The rollback journal: pre-images of every region a post writes, kept in NAME.MJ until the post
// has returned, and rolled back at the next open when it did not.
#include "paradox/Journal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "paradox/Backup.h"
#include "paradox/FileIo.h"
#include "paradox/JournalFormat.h"
#include "paradox/Lock.h"
#include "paradox/Table.h"

namespace pdx {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

fs::path folderOf(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
}

std::string familyKey(const fs::path& file) {
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(fs::absolute(folderOf(file), ec), ec);
    return dir.string() + "/" + lower(file.stem().string());
}

std::mutex gOptionsMutex;
SafetyOptions gOptions;

// An existing journal beside the family, any case; empty when none.
fs::path findJournal(const fs::path& familyFile) {
    fs::path exact = journalPathFor(familyFile);
    std::error_code ec;
    if (fs::exists(exact, ec)) return exact;
    const std::string stem = lower(familyFile.stem().string());
    for (fs::directory_iterator it(folderOf(familyFile), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (lower(p.stem().string()) == stem && lower(p.extension().string()) == ".mj") return p;
    }
    return {};
}

// Puts back every region of a journal's records (newest first, so the oldest pre-image of a
// region wins) and cuts each file back to its size before the post; then flushes the files.
void applyRollback(const fs::path& folder, const fs::path& journalName,
                   const std::vector<JournalRecord>& records) {
    std::map<std::string, std::unique_ptr<File>> files;
    auto fileFor = [&](const std::string& name) -> File& {
        auto& f = files[name];
        if (!f) f = openUnjournaledFile(folder / name, File::Mode::ReadWrite);
        return *f;
    };
    try {
        for (auto it = records.rbegin(); it != records.rend(); ++it) {
            if (it->kind == JournalRecord::Kind::Size) {
                File& f = fileFor(it->file);
                if (it->offset < f.size()) f.truncate(it->offset);
            } else
                fileFor(it->file).writeAt(it->offset, it->bytes);
        }
        for (auto& [name, f] : files) f->flush();
    } catch (const EngineError& e) {
        throw EngineError((folder / journalName).string() +
                          ": a post cut short must be rolled back before the table is used, "
                          "and the rollback failed: " +
                          e.what());
    }
}

std::vector<JournalRecord> readJournal(File& journal,
                                       std::optional<std::uint64_t> post = std::nullopt) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(journal.size()));
    bytes.resize(journal.readAt(0, bytes));
    try {
        return parseJournalFile(bytes, post).records;
    } catch (const EngineError& e) {
        throw EngineError(journal.path().string() + ": " + e.what() +
                          "; move it away only if no program was stopped while writing this table");
    }
}

// True when the journal holds the records of a post that did not return (a damaged journal
// counts: reading it says why).
bool holdsRecords(const fs::path& journal) {
    try {
        auto j = openUnjournaledFile(journal, File::Mode::ReadOnly);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(j->size()));
        bytes.resize(j->readAt(0, bytes));
        return !parseJournal(bytes).empty();
    } catch (const EngineError&) {
        return true;
    }
}

// The last regions a file opened for writing read or wrote, so that a post writes and journals
// only the bytes it changes, and reads back no block it has just written. Only files this
// process holds locked for writing keep one: no one else can change their bytes.
class RegionCache {
  public:
    static constexpr std::size_t kSmallest = 64;      // hints and counters are not kept alone
    static constexpr std::size_t kBudget = 256u << 10;  // bytes kept per file

    // The kept bytes of [offset, offset + size) when one region holds them all; else null.
    const std::uint8_t* find(std::uint64_t offset, std::size_t size) {
        for (auto it = firstThatMayHold(offset); it != regions_.end() && it->first <= offset;
             ++it) {
            Region& r = it->second;
            if (offset + size <= it->first + r.bytes.size()) {
                r.used = ++tick_;
                return r.bytes.data() + (offset - it->first);
            }
        }
        return nullptr;
    }

    void remember(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        if (bytes.size() < kSmallest || bytes.size() > kBudget / 4) return;
        forget(offset, bytes.size());
        bytes_ += bytes.size();
        maxRegion_ = std::max(maxRegion_, bytes.size());
        regions_[offset] = Region{{bytes.begin(), bytes.end()}, ++tick_};
        if (bytes_ > kBudget) evictOldest();
    }

    // Copies [offset, offset + out.size()) into out when kept regions cover all of it.
    bool copy(std::uint64_t offset, std::span<std::uint8_t> out) {
        std::uint64_t at = offset;
        const std::uint64_t end = offset + out.size();
        for (auto it = firstThatMayHold(offset);
             it != regions_.end() && it->first <= at && at < end; ++it) {
            const std::uint64_t regionEnd = it->first + it->second.bytes.size();
            if (regionEnd <= at) continue;
            const std::uint64_t upTo = std::min(end, regionEnd);
            std::memcpy(out.data() + (at - offset), it->second.bytes.data() + (at - it->first),
                        static_cast<std::size_t>(upTo - at));
            at = upTo;
        }
        return at == end;
    }

    // Writes bytes into every region they overlap.
    void update(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        const std::uint64_t end = offset + bytes.size();
        for (auto it = firstThatMayHold(offset); it != regions_.end() && it->first < end; ++it) {
            Region& r = it->second;
            std::uint64_t a = std::max(offset, it->first);
            std::uint64_t b = std::min(end, it->first + r.bytes.size());
            if (a < b)
                std::memcpy(r.bytes.data() + (a - it->first), bytes.data() + (a - offset),
                            static_cast<std::size_t>(b - a));
        }
    }

    // Drops every region overlapping [offset, offset + size).
    void forget(std::uint64_t offset, std::uint64_t size) {
        const std::uint64_t end = offset + size;
        for (auto it = firstThatMayHold(offset); it != regions_.end() && it->first < end;) {
            if (it->first + it->second.bytes.size() > offset) {
                bytes_ -= it->second.bytes.size();
                it = regions_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void clear() {
        regions_.clear();
        bytes_ = 0;
    }

  private:
    struct Region {
        std::vector<std::uint8_t> bytes;
        std::uint64_t used = 0;
    };

    std::map<std::uint64_t, Region>::iterator firstThatMayHold(std::uint64_t offset) {
        return regions_.lower_bound(offset >= maxRegion_ ? offset - maxRegion_ + 1 : 0);
    }

    // Keeps the most recently used half.
    void evictOldest() {
        std::vector<std::uint64_t> ticks;
        ticks.reserve(regions_.size());
        for (const auto& [offset, r] : regions_) ticks.push_back(r.used);
        auto mid = ticks.begin() + static_cast<std::ptrdiff_t>(ticks.size() / 2);
        std::nth_element(ticks.begin(), mid, ticks.end());
        const std::uint64_t keepFrom = *mid;
        for (auto it = regions_.begin(); it != regions_.end();) {
            if (it->second.used < keepFrom) {
                bytes_ -= it->second.bytes.size();
                it = regions_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::map<std::uint64_t, Region> regions_;
    std::size_t bytes_ = 0;
    std::size_t maxRegion_ = 1;
    std::uint64_t tick_ = 0;
};

// The runs of bytes where now differs from before; runs closer than kGap are joined (one
// system call costs more than rewriting a few equal bytes).
struct Run {
    std::size_t from, to;
};

void changedRuns(const std::uint8_t* before, const std::uint8_t* now, std::size_t n,
                 std::vector<Run>& runs) {
    constexpr std::size_t kGap = 128;
    auto skipEqual = [&](std::size_t i) {
        while (i + 512 <= n && std::memcmp(before + i, now + i, 512) == 0) i += 512;
        while (i + 64 <= n && std::memcmp(before + i, now + i, 64) == 0) i += 64;
        while (i + 8 <= n && std::memcmp(before + i, now + i, 8) == 0) i += 8;
        while (i < n && before[i] == now[i]) ++i;
        return i;
    };
    auto skipDifferent = [&](std::size_t i) {
        while (i < n && before[i] != now[i]) ++i;
        return i;
    };
    runs.clear();
    std::size_t i = skipEqual(0);
    while (i < n) {
        const std::size_t from = i;
        std::size_t to = skipDifferent(i);
        for (;;) {
            std::size_t next = skipEqual(to);
            if (next >= n || next - to >= kGap) break;
            to = skipDifferent(next);
        }
        runs.push_back({from, to});
        i = skipEqual(to);
    }
}

class JournaledFile;

}  // namespace

using detail::FamilyJournal;

namespace detail {

class FamilyJournal {
  public:
    FamilyJournal(fs::path folder, std::string stem)
        : folder_(std::move(folder)), stem_(std::move(stem)) {}
    ~FamilyJournal() {
        if (!journal_) return;
        bool empty = journalSize_ <= kJournalHeaderSize;
        journal_.reset();
        std::error_code ec;
        if (empty) fs::remove(journalPath_, ec);
        lock_.reset();
    }
    FamilyJournal(const FamilyJournal&) = delete;
    FamilyJournal& operator=(const FamilyJournal&) = delete;

    void attach(JournaledFile* f) {
        std::lock_guard<std::mutex> g(mutex_);
        files_.insert(f);
    }
    void detach(JournaledFile* f) {
        std::lock_guard<std::mutex> g(mutex_);
        files_.erase(f);
        touched_.erase(f);
        written_.erase(f);
    }

    void begin(const fs::path& familyFile) {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0) {
            failed_ = false;
            SafetyOptions o = safetyOptions();
            perPost_ = o.durability == Durability::PerPost;
            if (o.backup && !backedUp_) {
                backupFamilyForSession(familyFile, o.backupFolder);
                backedUp_ = true;
            }
        }
        ++depth_;
    }

    void end(bool committed);

    bool inPost() {
        std::lock_guard<std::mutex> g(mutex_);
        return depth_ > 0;
    }

    // Called by a family file for a write of the post under way: oldBytes are the bytes it
    // replaces at offset (none past the end), sizeBefore the file's size as it stands. The
    // journal record is kept until the post ends.
    void journalRegion(JournaledFile& f, const std::string& name, std::uint64_t sizeBefore,
                       std::uint64_t offset, std::span<const std::uint8_t> oldBytes) {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0) return;
        openJournal();
        if (touched_.insert(&f).second) {
            appendRecord(out_, JournalRecord::Kind::Size, name, sizeBefore, {}, post_);
            written_.insert(&f);
        }
        if (!oldBytes.empty())
            appendRecord(out_, JournalRecord::Kind::Bytes, name, offset, oldBytes, post_);
    }

    // The bytes a post writes wait until it ends: then the journal goes out in one write
    // before any of them.
    void defer(JournaledFile& f, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        std::lock_guard<std::mutex> g(mutex_);
        deferred_.push_back({&f, offset, {bytes.begin(), bytes.end()}});
    }

    // Lays the post's waiting writes to f over what was read from the file at offset.
    void overlay(JournaledFile& f, std::uint64_t offset, std::span<std::uint8_t> out) {
        std::lock_guard<std::mutex> g(mutex_);
        const std::uint64_t end = offset + out.size();
        for (const Deferred& d : deferred_) {
            if (d.file != &f) continue;
            std::uint64_t a = std::max(offset, d.offset);
            std::uint64_t b = std::min(end, d.offset + d.bytes.size());
            if (a < b)
                std::memcpy(out.data() + (a - offset), d.bytes.data() + (a - d.offset),
                            static_cast<std::size_t>(b - a));
        }
    }

    void flushFiles();

    bool live() {
        std::lock_guard<std::mutex> g(mutex_);
        return journal_ != nullptr || !files_.empty();
    }

  private:
    void openJournal() {
        if (journal_) return;
        journalPath_ = folder_ / (stem_ + ".MJ");
        fs::path existing = findJournal(journalPath_);
        if (!existing.empty()) journalPath_ = existing;
        std::error_code ec;
        journal_ =
            openUnjournaledFile(journalPath_, fs::exists(journalPath_, ec) ? File::Mode::ReadWrite
                                                                           : File::Mode::CreateNew);
        lock_ = lockForWriting(journalPath_);
        if (journal_->size() != 0) {
            // Left by a post that could not be rolled back in this process: put it back first.
            // The post under way was prepared on what the files held before.
            applyRollback(folder_, journalPath_.filename(), readJournal(*journal_));
            journal_->truncate(0);
            journal_->writeAt(0, journalHeader(1));
            post_ = 1;
            journalSize_ = kJournalHeaderSize;
            throw EngineError(journalPath_.string() +
                              ": a post cut short earlier was rolled back; open the table again");
        }
        post_ = 1;
        journal_->writeAt(0, journalHeader(post_));
        journalSize_ = kJournalHeaderSize;
    }

    // The records written so far no longer count: the header takes the next post number.
    void retireRecords() {
        std::uint8_t number[kJournalPostSize];
        putPostNumber(number, post_ + 1);
        journal_->writeAt(kJournalPostOffset, number);
        ++post_;
        journalSize_ = kJournalHeaderSize;
    }

    // Journal, then the files, then the records retired.
    void writePost();
    // Forgets what a post that failed had prepared; puts back what it wrote.
    void abandonPost() {
        deferred_.clear();
        out_.clear();
        rollbackNow();
        forgetFileContents();
    }

    void rollbackNow() {
        written_.clear();
        if (!journal_ || journalSize_ <= kJournalHeaderSize) return;
        try {
            applyRollback(folder_, journalPath_.filename(), readJournal(*journal_, post_));
            forgetFileContents();
            retireRecords();
        } catch (const EngineError&) {
            // The journal stays; the next open rolls it back once the cause is gone.
            forgetFileContents();
        }
    }

    // The rollback wrote the files behind their open objects' backs.
    void forgetFileContents();

    std::mutex mutex_;
    fs::path folder_;
    std::string stem_;
    fs::path journalPath_;
    std::unique_ptr<File> journal_;
    std::shared_ptr<FileLock> lock_;
    std::uint64_t journalSize_ = 0;
    std::uint64_t post_ = 1;
    std::vector<std::uint8_t> out_;  // the post's journal records, not yet written
    struct Deferred {
        JournaledFile* file;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Deferred> deferred_;
    std::vector<std::uint8_t> joined_;
    int depth_ = 0;
    bool failed_ = false;
    bool perPost_ = false;
    bool backedUp_ = false;
    std::set<JournaledFile*> files_;
    std::set<JournaledFile*> touched_;
    std::set<JournaledFile*> written_;
};

}  // namespace detail

namespace {

struct Families {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<FamilyJournal>> byKey;
};

Families& families() {
    static Families f;
    return f;
}

class JournaledFile final : public File {
  public:
    JournaledFile(std::unique_ptr<File> inner, std::shared_ptr<FamilyJournal> family,
                  std::shared_ptr<FileLock> lock, bool writable)
        : File(inner->path()),
          inner_(std::move(inner)),
          family_(std::move(family)),
          lock_(std::move(lock)),
          name_(path().filename().string()),
          writable_(writable) {
        family_->attach(this);
    }
    ~JournaledFile() override { family_->detach(this); }
    JournaledFile(const JournaledFile&) = delete;
    JournaledFile& operator=(const JournaledFile&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (!writable_) return inner_->readAt(offset, out);
        if (const std::uint8_t* kept = cache_.find(offset, out.size())) {
            std::memcpy(out.data(), kept, out.size());
            return out.size();
        }
        std::size_t n = inner_->readAt(offset, out);
        if (family_->inPost()) {
            // Bytes the post under way has written but not yet sent lie past the file's end too.
            const std::uint64_t logical = size();
            if (offset < logical) {
                const auto want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), logical - offset));
                if (want > n) {
                    std::memset(out.data() + n, 0, want - n);
                    n = want;
                }
            }
            if (n > 0) family_->overlay(*this, offset, out.first(n));
        }
        if (n == out.size()) cache_.remember(offset, out);
        return n;
    }

    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (!writable_ || !family_->inPost()) {
            writeThrough(offset, data);
            cache_.update(offset, data);
            return;
        }
        const std::uint64_t sizeBefore = size();
        if (const std::uint8_t* kept = cache_.find(offset, data.size())) {
            changedRuns(kept, data.data(), data.size(), runs_);
            for (const Run& r : runs_) {
                const std::size_t n = r.to - r.from;
                family_->journalRegion(*this, name_, sizeBefore, offset + r.from,
                                       std::span<const std::uint8_t>(kept + r.from, n));
                family_->defer(*this, offset + r.from, data.subspan(r.from, n));
            }
            cache_.update(offset, data);
            return;
        }
        // Not kept: the old bytes come from the file. Bytes an earlier write of this post
        // changed read as before the post, which is what a rollback must put back anyway.
        std::size_t old = offset < sizeBefore ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    data.size(), sizeBefore - offset))
                                              : 0;
        oldBytes_.resize(old);
        if (old > 0) oldBytes_.resize(inner_->readAt(offset, oldBytes_));
        family_->journalRegion(*this, name_, sizeBefore, offset, oldBytes_);
        family_->defer(*this, offset, data);
        size_ = std::max(sizeBefore, offset + data.size());
        cache_.update(offset, data);
        cache_.remember(offset, data);
    }

    std::uint64_t size() override {
        if (!writable_) return inner_->size();
        if (!size_) size_ = inner_->size();
        return *size_;
    }
    void flush() override { inner_->flush(); }
    void truncate(std::uint64_t newSize) override {
        if (writable_ && family_->inPost())
            throw EngineError(path().string() + ": internal error: a post cannot cut the file");
        const std::uint64_t old = size();
        try {
            inner_->truncate(newSize);
        } catch (...) {
            forgetContents();
            throw;
        }
        if (writable_) size_ = newSize;
        if (newSize < old) cache_.forget(newSize, old - newSize);
    }
    std::string identity() override { return inner_->identity(); }
    std::shared_ptr<FamilyJournal> family() override { return family_; }

    void forgetContents() {
        cache_.clear();
        size_.reset();
    }

    // What the file holds (with the post's writes) at [offset, offset + out.size()), when kept.
    bool keptBytes(std::uint64_t offset, std::span<std::uint8_t> out) {
        return cache_.copy(offset, out);
    }

    void writeThrough(std::uint64_t offset, std::span<const std::uint8_t> data) {
        try {
            inner_->writeAt(offset, data);
        } catch (...) {
            forgetContents();  // what reached the file is unknown
            throw;
        }
        if (size_) size_ = std::max(*size_, offset + data.size());
    }

  private:
    std::unique_ptr<File> inner_;
    std::shared_ptr<FamilyJournal> family_;
    std::shared_ptr<FileLock> lock_;
    std::string name_;
    bool writable_;
    std::optional<std::uint64_t> size_;
    RegionCache cache_;
    std::vector<Run> runs_;
    std::vector<std::uint8_t> oldBytes_;
};

}  // namespace

namespace detail {

void FamilyJournal::end(bool committed) {
    std::lock_guard<std::mutex> g(mutex_);
    if (depth_ == 0) return;
    if (!committed) failed_ = true;
    if (--depth_ > 0) return;
    touched_.clear();
    if (failed_) {
        abandonPost();
        return;
    }
    if (out_.empty() && deferred_.empty()) return;
    try {
        writePost();
    } catch (const EngineError&) {
        abandonPost();
        throw;
    }
}

void FamilyJournal::writePost() {
    if (!out_.empty()) {
        journal_->writeAt(journalSize_, out_);
        journalSize_ += out_.size();
        out_.clear();
        if (perPost_) journal_->flush();
    }
    // Writes close to each other in one file go out as one, from the kept bytes (which hold
    // the post's writes and the unchanged bytes between them).
    constexpr std::uint64_t kGap = 4096;
    std::vector<std::size_t> order(deferred_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Deferred& x = deferred_[a];
        const Deferred& y = deferred_[b];
        return x.file != y.file ? std::less<JournaledFile*>()(x.file, y.file) : x.offset < y.offset;
    });
    for (std::size_t i = 0; i < order.size();) {
        JournaledFile* f = deferred_[order[i]].file;
        std::uint64_t from = deferred_[order[i]].offset;
        std::uint64_t to = from + deferred_[order[i]].bytes.size();
        std::size_t j = i + 1;
        while (j < order.size() && deferred_[order[j]].file == f &&
               deferred_[order[j]].offset <= to + kGap) {
            to = std::max<std::uint64_t>(
                to, deferred_[order[j]].offset + deferred_[order[j]].bytes.size());
            ++j;
        }
        joined_.resize(static_cast<std::size_t>(to - from));
        if (j > i + 1 && f->keptBytes(from, joined_)) {
            f->writeThrough(from, joined_);
        } else {
            // In the order the post made them: a later write over an earlier one wins.
            std::vector<std::size_t> group(order.begin() + static_cast<std::ptrdiff_t>(i),
                                           order.begin() + static_cast<std::ptrdiff_t>(j));
            std::sort(group.begin(), group.end());
            for (std::size_t k : group) f->writeThrough(deferred_[k].offset, deferred_[k].bytes);
        }
        i = j;
    }
    deferred_.clear();
    if (perPost_)
        for (JournaledFile* f : written_) f->flush();
    written_.clear();
    if (journalSize_ > kJournalHeaderSize) retireRecords();
    // The post has happened once its records are retired: a failing flush of the journal is
    // left to the next write to report.
    if (perPost_) {
        try {
            journal_->flush();
        } catch (const EngineError&) {
        }
    }
}

void FamilyJournal::flushFiles() {
    std::lock_guard<std::mutex> g(mutex_);
    for (JournaledFile* f : files_) f->flush();
    if (journal_) journal_->flush();
}

void FamilyJournal::forgetFileContents() {
    for (JournaledFile* f : files_) f->forgetContents();
}

// The family object of a file, made (after rolling back a leftover journal) on first use.
std::shared_ptr<FamilyJournal> familyFor(const fs::path& file, bool forWriting) {
    Families& fam = families();
    std::lock_guard<std::mutex> g(fam.mutex);
    const std::string key = familyKey(file);
    if (auto it = fam.byKey.find(key); it != fam.byKey.end())
        if (auto live = it->second.lock()) return live;
    fs::path journal = findJournal(file);
    std::error_code ec;
    if (!journal.empty()) {
        if (heldByAnotherProgram(journal)) {
            if (forWriting && holdsRecords(journal))
                throw EngineError(file.string() +
                                  ": another program is writing this table; close it and run "
                                  "again");
        } else {
            auto j = openUnjournaledFile(journal, File::Mode::ReadWrite);
            auto lock = lockForWriting(journal);
            std::vector<JournalRecord> records = readJournal(*j);
            if (!records.empty()) {
                applyRollback(folderOf(file), journal.filename(), records);
                j->truncate(0);
                j->flush();
            }
            j.reset();
            fs::remove(journal, ec);  // none left by a program stopped between posts either
        }
    }
    auto family = std::make_shared<FamilyJournal>(folderOf(file), file.stem().string());
    fam.byKey[key] = family;
    return family;
}

std::unique_ptr<File> journaled(std::unique_ptr<File> inner, File::Mode mode) {
    const fs::path path = inner->path();
    const bool writable = mode != File::Mode::ReadOnly;
    auto family = familyFor(path, writable);
    std::shared_ptr<FileLock> lock;
    if (writable) lock = lockForWriting(path);
    return std::make_unique<JournaledFile>(std::move(inner), std::move(family), std::move(lock),
                                           writable);
}

}  // namespace detail

void configureSafety(const SafetyOptions& options) {
    std::lock_guard<std::mutex> g(gOptionsMutex);
    gOptions = options;
}

SafetyOptions safetyOptions() {
    std::lock_guard<std::mutex> g(gOptionsMutex);
    return gOptions;
}

PostScope::PostScope(const fs::path& familyFile) : family_(detail::familyFor(familyFile, true)) {
    family_->begin(familyFile);
}

PostScope::PostScope(File& familyFile) : family_(familyFile.family()) {
    if (!family_) family_ = detail::familyFor(familyFile.path(), true);
    family_->begin(familyFile.path());
}

PostScope::~PostScope() {
    if (!family_) return;
    try {
        family_->end(committed_);
    } catch (const EngineError&) {
        // The journal stays; the next open rolls the post back.
    }
}

void PostScope::commit() {
    committed_ = true;
    auto family = std::move(family_);
    family->end(true);
}

void flushAll() {
    std::vector<std::shared_ptr<detail::FamilyJournal>> live;
    {
        auto& fam = families();
        std::lock_guard<std::mutex> g(fam.mutex);
        for (auto& [key, weak] : fam.byKey)
            if (auto f = weak.lock()) live.push_back(f);
    }
    for (auto& f : live) f->flushFiles();
}

fs::path journalPathFor(const fs::path& familyFile) {
    fs::path p = familyFile;
    p.replace_extension(".MJ");
    return p;
}

bool recoverFamily(const fs::path& familyFile) {
    fs::path journal = findJournal(familyFile);
    if (journal.empty() || !holdsRecords(journal)) return false;
    {
        auto& fam = families();
        std::lock_guard<std::mutex> g(fam.mutex);
        if (auto it = fam.byKey.find(familyKey(familyFile)); it != fam.byKey.end())
            if (auto live = it->second.lock(); live && live->live()) return false;
    }
    if (heldByAnotherProgram(journal)) return false;
    auto family = detail::familyFor(familyFile, false);
    return true;
}

bool isFamilyFile(const fs::path& file) {
    std::string ext = lower(file.extension().string());
    if (ext == ".db" || ext == ".px" || ext == ".mb") return true;
    if (ext.size() != 4 || (ext[1] != 'x' && ext[1] != 'y')) return false;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return ext[2] == 'g' ? hex(ext[3]) : hex(ext[2]) && hex(ext[3]);
}

}  // namespace pdx
