// Transactions over the page cache, and the rollback journal that makes their commits atomic
// and durable.
//
// Posts. Every family file opened for writing reads and writes through its page cache
// (FileCache.h): a post changes pages in memory only, so the files themselves always hold the
// last commit, which is what the journal's old bytes are read from. A transaction asks to
// commit once its dirty pages pass their budget.
//
// Savepoints. Each savepoint (one per post, one per row of a run) is a level of old bytes
// (UndoLevel.h). Released, its old bytes join the level below; undone, they are put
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
// The process's transaction (TxnState below; one per process, used by one thread at a time) goes
// through these states:
//
//   NONE --a Transaction made, or a post outside one (PostScope)--> OPEN
//   OPEN --a Transaction made--> refused ("a transaction is already open"), OPEN
//   OPEN --commit: every family it wrote journalled, written and retired; or a step failed and
//          every family not yet retired undone (FAILED, FamilyJournal.h)--> OPEN, holding no family
//   OPEN --rollback: the posts since the last commit dropped--> OPEN, holding no family
//   OPEN --the Transaction destroyed (its posts since the last commit dropped), or the post's
//          own returned or undone--> NONE
//
// A commit of several families writes every journal first, then every family's pages, then
// retires the journals in the order the transaction first wrote the families: a stop between
// two retirements keeps the earlier families' commit and rolls back the later ones (a product
// table may then be ahead of its tax table, never behind it).
#include "paradox/Journal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/Messages.h"
#include "paradox/Error.h"
#include "paradox/FamilyJournal.h"
#include "paradox/FileCache.h"
#include "paradox/FileIo.h"
#include "paradox/JournalFormat.h"
#include "paradox/Lock.h"

namespace pdx {

namespace fs = std::filesystem;

namespace {

fs::path folderOf(const fs::path& file) {
    return file.parent_path().empty() ? fs::path(".") : file.parent_path();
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

// The process's transaction (the states at the top of this file): the families it wrote (first
// write first) and the savepoints.
struct TxnState {
    bool open = false;
    Transaction* object = nullptr;  // the Transaction that opened it; null for a post's own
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

// The transaction's bookkeeping when a family is first written in it.
void joinTransaction(const std::shared_ptr<FamilyJournal>& family) {
    TxnState& t = txn();
    if (family->inTransaction) return;
    family->inTransaction = true;
    t.families.push_back(family);
}

// NONE to OPEN; object is the Transaction, null for a post's own.
void beginTransaction(Transaction* object) {
    TxnState& t = txn();
    if (t.open) throw EngineError(base::format(msg::TransactionAlreadyOpen));
    t.open = true;
    t.object = object;
}

void endTransaction() {
    TxnState& t = txn();
    for (auto& f : t.families) f->inTransaction = false;
    t.families.clear();
    for (auto& level : t.levels) level.clear();
    t.depth = 0;
    t.dirtyBytes = 0;
    t.open = false;
    t.object = nullptr;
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

// The level's old bytes go to the level below, after its own (older) ones (UndoLevel::absorb:
// below a row's first post the level is empty, and takes them without a copy).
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
    std::size_t peekAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        if (cache_ == nullptr) return inner_->readAt(offset, out);
        return cache_->peek(offset, out);
    }

    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        if (cache_ == nullptr) {
            inner_->writeAt(offset, data);  // refused by the system: opened for reading
            return;
        }
        family_->checkWritable();
        if (mode_ == File::Mode::CreateNew || !detail::txn().open) {
            family_->awaitCopy();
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
        family_->awaitCopy();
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
            family_->awaitCopy();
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

// The file as a journaled one, null for any other. Asked on every post: the class is final, so
// comparing the type is the whole cast, without the library's search of the class tree.
JournaledFile* asJournaled(File& file) {
    return typeid(file) == typeid(JournaledFile) ? static_cast<JournaledFile*>(&file) : nullptr;
}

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
            // A live writer holds its journal however its platform locks (a shared lock under
            // Wine): its tables may hold half a commit, so nothing of them is read.
            if (!forWriting)
                throw TableInUse(
                    base::format(msg::TableInUseByAnotherProgram, {{"file", file.string()}}));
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
    auto family =
        std::make_shared<FamilyJournal>(folderOf(file), file.stem().string(), txn().dirtyBytes);
    fam.byKey[key] = family;
    return family;
}

// The family of a file opened by openTableFile; null for other files.
std::shared_ptr<FamilyJournal> familyOf(File& file) {
    auto* journaled = asJournaled(file);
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

Transaction::Transaction() {
    detail::beginTransaction(this);
}

Transaction::~Transaction() {
    detail::rollbackTransaction();
    detail::endTransaction();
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
    return detail::txn().object;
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
        detail::beginTransaction(nullptr);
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
    auto* journaled = asJournaled(familyFile);
    return journaled != nullptr && journaled->family() ? journaled->family()->generation() : 0;
}

void copyFamilyAside(File& familyFile, std::function<void()> copy) {
    if (auto f = detail::familyOf(familyFile))
        f->copyAside(std::move(copy));
    else
        copy();
}

void awaitFamilyCopy(File& familyFile) noexcept {
    if (auto f = detail::familyOf(familyFile)) f->joinCopy();
}

// Asked before every post, so it takes no reference on the family (as familyGeneration).
bool familyFailed(File& familyFile) {
    auto* journaled = asJournaled(familyFile);
    return journaled != nullptr && journaled->family() &&
           journaled->family()->state() != FamilyJournal::State::Sound;
}

bool markFamilyFailed(File& familyFile) {
    auto f = detail::familyOf(familyFile);
    if (f) f->markFailed();
    return f != nullptr;
}

void familyOpenedAgain(File& familyFile) {
    if (auto f = detail::familyOf(familyFile)) f->openedAgain();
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

}  // namespace pdx
