// Transactions over a page cache, and the rollback journal that makes their commits atomic and
// durable.
//
// Pages. Every family file opened for writing reads and writes through a cache of 4 KiB pages
// (FileCache). A post changes pages in memory only; a changed page is dirty until the commit
// writes it. Clean pages are kept within a budget per file; dirty pages stay until the commit
// (the transaction asks to commit once they pass their budget). So the files themselves always
// hold the last commit, which is what the journal's old bytes are read from.
//
// Savepoints. Each savepoint (one per post, one per row of a run) keeps the old bytes of every
// write made since, cut to the bytes the write changed, and the file sizes. Undoing a savepoint
// puts those bytes back, newest first, and moves the family's generation on, so its tables read
// their state again. A write that changes nothing costs a comparison only.
//
// The journal of one family (NAME.MJ) goes through these states:
//
//   absent --first commit--> RECORDS (header, post number P, the records of P: flushed)
//   RECORDS --pages written and files flushed, header takes P+1 (flushed)--> RETIRED
//   RETIRED --next commit: records of P+1 over the old ones (flushed)--> RECORDS
//   RETIRED --family closed--> absent (removed)
//   RECORDS --a step of the commit failed: old bytes put back, files flushed, P+1--> RETIRED
//   RECORDS --the process stops (kill, power cut)--> left for the next open, which puts the old
//            bytes back, cuts each file to its old size, and removes the journal
//
// A commit of several families writes every journal first, then every family's pages, then
// retires the journals in the order the transaction first wrote the families: a stop between
// two retirements keeps the earlier families' commit and rolls back the later ones (a product
// table may then be ahead of its tax table, never behind it).
#include "paradox/Journal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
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

constexpr std::size_t kPage = 4096;
constexpr std::size_t kCleanBudget = 256u << 10;  // clean bytes kept per file
constexpr std::size_t kDirtyBudget = 32u << 20;   // a transaction's pages before it asks to commit
constexpr std::size_t kLargestWrite = 1u << 20;   // pages written back in one call at most

struct Page {
    std::vector<std::uint8_t> bytes;
    bool dirty = false;
    std::uint64_t used = 0;
};

}  // namespace

using detail::FamilyJournal;

namespace detail {

class FileCache;

// What the open transaction holds: the families it wrote (first write first) and the savepoints.
struct TxnState {
    bool open = false;
    bool explicitTxn = false;  // a Transaction object (else one post's own)
    std::vector<std::shared_ptr<FamilyJournal>> families;
    // What undoes the writes of one savepoint: the old bytes of each write (in `bytes`, from
    // `at`), in the order written, and each file's size before the first of them.
    struct Undo {
        FileCache* cache;
        std::uint64_t offset;
        std::size_t length;
        std::size_t at;
    };
    struct Level {
        std::vector<Undo> undos;
        std::vector<std::uint8_t> bytes;
        std::vector<std::pair<FileCache*, std::uint64_t>> sizes;
        void clear() {
            undos.clear();
            bytes.clear();
            sizes.clear();
        }
        void noteSize(FileCache* cache, std::uint64_t size) {
            for (const auto& [c, s] : sizes)
                if (c == cache) return;
            sizes.emplace_back(cache, size);
        }
    };
    // The open savepoints are levels[0, depth): the levels stay allocated between rows.
    std::vector<Level> levels;
    std::size_t depth = 0;
    Level* top() { return depth == 0 ? nullptr : &levels[depth - 1]; }
    std::size_t dirtyBytes = 0;
};

TxnState& txn() {
    static TxnState t;
    return t;
}

// One family file's pages (see the top of this file).
class FileCache {
  public:
    FileCache(FamilyJournal& family, std::string name, const fs::path& path)
        : family_(family),
          name_(std::move(name)),
          file_(openUnjournaledFile(path, File::Mode::ReadWrite)),
          lock_(lockForWriting(path)) {
        committed_ = size_ = file_->size();
    }

    const std::string& name() const { return name_; }
    File& file() { return *file_; }
    FamilyJournal& family() { return family_; }
    std::uint64_t size() const { return size_; }
    bool hasDirty() const { return dirty_ > 0; }

    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) {
        if (offset >= size_) return 0;
        trim();
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        for (std::size_t done = 0; done < n;) {
            const std::uint64_t at = offset + done;
            const std::size_t in = static_cast<std::size_t>(at % kPage);
            const std::size_t take = std::min(kPage - in, n - done);
            std::memcpy(out.data() + done, page(at / kPage).bytes.data() + in, take);
            done += take;
        }
        return n;
    }

    // A write of the open transaction: into the pages, its old bytes kept by the savepoint.
    // Only the bytes that change are written (a block rewritten whole for one new entry
    // dirties the pages that differ).
    void write(std::uint64_t offset, std::span<const std::uint8_t> data) {
        trim();
        TxnState::Level* level = txn().top();
        const std::uint64_t end = offset + data.size();
        if (level != nullptr && end > size_) level->noteSize(this, size_);
        const auto [from, to] = changedSpan(offset, data);
        if (from < to) {
            if (level != nullptr) {
                level->noteSize(this, size_);
                const std::size_t at = level->bytes.size();
                level->bytes.resize(at + (to - from));
                copyOut(offset + from, std::span<std::uint8_t>(level->bytes).subspan(at));
                level->undos.push_back({this, offset + from, to - from, at});
            }
            copyIn(offset + from, data.subspan(from, to - from), true);
        }
        size_ = std::max(size_, end);
    }

    // Puts back bytes a savepoint kept.
    void undo(std::uint64_t offset, std::span<const std::uint8_t> old) {
        copyIn(offset, old, true);
    }

    // A write outside any transaction (a table being made): straight to the file.
    void writeThrough(std::uint64_t offset, std::span<const std::uint8_t> data) {
        try {
            file_->writeAt(offset, data);
        } catch (...) {
            forgetAll();
            throw;
        }
        for (std::size_t done = 0; done < data.size();) {
            const std::uint64_t at = offset + done;
            const std::size_t in = static_cast<std::size_t>(at % kPage);
            const std::size_t take = std::min(kPage - in, data.size() - done);
            if (auto it = pages_.find(at / kPage); it != pages_.end())
                std::memcpy(it->second.bytes.data() + in, data.data() + done, take);
            done += take;
        }
        committed_ = size_ = std::max<std::uint64_t>(size_, offset + data.size());
    }

    void truncateThrough(std::uint64_t newSize) {
        try {
            file_->truncate(newSize);
        } catch (...) {
            forgetAll();
            throw;
        }
        forgetAll();
    }

    void restoreSize(std::uint64_t size) { size_ = size; }

    // The journal records of this file for the commit: its size, then the old bytes of every
    // run of dirty pages the file held (read from the file, which holds the last commit).
    void journalRecords(std::vector<std::uint8_t>& out, std::uint64_t post) {
        appendRecord(out, JournalRecord::Kind::Size, name_, committed_, {}, post);
        forEachDirtyRun([&](std::uint64_t first, std::uint64_t last) {
            const std::uint64_t from = first * kPage;
            if (from >= committed_) return;
            const std::uint64_t to = std::min<std::uint64_t>((last + 1) * kPage, committed_);
            old_.resize(static_cast<std::size_t>(to - from));
            old_.resize(file_->readAt(from, old_));
            appendRecord(out, JournalRecord::Kind::Bytes, name_, from, old_, post);
        });
    }

    // Writes every dirty page (runs of neighbours in one call), then flushes the file.
    void writeBack() {
        forEachDirtyRun([&](std::uint64_t first, std::uint64_t last) {
            for (std::uint64_t from = first; from <= last;) {
                const std::uint64_t upTo =
                    std::min<std::uint64_t>(last, from + kLargestWrite / kPage - 1);
                const std::uint64_t begin = from * kPage;
                const std::uint64_t end = std::min<std::uint64_t>((upTo + 1) * kPage, size_);
                if (begin >= end) break;
                joined_.resize(static_cast<std::size_t>(end - begin));
                for (std::uint64_t no = from; no <= upTo; ++no) {
                    const std::uint64_t at = no * kPage;
                    if (at >= end) break;
                    std::memcpy(joined_.data() + (at - begin), pages_.at(no).bytes.data(),
                                static_cast<std::size_t>(std::min<std::uint64_t>(kPage, end - at)));
                }
                file_->writeAt(begin, joined_);
                from = upTo + 1;
            }
        });
        if (size_ < committed_) file_->truncate(size_);
        file_->flush();
    }

    // The commit is final: the pages are what the file holds.
    void markClean() {
        for (auto& [no, p] : pages_)
            if (p.dirty) {
                p.dirty = false;
                ++clean_;
            }
        dirty_ = 0;
        committed_ = size_;
    }

    // Drops every page (the file was put back behind the cache, or its state is unknown).
    void forgetAll() {
        pages_.clear();
        last_ = nullptr;
        dirty_ = clean_ = 0;
        try {
            committed_ = size_ = file_->size();
        } catch (const EngineError&) {
            committed_ = size_ = 0;
        }
    }
    std::size_t dirtyPages() const { return dirty_; }

  private:
    // The part of data that differs from what the pages hold: [from, to) within data.
    std::pair<std::size_t, std::size_t> changedSpan(std::uint64_t offset,
                                                    std::span<const std::uint8_t> data) {
        std::size_t from = 0;
        while (from < data.size()) {
            const std::uint64_t at = offset + from;
            const std::size_t in = static_cast<std::size_t>(at % kPage);
            const std::size_t take = std::min(kPage - in, data.size() - from);
            const std::uint8_t* held = page(at / kPage).bytes.data() + in;
            if (std::memcmp(held, data.data() + from, take) != 0) {
                std::size_t k = 0;
                while (held[k] == data[from + k]) ++k;
                from += k;
                break;
            }
            from += take;
        }
        if (from == data.size()) return {from, from};
        std::size_t to = data.size();
        for (;;) {
            const std::uint64_t last = offset + to - 1;
            const std::size_t in = static_cast<std::size_t>(last % kPage);
            const std::size_t take = std::min(in + 1, to - from);
            const std::uint8_t* held = page(last / kPage).bytes.data() + in + 1 - take;
            const std::uint8_t* mine = data.data() + to - take;
            if (std::memcmp(held, mine, take) != 0) {
                std::size_t k = take;
                while (held[k - 1] == mine[k - 1]) --k;
                return {from, to - take + k};
            }
            to -= take;  // cannot pass from: the byte there differs
        }
    }

    // The pages' bytes at offset, whatever the size (bytes past it are zeros or leftovers).
    void copyOut(std::uint64_t offset, std::span<std::uint8_t> out) {
        for (std::size_t done = 0; done < out.size();) {
            const std::uint64_t at = offset + done;
            const std::size_t in = static_cast<std::size_t>(at % kPage);
            const std::size_t take = std::min(kPage - in, out.size() - done);
            std::memcpy(out.data() + done, page(at / kPage).bytes.data() + in, take);
            done += take;
        }
    }

    void copyIn(std::uint64_t offset, std::span<const std::uint8_t> data, bool dirty) {
        for (std::size_t done = 0; done < data.size();) {
            const std::uint64_t at = offset + done;
            const std::size_t in = static_cast<std::size_t>(at % kPage);
            const std::size_t take = std::min(kPage - in, data.size() - done);
            Page& p = page(at / kPage);
            std::memcpy(p.bytes.data() + in, data.data() + done, take);
            if (dirty) markDirty(p);
            done += take;
        }
    }

    Page& page(std::uint64_t no) {
        if (last_ != nullptr && lastNo_ == no) {  // most reads and writes stay on one page
            last_->used = ++tick_;
            return *last_;
        }
        auto it = pages_.find(no);
        if (it != pages_.end()) {
            it->second.used = ++tick_;
            lastNo_ = no;
            last_ = &it->second;
            return it->second;
        }
        Page p;
        p.bytes.assign(kPage, 0);
        const std::uint64_t at = no * kPage;
        if (at < committed_) {
            const auto want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kPage, committed_ - at));
            file_->readAt(at, std::span<std::uint8_t>(p.bytes.data(), want));
        }
        p.used = ++tick_;
        ++clean_;
        lastNo_ = no;
        last_ = &pages_.emplace(no, std::move(p)).first->second;
        return *last_;
    }

    void markDirty(Page& p) {
        if (p.dirty) return;
        p.dirty = true;
        --clean_;
        ++dirty_;
        txn().dirtyBytes += kPage;
    }

    // Keeps the clean pages within the budget: the most recently used half stays.
    void trim() {
        if (clean_ * kPage <= kCleanBudget) return;
        std::vector<std::uint64_t> ticks;
        ticks.reserve(clean_);
        for (const auto& [no, p] : pages_)
            if (!p.dirty) ticks.push_back(p.used);
        auto mid = ticks.begin() + static_cast<std::ptrdiff_t>(ticks.size() / 2);
        std::nth_element(ticks.begin(), mid, ticks.end());
        const std::uint64_t keepFrom = *mid;
        last_ = nullptr;
        for (auto it = pages_.begin(); it != pages_.end();) {
            if (!it->second.dirty && it->second.used < keepFrom) {
                it = pages_.erase(it);
                --clean_;
            } else {
                ++it;
            }
        }
    }

    template <typename F>
    void forEachDirtyRun(F&& visit) {
        std::uint64_t first = 0, last = 0;
        bool open = false;
        for (const auto& [no, p] : pages_) {
            if (!p.dirty) continue;
            if (open && no == last + 1) {
                last = no;
                continue;
            }
            if (open) visit(first, last);
            first = last = no;
            open = true;
        }
        if (open) visit(first, last);
    }

    FamilyJournal& family_;
    std::string name_;
    std::unique_ptr<File> file_;
    std::shared_ptr<FileLock> lock_;
    std::uint64_t committed_ = 0;  // what the file holds
    std::uint64_t size_ = 0;       // with the transaction's writes
    std::map<std::uint64_t, Page> pages_;
    std::size_t dirty_ = 0, clean_ = 0;
    std::uint64_t tick_ = 0;
    Page* last_ = nullptr;  // the page last used (pages_ erases only in trim and forgetAll)
    std::uint64_t lastNo_ = 0;
    std::vector<std::uint8_t> old_, joined_;
};

class FamilyJournal {
  public:
    FamilyJournal(fs::path folder, std::string stem)
        : folder_(std::move(folder)), stem_(std::move(stem)) {}
    ~FamilyJournal() {
        caches_.clear();
        if (!journal_) return;
        journal_.reset();
        std::error_code ec;
        if (broken_.empty()) fs::remove(journalPath_, ec);  // retired: nothing to roll back
        lock_.reset();
    }
    FamilyJournal(const FamilyJournal&) = delete;
    FamilyJournal& operator=(const FamilyJournal&) = delete;

    FileCache& cacheFor(const fs::path& path) {
        std::lock_guard<std::mutex> g(mutex_);
        const std::string key = lower(path.filename().string());
        auto& c = caches_[key];
        if (!c) c = std::make_unique<FileCache>(*this, path.filename().string(), path);
        return *c;
    }

    // Before the first post of the process into the family: its backup.
    void beforePost(const fs::path& familyFile) {
        std::lock_guard<std::mutex> g(mutex_);
        if (!broken_.empty()) throw EngineError(broken_);
        SafetyOptions o = safetyOptions();
        if (o.backup && !backedUp_) {
            backupFamilyForSession(familyFile, o.backupFolder);
            backedUp_ = true;
        }
    }

    void checkWritable() const {
        if (!broken_.empty()) throw EngineError(broken_);
    }
    bool commitFailed() const { return commitFailed_; }

    std::uint64_t generation() const { return generation_; }
    void moveGeneration() { ++generation_; }

    bool hasDirty() const {
        for (const auto& [k, c] : caches_)
            if (c->hasDirty()) return true;
        return false;
    }

    // Commit, step 1: the old bytes of every dirty page, flushed (with the folder when the
    // journal is new).
    void writeJournal() {
        out_.clear();
        for (auto& [k, c] : caches_)
            if (c->hasDirty()) c->journalRecords(out_, post_);
        const bool made = !journal_;
        if (made) openJournal();
        if (made) {
            std::vector<std::uint8_t> all = journalHeader(post_);
            all.insert(all.end(), out_.begin(), out_.end());
            journal_->writeAt(0, all);
        } else {
            journal_->writeAt(kJournalHeaderSize, out_);
        }
        recordsWritten_ = true;
        journal_->flush();
        if (made) syncFolder(folder_);
    }

    // Commit, step 2: the pages, each file flushed.
    void writePages() {
        for (auto& [k, c] : caches_)
            if (c->hasDirty()) c->writeBack();
    }

    // Commit, step 3: the records no longer count (the header takes the next post number).
    void retire() {
        std::uint8_t number[kJournalPostSize];
        putPostNumber(number, post_ + 1);
        journal_->writeAt(kJournalPostOffset, number);
        journal_->flush();  // until it is on the disk, the commit can still be undone
        ++post_;
        recordsWritten_ = false;
        for (auto& [k, c] : caches_) c->markClean();
    }

    // A commit step failed: the files back to the last commit, the pages dropped; the family
    // takes no more writes until it is opened again.
    void undoCommit() {
        commitFailed_ = true;
        if (recordsWritten_ && journal_) {
            try {
                applyRollback(folder_, journalPath_.filename(), readJournal(*journal_, post_));
                std::uint8_t number[kJournalPostSize];
                putPostNumber(number, post_ + 1);
                journal_->writeAt(kJournalPostOffset, number);
                ++post_;
                journal_->flush();
                recordsWritten_ = false;
            } catch (const EngineError& e) {
                // The journal stays for the next open, which rolls it back once the cause is gone.
                broken_ =
                    std::string(e.what()) + "; the table must be opened again before it is written";
            }
        }
        for (auto& [k, c] : caches_) c->forgetAll();
        ++generation_;
    }

    // The transaction's posts into this family are dropped.
    void dropPages() {
        bool any = false;
        for (auto& [k, c] : caches_) {
            if (!c->hasDirty()) continue;
            any = true;
            txn().dirtyBytes -= std::min(txn().dirtyBytes, c->dirtyPages() * kPage);
            c->forgetAll();
        }
        if (any) ++generation_;
    }

    void flushFiles() {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& [k, c] : caches_) c->file().flush();
        if (journal_) journal_->flush();
    }

    bool live() {
        std::lock_guard<std::mutex> g(mutex_);
        return journal_ != nullptr || !caches_.empty();
    }

    bool inTransaction = false;

  private:
    void openJournal() {
        journalPath_ = folder_ / (stem_ + ".MJ");
        fs::path existing = findJournal(journalPath_);
        if (!existing.empty()) journalPath_ = existing;
        std::error_code ec;
        journal_ =
            openUnjournaledFile(journalPath_, fs::exists(journalPath_, ec) ? File::Mode::ReadWrite
                                                                           : File::Mode::CreateNew);
        lock_ = lockForWriting(journalPath_);
        if (journal_->size() != 0 && !parseJournal(readAll()).empty()) {
            // Left by a commit that could not be rolled back in this process: put it back
            // first. The commit under way was prepared on what the files held before.
            applyRollback(folder_, journalPath_.filename(), readJournal(*journal_));
            journal_->truncate(0);
            journal_->flush();
            journal_.reset();
            for (auto& [k, c] : caches_) c->forgetAll();
            ++generation_;
            throw EngineError(journalPath_.string() +
                              ": a commit cut short earlier was rolled back; open the table again");
        }
        journal_->truncate(0);
        post_ = 1;
    }

    std::vector<std::uint8_t> readAll() {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(journal_->size()));
        bytes.resize(journal_->readAt(0, bytes));
        return bytes;
    }

    std::mutex mutex_;
    fs::path folder_;
    std::string stem_;
    fs::path journalPath_;
    std::unique_ptr<File> journal_;
    std::shared_ptr<FileLock> lock_;
    std::uint64_t post_ = 1;
    bool recordsWritten_ = false;
    std::vector<std::uint8_t> out_;
    std::map<std::string, std::unique_ptr<FileCache>> caches_;  // by lower-case file name
    std::uint64_t generation_ = 0;
    std::string broken_;
    bool commitFailed_ = false;
    bool backedUp_ = false;
};

// The transaction's bookkeeping when a family is first written in it.
void joinTransaction(const std::shared_ptr<FamilyJournal>& family) {
    TxnState& t = txn();
    if (family->inTransaction) return;
    family->inTransaction = true;
    t.families.push_back(family);
}

void beginTransaction(bool explicitTxn) {
    TxnState& t = txn();
    if (t.open) throw EngineError("a transaction is already open in this program; commit it first");
    t.open = true;
    t.explicitTxn = explicitTxn;
}

void endTransaction() {
    TxnState& t = txn();
    for (auto& f : t.families) f->inTransaction = false;
    t.families.clear();
    for (auto& level : t.levels) level.clear();
    t.depth = 0;
    t.dirtyBytes = 0;
    t.open = false;
    t.explicitTxn = false;
}

void commitTransaction() {
    TxnState& t = txn();
    std::vector<std::shared_ptr<FamilyJournal>> writing;
    for (auto& f : t.families)
        if (f->hasDirty()) writing.push_back(f);
    std::size_t retired = 0;
    try {
        for (auto& f : writing) f->writeJournal();
        for (auto& f : writing) f->writePages();
        for (; retired < writing.size(); ++retired) writing[retired]->retire();
    } catch (const EngineError&) {
        for (std::size_t i = retired; i < writing.size(); ++i) writing[i]->undoCommit();
        for (auto& f : t.families) f->inTransaction = false;
        t.families.clear();
        t.dirtyBytes = 0;
        throw;
    }
    for (auto& f : t.families) f->inTransaction = false;
    t.families.clear();
    t.dirtyBytes = 0;
}

void rollbackTransaction() {
    TxnState& t = txn();
    for (auto& f : t.families) {
        f->dropPages();
        f->inTransaction = false;
    }
    t.families.clear();
    for (auto& level : t.levels) level.clear();
    t.depth = 0;
    t.dirtyBytes = 0;
}

void pushLevel() {
    TxnState& t = txn();
    if (t.depth == t.levels.size()) t.levels.emplace_back();
    t.levels[t.depth++].clear();
}

// The level's old bytes go to the level below, after its own (older) ones.
void releaseLevel() {
    TxnState& t = txn();
    if (t.depth == 0) return;
    TxnState::Level& top = t.levels[--t.depth];
    if (t.depth == 0) return;
    TxnState::Level& below = t.levels[t.depth - 1];
    const std::size_t base = below.bytes.size();
    below.bytes.insert(below.bytes.end(), top.bytes.begin(), top.bytes.end());
    for (const auto& u : top.undos)
        below.undos.push_back({u.cache, u.offset, u.length, base + u.at});
    for (const auto& [cache, size] : top.sizes) below.noteSize(cache, size);
    top.clear();
}

void undoLevel();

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
                  std::shared_ptr<FileLock> lock, File::Mode mode)
        : File(inner->path()),
          inner_(std::move(inner)),
          family_(std::move(family)),
          lock_(std::move(lock)),
          mode_(mode) {
        if (mode_ != File::Mode::ReadOnly) cache_ = &family_->cacheFor(path());
    }
    JournaledFile(const JournaledFile&) = delete;
    JournaledFile& operator=(const JournaledFile&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (cache_ == nullptr) return inner_->readAt(offset, out);
        return cache_->read(offset, out);
    }

    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (cache_ == nullptr) {
            inner_->writeAt(offset, data);  // refused by the system: opened for reading
            return;
        }
        family_->checkWritable();
        if (mode_ == File::Mode::CreateNew || !detail::txn().open) {
            cache_->writeThrough(offset, data);
            return;
        }
        detail::joinTransaction(family_);
        cache_->write(offset, data);
    }

    std::uint64_t size() override { return cache_ == nullptr ? inner_->size() : cache_->size(); }
    void flush() override {
        if (cache_ == nullptr)
            inner_->flush();
        else
            cache_->file().flush();
    }
    void truncate(std::uint64_t newSize) override {
        if (cache_ == nullptr) {
            inner_->truncate(newSize);
            return;
        }
        if (detail::txn().open)
            throw EngineError(path().string() + ": internal error: a post cannot cut the file");
        cache_->truncateThrough(newSize);
    }
    std::string identity() override { return inner_->identity(); }
    std::shared_ptr<FamilyJournal> family() override { return family_; }

  private:
    std::unique_ptr<File> inner_;
    std::shared_ptr<FamilyJournal> family_;
    std::shared_ptr<FileLock> lock_;
    File::Mode mode_;
    detail::FileCache* cache_ = nullptr;
};

}  // namespace

namespace detail {

void undoLevel() {
    TxnState& t = txn();
    if (t.depth == 0) return;
    TxnState::Level& top = t.levels[--t.depth];
    std::set<FamilyJournal*> changed;
    for (auto it = top.undos.rbegin(); it != top.undos.rend(); ++it) {
        it->cache->undo(it->offset,
                        std::span<const std::uint8_t>(top.bytes).subspan(it->at, it->length));
        changed.insert(&it->cache->family());
    }
    for (const auto& [cache, size] : top.sizes) {
        cache->restoreSize(size);
        changed.insert(&cache->family());
    }
    for (FamilyJournal* f : changed) f->moveGeneration();
    top.clear();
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
            fs::remove(journal, ec);  // none left by a program stopped between commits either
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
                                           mode);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Transactions, savepoints, posts

namespace {
Transaction* gCurrent = nullptr;
}

Transaction::Transaction() {
    detail::beginTransaction(true);
    gCurrent = this;
}

Transaction::~Transaction() {
    detail::rollbackTransaction();
    detail::endTransaction();
    gCurrent = nullptr;
}

void Transaction::commit() {
    if (detail::txn().depth != 0) throw EngineError("internal error: a commit inside a savepoint");
    detail::commitTransaction();
}

void Transaction::rollback() {
    detail::rollbackTransaction();
}

bool Transaction::cacheFull() const {
    return detail::txn().dirtyBytes >= kDirtyBudget;
}

std::size_t Transaction::pendingBytes() const {
    return detail::txn().dirtyBytes;
}

Transaction* Transaction::current() {
    return gCurrent;
}

Savepoint::Savepoint() {
    if (!detail::txn().open) return;
    detail::pushLevel();
    active_ = true;
}

Savepoint::~Savepoint() {
    if (active_) detail::undoLevel();
}

void Savepoint::release() {
    if (!active_) return;
    active_ = false;
    detail::releaseLevel();
}

PostScope::PostScope(File& familyFile) : family_(familyFile.family()) {
    if (!family_) family_ = detail::familyFor(familyFile.path(), true);
    family_->beforePost(familyFile.path());
    if (!detail::txn().open) {
        detail::beginTransaction(false);
        ownsTransaction_ = true;
    }
    detail::pushLevel();
}

PostScope::~PostScope() {
    if (done_) return;
    detail::undoLevel();
    if (ownsTransaction_) {
        detail::rollbackTransaction();
        detail::endTransaction();
    }
}

void PostScope::commit() {
    done_ = true;
    detail::releaseLevel();
    if (!ownsTransaction_) return;
    struct End {
        ~End() { detail::endTransaction(); }
    } end;
    detail::commitTransaction();
}

std::uint64_t familyGeneration(File& familyFile) {
    auto f = familyFile.family();
    return f ? f->generation() : 0;
}

bool familyCommitFailed(File& familyFile) {
    auto f = familyFile.family();
    return f && f->commitFailed();
}

void configureSafety(const SafetyOptions& options) {
    std::lock_guard<std::mutex> g(gOptionsMutex);
    gOptions = options;
}

SafetyOptions safetyOptions() {
    std::lock_guard<std::mutex> g(gOptionsMutex);
    return gOptions;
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
