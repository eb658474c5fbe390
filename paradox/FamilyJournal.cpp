// The rollback journal of one table family: the commit's three steps, its undo, and the family's
// page caches.
#include "paradox/FamilyJournal.h"

#include <algorithm>

#include "base/Messages.h"
#include "paradox/Error.h"
#include "paradox/Family.h"
#include "paradox/FileIo.h"
#include "paradox/Lock.h"

namespace pdx::detail {

namespace fs = std::filesystem;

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

std::vector<JournalRecord> readJournal(File& journal, std::optional<std::uint64_t> post) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(journal.size()));
    bytes.resize(journal.readAt(0, bytes));
    try {
        return parseJournalFile(bytes, post).records;
    } catch (const EngineError& e) {
        throw EngineError(base::format(msg::JournalUnreadable,
                                       {{"file", journal.path().string()}, {"reason", e.what()}}));
    }
}

FamilyJournal::~FamilyJournal() {
    if (copying_.joinable()) copying_.join();  // the files stay locked until it is done
    caches_.clear();
    if (!journal_) return;
    journal_.reset();
    std::error_code ec;
    if (state_ != State::Broken) fs::remove(journalPath_, ec);  // retired: nothing to roll back
    lock_.reset();
}

FileCache& FamilyJournal::cacheFor(const fs::path& path) {
    std::lock_guard<std::mutex> g(mutex_);
    const std::string key = fileNameKey(path);
    auto& c = caches_[key];
    if (!c) c = std::make_unique<FileCache>(*this, path.filename().string(), path, dirtyBytes_);
    return *c;
}

void FamilyJournal::markFailed() {
    if (state_ == State::Sound) state_ = State::Failed;  // FAILED and BROKEN stay
}

void FamilyJournal::openedAgain() {
    if (state_ == State::Failed) state_ = State::Sound;  // BROKEN stays
}

void FamilyJournal::beforePost() const {
    checkWritable();
}

void FamilyJournal::checkWritable() const {
    if (state_ == State::Broken) throw EngineError(brokenReason_);
}

bool FamilyJournal::hasDirty() const {
    for (const auto& [k, c] : caches_)
        if (c->hasDirty()) return true;
    return false;
}

void FamilyJournal::copyAside(std::function<void()> copy) {
    if (copying_.joinable()) copying_.join();
    copying_ = std::thread([this, copy = std::move(copy)] {
        try {
            copy();
        } catch (...) {
            copyError_ = std::current_exception();
        }
    });
}

void FamilyJournal::awaitCopy() {
    if (copying_.joinable()) copying_.join();
    if (copyError_) std::rethrow_exception(copyError_);
}

namespace {
// The journal goes to its file a piece at a time, so that a commit of any size takes this much
// memory for it; a run of old pages longer than kRecordBytes is journaled in several records.
constexpr std::size_t kJournalPiece = 1u << 20;
constexpr std::size_t kRecordBytes = 256u << 10;
}  // namespace

void FamilyJournal::writeJournal() {
    awaitCopy();
    if (!journal_) openJournal();
    // The first piece starts with the header when the file lacks one: no journal holds records
    // without the header that makes them readable.
    out_.clear();
    out_.reserve(kJournalPiece);
    if (!headerWritten_) {
        const std::vector<std::uint8_t> header = journalHeader(post_);
        out_.assign(header.begin(), header.end());
        pieceAt_ = 0;
    } else {
        pieceAt_ = kJournalHeaderSize;
    }
    for (auto& [k, c] : caches_)
        if (c->hasDirty()) journalRecords(*c);
    writePiece();
    recordsWritten_ = true;
    journal_->flush();
    if (!headerWritten_) {
        syncFolder(folder_);
        headerWritten_ = true;
    }
}

void FamilyJournal::roomForRecord(std::size_t bytes) {
    if (out_.size() + bytes + kJournalRecordOverhead > kJournalPiece) writePiece();
}

void FamilyJournal::writePiece() {
    if (out_.empty()) return;
    journal_->writeAt(pieceAt_, out_);
    pieceAt_ += out_.size();
    out_.clear();
}

void FamilyJournal::writePages() {
    for (auto& [k, c] : caches_)
        if (c->hasDirty()) c->writeBack();
}

void FamilyJournal::retire() {
    std::uint8_t number[kJournalPostSize];
    putPostNumber(number, post_ + 1);
    journal_->writeAt(kJournalPostOffset, number);
    journal_->flush();  // until it is on the disk, the commit can still be undone
    ++post_;
    recordsWritten_ = false;
    for (auto& [k, c] : caches_) c->markClean();
}

void FamilyJournal::undoCommit() {
    markFailed();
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
            brokenReason_ = base::format(msg::ReopenBeforeWriting, {{"reason", e.what()}});
            state_ = State::Broken;
        }
    }
    for (auto& [k, c] : caches_) c->forgetAll();
    ++generation_;
}

void FamilyJournal::dropPages() {
    bool any = false;
    for (auto& [k, c] : caches_) {
        if (!c->hasDirty()) continue;
        any = true;
        dirtyBytes_ -= std::min(dirtyBytes_, c->dirtyPages() * kPage);
        c->forgetAll();
    }
    if (any) ++generation_;
}

void FamilyJournal::flushFiles() {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto& [k, c] : caches_) c->file().flush();
    if (journal_) journal_->flush();
}

bool FamilyJournal::live() {
    std::lock_guard<std::mutex> g(mutex_);
    return journal_ != nullptr || !caches_.empty();
}

void FamilyJournal::journalRecords(FileCache& c) {
    roomForRecord(0);
    appendRecordFilled(out_, JournalRecord::Kind::Size, c.name(), c.committedSize(), 0, post_,
                       [](std::span<std::uint8_t>) { return std::size_t{0}; });
    // The old bytes are read from the file straight into their records' room.
    c.forEachOldRun([&](std::uint64_t offset, std::size_t length) {
        for (std::size_t done = 0; done < length;) {
            const std::size_t n = std::min(kRecordBytes, length - done);
            roomForRecord(n);
            std::size_t got = 0;
            appendRecordFilled(out_, JournalRecord::Kind::Bytes, c.name(), offset + done, n, post_,
                               [&](std::span<std::uint8_t> room) {
                                   got = c.readCommitted(offset + done, room);
                                   return got;
                               });
            if (got < n) break;  // the file ends there
            done += n;
        }
    });
}

void FamilyJournal::openJournal() {
    journalPath_ = folder_ / (stem_ + ".MJ");
    fs::path existing = findJournal(journalPath_);
    if (!existing.empty()) journalPath_ = existing;
    std::error_code ec;
    auto journal = openPlainFile(
        journalPath_, fs::exists(journalPath_, ec) ? File::Mode::ReadWrite : File::Mode::CreateNew);
    {
        std::lock_guard<std::mutex> g(mutex_);
        journal_ = std::move(journal);
    }
    lock_ = lockForWriting(journalPath_);
    if (journal_->size() != 0 && !parseJournal(readAll()).empty()) {
        // Left by a commit that could not be rolled back in this process: put it back
        // first. The commit under way was prepared on what the files held before.
        applyRollback(folder_, journalPath_.filename(), readJournal(*journal_));
        journal_->truncate(0);
        journal_->flush();
        {
            std::lock_guard<std::mutex> g(mutex_);
            journal_.reset();
        }
        for (auto& [k, c] : caches_) c->forgetAll();
        ++generation_;
        throw EngineError(
            base::format(msg::CommitCutShortRolledBack, {{"file", journalPath_.string()}}));
    }
    journal_->truncate(0);
    headerWritten_ = false;
    post_ = 1;
}

std::vector<std::uint8_t> FamilyJournal::readAll() {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(journal_->size()));
    bytes.resize(journal_->readAt(0, bytes));
    return bytes;
}

}  // namespace pdx::detail
