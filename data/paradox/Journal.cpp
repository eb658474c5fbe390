// The rollback journal: pre-images of every region a post writes, kept in NAME.MJ until the post
// has returned, and rolled back at the next open when it did not.
#include "data/paradox/Journal.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "data/paradox/Backup.h"
#include "data/paradox/FileIo.h"
#include "data/paradox/JournalFormat.h"
#include "data/paradox/Lock.h"
#include "data/paradox/Table.h"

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

std::vector<JournalRecord> readJournal(File& journal) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(journal.size()));
    bytes.resize(journal.readAt(0, bytes));
    try {
        return parseJournal(bytes);
    } catch (const EngineError& e) {
        throw EngineError(journal.path().string() + ": " + e.what() +
                          "; move it away only if no program was stopped while writing this table");
    }
}

}  // namespace

namespace detail {

class FamilyJournal {
  public:
    FamilyJournal(fs::path folder, std::string stem)
        : folder_(std::move(folder)), stem_(std::move(stem)) {}
    ~FamilyJournal() {
        if (!journal_) return;
        bool empty = journalSize_ == 0;
        journal_.reset();
        std::error_code ec;
        if (empty) fs::remove(journalPath_, ec);
        lock_.reset();
    }
    FamilyJournal(const FamilyJournal&) = delete;
    FamilyJournal& operator=(const FamilyJournal&) = delete;

    void attach(File* f) {
        std::lock_guard<std::mutex> g(mutex_);
        files_.insert(f);
    }
    void detach(File* f) {
        std::lock_guard<std::mutex> g(mutex_);
        files_.erase(f);
        touched_.erase(f);
    }

    void begin(const fs::path& familyFile) {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0) {
            failed_ = false;
            SafetyOptions o = safetyOptions();
            if (o.backup && !backedUp_) {
                backupFamilyForSession(familyFile, o.backupFolder);
                backedUp_ = true;
            }
        }
        ++depth_;
    }

    void end(bool committed) {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0) return;
        if (!committed) failed_ = true;
        if (--depth_ > 0) return;
        touched_.clear();
        if (failed_) {
            rollbackNow();
            return;
        }
        if (journalSize_ == 0) return;
        const bool perPost = safetyOptions().durability == Durability::PerPost;
        try {
            if (perPost)
                for (File* f : written_) f->flush();
            written_.clear();
            journal_->truncate(0);
            journalSize_ = 0;
        } catch (const EngineError&) {
            rollbackNow();
            throw;
        }
        // The post has happened once the journal is empty: a failing flush of the emptied
        // journal is left to the next write to report.
        if (perPost) {
            try {
                journal_->flush();
            } catch (const EngineError&) {
            }
        }
    }

    // Called by a family file before it writes [offset, offset + size).
    void beforeWrite(File& inner, File* outer, std::uint64_t offset, std::uint64_t size) {
        std::lock_guard<std::mutex> g(mutex_);
        if (depth_ == 0) return;
        openJournal();
        std::vector<std::uint8_t> out;
        const std::string name = inner.path().filename().string();
        const std::uint64_t fileSize = inner.size();
        if (touched_.insert(outer).second) {
            appendRecord(out, JournalRecord{JournalRecord::Kind::Size, name, fileSize, {}});
            written_.insert(outer);
        }
        if (offset < fileSize) {
            std::uint64_t n = std::min(size, fileSize - offset);
            JournalRecord r{JournalRecord::Kind::Bytes, name, offset,
                            std::vector<std::uint8_t>(static_cast<std::size_t>(n))};
            r.bytes.resize(inner.readAt(offset, r.bytes));
            appendRecord(out, r);
        }
        if (journalSize_ == 0) {
            std::vector<std::uint8_t> head = journalHeader();
            out.insert(out.begin(), head.begin(), head.end());
        }
        journal_->writeAt(journalSize_, out);
        journalSize_ += out.size();
        if (safetyOptions().durability == Durability::PerPost) journal_->flush();
    }

    void flushFiles() {
        std::lock_guard<std::mutex> g(mutex_);
        for (File* f : files_) f->flush();
        if (journal_) journal_->flush();
    }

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
        journalSize_ = journal_->size();
        if (journalSize_ != 0) {
            // Left by a post that could not be rolled back in this process: put it back first.
            applyRollback(folder_, journalPath_.filename(), readJournal(*journal_));
            journal_->truncate(0);
            journalSize_ = 0;
        }
    }

    void rollbackNow() {
        written_.clear();
        if (!journal_ || journalSize_ == 0) return;
        try {
            applyRollback(folder_, journalPath_.filename(), readJournal(*journal_));
            journal_->truncate(0);
            journalSize_ = 0;
        } catch (const EngineError&) {
            // The journal stays; the next open rolls it back once the cause is gone.
        }
    }

    std::mutex mutex_;
    fs::path folder_;
    std::string stem_;
    fs::path journalPath_;
    std::unique_ptr<File> journal_;
    std::shared_ptr<FileLock> lock_;
    std::uint64_t journalSize_ = 0;
    int depth_ = 0;
    bool failed_ = false;
    bool backedUp_ = false;
    std::set<File*> files_;
    std::set<File*> touched_;
    std::set<File*> written_;
};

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
                  std::shared_ptr<FileLock> lock)
        : File(inner->path()),
          inner_(std::move(inner)),
          family_(std::move(family)),
          lock_(std::move(lock)) {
        family_->attach(this);
    }
    ~JournaledFile() override { family_->detach(this); }
    JournaledFile(const JournaledFile&) = delete;
    JournaledFile& operator=(const JournaledFile&) = delete;

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
        return inner_->readAt(offset, out);
    }
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
        family_->beforeWrite(*inner_, this, offset, data.size());
        inner_->writeAt(offset, data);
    }
    std::uint64_t size() override { return inner_->size(); }
    void flush() override { inner_->flush(); }
    void truncate(std::uint64_t newSize) override {
        std::uint64_t old = inner_->size();
        if (newSize < old) family_->beforeWrite(*inner_, this, newSize, old - newSize);
        inner_->truncate(newSize);
    }
    std::string identity() override { return inner_->identity(); }
    std::shared_ptr<FamilyJournal> family() override { return family_; }

  private:
    std::unique_ptr<File> inner_;
    std::shared_ptr<FamilyJournal> family_;
    std::shared_ptr<FileLock> lock_;
};

}  // namespace

// The family object of a file, made (after rolling back a leftover journal) on first use.
std::shared_ptr<FamilyJournal> familyFor(const fs::path& file, bool forWriting) {
    Families& fam = families();
    std::lock_guard<std::mutex> g(fam.mutex);
    const std::string key = familyKey(file);
    if (auto it = fam.byKey.find(key); it != fam.byKey.end())
        if (auto live = it->second.lock()) return live;
    fs::path journal = findJournal(file);
    std::error_code ec;
    if (!journal.empty() && fs::file_size(journal, ec) > 0 && !ec) {
        if (heldByAnotherProgram(journal)) {
            if (forWriting)
                throw EngineError(file.string() +
                                  ": another program is writing this table; close it and run "
                                  "again");
        } else {
            auto j = openUnjournaledFile(journal, File::Mode::ReadWrite);
            auto lock = lockForWriting(journal);
            applyRollback(folderOf(file), journal.filename(), readJournal(*j));
            j->truncate(0);
            j->flush();
            j.reset();
            fs::remove(journal, ec);
        }
    } else if (!journal.empty() && !heldByAnotherProgram(journal)) {
        fs::remove(journal, ec);  // an empty one left by a program that stopped between posts
    }
    auto family = std::make_shared<FamilyJournal>(folderOf(file), file.stem().string());
    fam.byKey[key] = family;
    return family;
}

std::unique_ptr<File> journaled(std::unique_ptr<File> inner, File::Mode mode) {
    const fs::path path = inner->path();
    auto family = familyFor(path, mode != File::Mode::ReadOnly);
    std::shared_ptr<FileLock> lock;
    if (mode != File::Mode::ReadOnly) lock = lockForWriting(path);
    return std::make_unique<JournaledFile>(std::move(inner), std::move(family), std::move(lock));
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
        auto& fam = detail::families();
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
    std::error_code ec;
    if (journal.empty() || fs::file_size(journal, ec) == 0 || ec) return false;
    {
        auto& fam = detail::families();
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
