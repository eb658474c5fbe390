// Crash safety for table families: a rollback journal beside each family it writes.
//
// The journal of the family of NAME.DB is NAME.MJ in the same folder. Before a post writes any
// byte of the family's files (.DB, .PX, .MB, .Xnn/.Ynn), the bytes it is about to overwrite are
// appended to the journal; when the post has returned, the journal is emptied; when the table
// closes, the empty journal is removed. A journal that is not empty when a family is opened is
// what a program stopped during a post left behind: it is rolled back (every region put back as
// it was, every file cut back to its old size) before anything reads the family. The format is
// in the README (section "The rollback journal").
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pdx {

enum class Durability {
    PerRun,  // what a post wrote is flushed by flushAll() (at the end of a run)
    PerPost  // every post is on the disk (journal first, then the files) before it returns
};

struct SafetyOptions {
    Durability durability = Durability::PerRun;
    // A copy of each family before the first post of the process into it.
    bool backup = false;
    // Where the backup folders go; empty: beside the tables.
    std::filesystem::path backupFolder;
    // How many backup folders of a table folder stay: the oldest beyond these are deleted once
    // this process has made its own.
    int keepBackups = 10;
};

// Process-wide; the program sets them from its settings before it writes.
void configureSafety(const SafetyOptions& options);
SafetyOptions safetyOptions();

class File;
namespace detail {
class FamilyJournal;
}

// One post into the family of familyFile (any of its files). Scopes nest; the outermost one
// decides. commit() when the post has returned; a scope left without commit() (an exception)
// puts the family back as it was before the post (or leaves the journal to the next open when
// even that fails).
class PostScope {
  public:
    explicit PostScope(const std::filesystem::path& familyFile);
    // The same for an open file of the family (no look-up by path).
    explicit PostScope(File& familyFile);
    ~PostScope();
    PostScope(const PostScope&) = delete;
    PostScope& operator=(const PostScope&) = delete;
    void commit();

  private:
    std::shared_ptr<detail::FamilyJournal> family_;
    bool committed_ = false;
};

// Puts every file of every family this process has open for writing on the disk. Throws
// EngineError naming the file and the system's reason.
void flushAll();

// The journal's path for the family of familyFile (NAME.MJ beside NAME.DB, the table's case).
std::filesystem::path journalPathFor(const std::filesystem::path& familyFile);

// Rolls back a journal left beside the family of familyFile unless this process or another
// program has the family open for writing. Returns true when it rolled back. Throws EngineError
// when a journal needs rolling back and cannot be (read-only folder, damaged file).
bool recoverFamily(const std::filesystem::path& familyFile);

// True for the files of a table family (.DB, .PX, .MB, .Xnn, .Ynn, .XGn, .YGn; any case).
bool isFamilyFile(const std::filesystem::path& file);

}  // namespace pdx
