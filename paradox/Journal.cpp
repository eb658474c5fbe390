// Transactions over the page cache, and the rollback journal that makes their commits atomic
// and durable.
//
// Posts. Every family file opened for writing reads and writes through its page cache
// (PageCache.h): a post changes pages in memory only, so the files themselves always hold the
// last commit, which is what the journal's old bytes are read from. A transaction asks to
// commit once its dirty pages pass their budget.
//
// Savepoints. Each savepoint (one per post, one per row of a run) is a level of old bytes
// (UndoLevel in PageCache.h). Released, its old bytes join the level below; undone, they are put
// back, newest first, and the generation of every family it touched moves on, so its tables
// read their state again.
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

#include "base/Messages.h"
#include "paradox/Error.h"
#include "paradox/FileIo.h"
#include "paradox/JournalFormat.h"
#include "paradox/Lock.h"
#include "paradox/PageCache.h"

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
        if (!f) f = openPlainFile(folder / name, File::Mode::ReadWrite);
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
        throw EngineError(
            base::format(msg::RollbackFailed,
                         {{"file", (folder / journalName).string()}, {"reason", e.what()}}));
    }
}

std::vector<JournalRecord> readJournal(File& journal,
                                       std::optional<std::uint64_t> post = std::nullopt) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(journal.size()));
    bytes.resize(journal.readAt(0, bytes));
    try {
        return parseJournalFile(bytes, post).records;
    } catch (const EngineError& e) {
        throw EngineError(base::format(msg::JournalUnreadable,
                                       {{"file", journal.path().string()}, {"reason", e.what()}}));
    }
}

// True when the journal holds the records of a post that did not return (a damaged journal
// counts: reading it says why).
bool holdsRecords(const fs::path& journal) {
    try {
        auto j = openPlainFile(journal, File::Mode::ReadOnly);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(j->size()));
        bytes.resize(j->readAt(0, bytes));
        return !parseJournal(bytes).empty();
    } catch (const EngineError&) {
        return true;
    }
}

constexpr std::size_t kDirtyBudget = 32u << 20;  // a transaction's pages before it asks to commit

}  // namespace

using detail::FamilyJournal;

namespace detail {

// What the open transaction holds: the families it wrote (first write first) and the savepoints.
struct TxnState {
    bool open = false;
    bool explicitTxn = false;  // a Transaction object (else one post's own)
    std::vector<std::shared_ptr<FamilyJournal>> families;
    // The open savepoints are levels[0, depth): the levels stay allocated between rows.
    std::vector<UndoLevel> levels;
    std::size_t depth = 0;
    UndoLevel* top() { return depth == 0 ? nullptr : &levels[depth - 1]; }
    std::size_t dirtyBytes = 0;  // of every cache's dirty pages (FileCache counts them here)
};

TxnState& txn() {
    static TxnState t;
    return t;
}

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
        if (!c)
            c = std::make_unique<FileCache>(*this, path.filename().string(), path,
                                            txn().dirtyBytes);
        return *c;
    }

    // Before a post: refused once a failed commit could not be undone.
    void beforePost() {
        std::lock_guard<std::mutex> g(mutex_);
        if (!broken_.empty()) throw EngineError(broken_);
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
            if (c->hasDirty()) journalRecords(*c);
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
                broken_ = base::format(msg::ReopenBeforeWriting, {{"reason", e.what()}});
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
    // The journal records of one file for the commit: its size, then the old bytes of every run
    // of dirty pages it held.
    void journalRecords(FileCache& c) {
        appendRecord(out_, JournalRecord::Kind::Size, c.name(), c.committedSize(), {}, post_);
        c.forEachOldRun([&](std::uint64_t offset, std::span<const std::uint8_t> old) {
            appendRecord(out_, JournalRecord::Kind::Bytes, c.name(), offset, old, post_);
        });
    }

    void openJournal() {
        journalPath_ = folder_ / (stem_ + ".MJ");
        fs::path existing = findJournal(journalPath_);
        if (!existing.empty()) journalPath_ = existing;
        std::error_code ec;
        journal_ =
            openPlainFile(journalPath_, fs::exists(journalPath_, ec) ? File::Mode::ReadWrite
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
            throw EngineError(
                base::format(msg::CommitCutShortRolledBack, {{"file", journalPath_.string()}}));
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
    if (t.open) throw EngineError(base::format(msg::TransactionAlreadyOpen));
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
    UndoLevel& top = t.levels[--t.depth];
    if (t.depth == 0) return;
    t.levels[t.depth - 1].absorb(top);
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
        cache_->write(offset, data, detail::txn().top());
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
            throw EngineError(base::format(
                msg::InternalError,
                {{"file", path().string()}, {"reason", base::format(msg::PostCannotCutFile)}}));
        cache_->truncateThrough(newSize);
    }
    void extendTo(std::uint64_t size) override {
        if (cache_ == nullptr) {
            inner_->extendTo(size);  // refused by the system: opened for reading
            return;
        }
        if (size <= cache_->size()) return;  // every post asks; most do not grow the file
        family_->checkWritable();
        if (mode_ == File::Mode::CreateNew || !detail::txn().open) {
            cache_->extendThrough(size);
            return;
        }
        detail::joinTransaction(family_);
        cache_->extend(size, detail::txn().top());
    }
    std::string identity() override { return inner_->identity(); }
    const std::shared_ptr<FamilyJournal>& family() const { return family_; }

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
    UndoLevel& top = t.levels[--t.depth];
    std::set<FamilyJournal*> changed;
    top.undo([&](FileCache& cache) { changed.insert(&cache.family()); });
    for (FamilyJournal* f : changed) f->moveGeneration();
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
                throw EngineError(base::format(msg::TableBeingWrittenByAnotherProgram,
                                               {{"file", file.string()}}));
        } else {
            auto j = openPlainFile(journal, File::Mode::ReadWrite);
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

// The family of a file opened by openTableFile; null for other files.
std::shared_ptr<FamilyJournal> familyOf(File& file) {
    auto* journaled = dynamic_cast<JournaledFile*>(&file);
    return journaled != nullptr ? journaled->family() : nullptr;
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
    if (detail::txn().depth != 0) throw EngineError(base::format(msg::CommitInsideSavepoint));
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

PostScope::PostScope(File& familyFile) : family_(detail::familyOf(familyFile)) {
    if (!family_) family_ = detail::familyFor(familyFile.path(), true);
    family_->beforePost();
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

// Asked several times a post (every public call on a table checks that its files did not
// change under it), so it takes no reference on the family.
std::uint64_t familyGeneration(File& familyFile) {
    auto* journaled = dynamic_cast<JournaledFile*>(&familyFile);
    return journaled != nullptr && journaled->family() ? journaled->family()->generation() : 0;
}

bool familyCommitFailed(File& familyFile) {
    auto f = detail::familyOf(familyFile);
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

std::unique_ptr<File> openTableFile(const fs::path& path, File::Mode mode) {
    if (!isFamilyFile(path)) return openPlainFile(path, mode);
    if (mode != File::Mode::ReadOnly) checkFolderFree(path.parent_path());
    // The test hooks sit below the journal: they see the writes that reach the file.
    return detail::journaled(openPlainFile(path, mode), mode);
}

bool isFamilyFile(const fs::path& file) {
    std::string ext = lower(file.extension().string());
    if (ext == ".db" || ext == ".px" || ext == ".mb") return true;
    if (ext.size() != 4 || (ext[1] != 'x' && ext[1] != 'y')) return false;
    auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    return ext[2] == 'g' ? hex(ext[3]) : hex(ext[2]) && hex(ext[3]);
}

}  // namespace pdx
