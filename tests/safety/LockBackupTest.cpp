// The legacy system still open (its lock files held, a table held by another program) refuses
// writes; backups before a session's first write and their restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string_view>
#include <thread>

#include "base/PathText.h"
#include "paradox/Backup.h"
#include "paradox/Journal.h"
#include "paradox/Lock.h"
#include "paradox/hooks/FaultInjection.h"
#include "tests/safety/SafetyTables.h"
#include "tests/support/Environment.h"
#include "tests/support/Process.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Another program holding a lock on a file until destroyed: flock() as a second Migração does,
// or fcntl() as the legacy system under Wine does.
class Holder {
  public:
    Holder(const fs::path& file, const char* how, const fs::path& ready) {
        const std::string cmd =
            std::string("python3 -c \"import fcntl,sys\nf=open(sys.argv[1],'rb+')\n") + how +
            "\nopen(sys.argv[2],'w').close()\nsys.stdin.read()\" '" + file.string() + "' '" +
            ready.string() + "'";
        pipe_ = ::popen(cmd.c_str(), "w");
        for (int i = 0; i < 200 && !fs::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~Holder() {
        if (pipe_) ::pclose(pipe_);
    }
    bool holding(const fs::path& ready) const { return pipe_ != nullptr && fs::exists(ready); }

  private:
    FILE* pipe_ = nullptr;
};

const char* const kFlock = "fcntl.flock(f, fcntl.LOCK_EX)";
const char* const kShared = "fcntl.flock(f, fcntl.LOCK_SH)";
const char* const kFcntl = "fcntl.lockf(f, fcntl.LOCK_EX, 1, 0)";

TEST(LegacySystemOpen, HeldLockFilesOrTablesRefuseWritesAndNameTheFolder) {
    if (std::system("python3 -c 'import fcntl' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    struct Case {
        const char* why;
        const char* file;  // held by the other program
        const char* how;
        const char* says;  // in the refusal
    };
    const Case cases[] = {
        {"a BDE session's PDOXUSRS.LCK", "PDOXUSRS.LCK", kFcntl, "close the legacy system"},
        {"PARADOX.LCK under flock", "paradox.lck", kFlock, "close the legacy system"},
        {"the table read by another Migração", "T.DB", kShared, "another program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("legacy-open");
        const fs::path db = makeSafetyTable(dir.path(), {2, 4});
        if (!fs::exists(dir / c.file)) std::ofstream(dir / c.file) << "lock file bytes";
        const std::string lockBytes = readFileBytes(dir / c.file);
        const auto before = folderBytes(dir.path());
        {
            Holder other(dir / c.file, c.how, dir / "ready");
            ASSERT_TRUE(other.holding(dir / "ready"));
            fs::remove(dir / "ready");
            auto table = pdx::Table::open(db);
            const std::string why = table->writeRefusal();
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
            EXPECT_NE(why.find(dir.path().string()), std::string::npos) << why;
            try {
                insertCode(*table, 3);
                ADD_FAILURE() << "a write went through";
            } catch (const pdx::EngineError& e) {
                EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
            }
        }
        EXPECT_EQ(folderBytes(dir.path()), before)
            << "something was written or a lock file touched";
        // Once the other program has gone, the same folder takes writes; lock files stay.
        {
            auto table = pdx::Table::open(db);
            EXPECT_EQ(table->writeRefusal(), "");
            insertCode(*table, 3);
        }
        if (fs::path(c.file).extension() == ".LCK" || fs::path(c.file).extension() == ".lck") {
            EXPECT_EQ(readFileBytes(dir / c.file), lockBytes) << "a lock file was changed";
        }
    }
}

// The open, the checker and every pdxtool command say the table is in use (naming its folder)
// and read nothing of it.
void expectInUseAndNothingRead(const fs::path& db, const fs::path& pdxtool) {
    try {
        pdx::Table::open(db);
        ADD_FAILURE() << "a table another program holds was read";
    } catch (const pdx::TableInUse& e) {
        EXPECT_NE(std::string(e.what()).find("in use by another program"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(db.parent_path().string()), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(pdx::checkTable(db), pdx::TableInUse);
    for (const char* command : {"check", "dump", "info"}) {
        const ProcessResult r = runProgram(pdxtool, {command, db.string()});
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_NE(r.err.find("in use by another program"), std::string::npos)
            << command << ": " << r.err;
        EXPECT_EQ(r.out, "") << command << ": nothing of the table is read";
    }
}

// A table another program holds for writing (a second Migração: flock; the legacy system under
// Wine: a byte-range lock) is not read at all: the open, the checker and every pdxtool command
// say it is in use, never that it is damaged, and nothing is written.
TEST(TableInUse, AReaderOfATableAnotherProgramHoldsSaysSoAndReadsNothing) {
    if (std::system("python3 -c 'import fcntl' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const fs::path pdxtool = buildProgram("tools/pdxtool/pdxtool");
    EnvGuard english;  // pdxtool's messages are compared
    english.set("LC_ALL", "C");
    struct Case {
        const char* why;
        const char* file;
        const char* how;
    };
    const Case cases[] = {
        {"the table held by a writer", "T.DB", kFlock},
        {"the table's index locked byte-wise", "T.PX", kFcntl},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("in-use");
        const fs::path db = makeSafetyTable(dir.path(), {2, 4});
        const auto before = folderBytes(dir.path());
        {
            Holder other(dir / c.file, c.how, dir / "ready");
            ASSERT_TRUE(other.holding(dir / "ready"));
            fs::remove(dir / "ready");
            expectInUseAndNothingRead(db, pdxtool);
        }
        EXPECT_EQ(folderBytes(dir.path()), before);
        EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 4})) << "readable once let go";
    }
}

// A writer holds its journal for as long as the table is open for writing, whatever locks its
// platform takes on the table itself (under Wine they are shared locks, which a reader's shared
// lock does not conflict with): a journal held by another program means the table may hold half
// a commit. The reader says the table is in use and reads nothing; once let go, the next open
// rolls the journal back.
TEST(TableInUse, AJournalAnotherProgramHoldsMeansInUseWhateverTheLock) {
    if (std::system("python3 -c 'import fcntl' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    const fs::path pdxtool = buildProgram("tools/pdxtool/pdxtool");
    EnvGuard english;  // pdxtool's messages are compared
    english.set("LC_ALL", "C");
    struct Case {
        const char* why;
        const char* how;
    } cases[] = {
        {"another Migração's writer lock", kFlock},
        {"a shared lock, as Wine takes", kShared},
        {"a byte-range read lock", "fcntl.lockf(f, fcntl.LOCK_SH, 1, 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("journal-held");
        const fs::path db = makeSafetyTable(dir.path(), {2, 4});
        std::ofstream(dir / "T.MJ", std::ios::binary) << "a journal being written";
        const auto before = folderBytes(dir.path());
        {
            Holder other(dir / "T.MJ", c.how, dir / "ready");
            ASSERT_TRUE(other.holding(dir / "ready"));
            fs::remove(dir / "ready");
            expectInUseAndNothingRead(db, pdxtool);
            EXPECT_EQ(folderBytes(dir.path()), before);
        }
    }
}
#endif

// The writer here is this process, through the engine; the reader a second program. While the
// table is open for writing its files may be in the middle of a post (here: a chain naming a
// block past the file's count, as between the writes of a post that adds a block): the reader
// says the table is in use and parses none of it; once the writer has closed, it reads it.
TEST(TableInUse, ASecondProgramReadingATableThisOneWritesSaysInUseNotDamaged) {
    TempDir dir("in-use-writer");
    const fs::path db = makeSafetyTable(dir.path(), {2, 4, 6});
    const fs::path pdxtool = buildProgram("tools/pdxtool/pdxtool");
    EnvGuard english;  // pdxtool's messages are compared
    english.set("LC_ALL", "C");
    {
        auto table = pdx::Table::open(db);
        ASSERT_EQ(table->writeRefusal(), "");
        insertCode(*table, 1);
        const std::string header = readFileBytes(db).substr(0, 0x10);
        {
            std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(0x0C);  // blocks in the file: one less than the chain uses
            f.put(static_cast<char>(header[0x0C] - 1));
        }
        for (const char* command : {"dump", "check", "info"}) {
            const ProcessResult r = runProgram(pdxtool, {command, db.string()});
            EXPECT_EQ(r.exitCode, 1) << command;
            EXPECT_NE(r.err.find("in use by another program"), std::string::npos)
                << command << ": " << r.err;
            EXPECT_EQ(r.err.find("damaged"), std::string::npos) << command << ": " << r.err;
            EXPECT_EQ(r.out.find("damaged"), std::string::npos) << command << ": " << r.out;
        }
        {
            std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(0x0C);
            f.put(header[0x0C]);
        }
        insertCode(*table, 3);
    }
    const ProcessResult after = runProgram(pdxtool, {"dump", db.string()});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "CODE,NAME\n1,name 1\n2,name 2\n3,name 3\n4,name 4\n6,name 6\n");
    EXPECT_TRUE(pdx::checkTable(db).ok());
}

TEST(Backup, TheFirstPostOfASessionCopiesTheFamilyAndRestorePutsItBack) {
    TempDir dir("backup");
    const fs::path db = makeSafetyTable(dir.path(), {2, 4, 6});
    std::ofstream(dir / "T.VAL") << "validity checks";
    const auto before = folderBytes(dir.path());
    pdx::configureSafety({true, {}});
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
        insertCode(*table, 3);
    }
    pdx::configureSafety({});
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_directory()) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u) << "one backup folder per session and folder";
    EXPECT_EQ(backups[0].filename().string().rfind("migracao-backup-", 0), 0u);
    auto copied = folderBytes(backups[0]);
    std::erase_if(copied, [](const auto& f) { return f.first == "MIGRACAO-BACKUP.TXT"; });
    EXPECT_EQ(copied, before);

    // pdxtool restore puts the folder back as it was.
    const ProcessResult r =
        runProgram(buildProgram("tools/pdxtool/pdxtool"), {"restore", backups[0].string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto now = folderBytes(dir.path());
    EXPECT_EQ(now, before);
    EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 4, 6}));
    EXPECT_TRUE(pdx::checkTable(db).ok());
}

// The one backup folder a session made in folder.
fs::path onlyBackupIn(const fs::path& folder) {
    std::vector<fs::path> backups;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_directory()) backups.push_back(e.path());
    EXPECT_EQ(backups.size(), 1u);
    return backups.empty() ? fs::path() : backups[0];
}

// T.DB {2, 4, 6} with T.VAL, backed up by a session's first post (which adds 1).
fs::path backedUpTable(const fs::path& folder) {
    const fs::path db = makeSafetyTable(folder, {2, 4, 6});
    std::ofstream(folder / "T.VAL") << "validity checks";
    pdx::configureSafety({true, {}});
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
    }
    pdx::configureSafety({});
    return onlyBackupIn(folder);
}

// A backup that cannot be made refuses the post, which writes nothing; the next post, once the
// backup can be made, takes it (of the table as the refused post left it).
TEST(Backup, APostWhoseBackupFailsWritesNothingAndTheNextPostTakesTheBackup) {
    TempDir dir("backup-fails");
    TempDir elsewhere("backup-fails-elsewhere");
    const fs::path db = makeSafetyTable(dir.path(), {2, 4, 6});
    const auto before = folderBytes(dir.path());
    std::ofstream(elsewhere / "FILE") << "not a folder";
    auto table = pdx::Table::open(db);
    pdx::configureSafety({true, elsewhere / "FILE"});
    EXPECT_THROW(insertCode(*table, 1), pdx::EngineError);
    pdx::configureSafety({true, elsewhere / "backups"});
    EXPECT_EQ(folderBytes(dir.path()), before);
    insertCode(*table, 3);
    insertCode(*table, 5);
    pdx::configureSafety({});
    table.reset();
    const fs::path backup = onlyBackupIn(elsewhere / "backups");
    auto copied = folderBytes(backup);
    std::erase_if(copied, [](const auto& f) { return f.first == "MIGRACAO-BACKUP.TXT"; });
    EXPECT_EQ(copied, before);
    EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 3, 4, 5, 6}));
}

// In a transaction the backup is copied while the posts go into the pages: the commit waits for
// it, and without it writes nothing.
TEST(Backup, ATransactionsCommitWaitsForItsBackupAndFailsWithoutIt) {
    for (const bool backupFails : {false, true}) {
        SCOPED_TRACE(backupFails ? "the backup fails" : "the backup is made");
        TempDir dir("backup-aside");
        TempDir elsewhere("backup-aside-elsewhere");
        const fs::path db = makeSafetyTable(dir.path(), {2, 4, 6});
        const auto before = folderBytes(dir.path());
        std::ofstream(elsewhere / "FILE") << "not a folder";
        auto table = pdx::Table::open(db);
        pdx::configureSafety({true, elsewhere / (backupFails ? "FILE" : "backups")});
        {
            pdx::Transaction txn;
            for (const std::int64_t code : {1, 3, 5, 7}) insertCode(*table, code);
            if (backupFails) {
                EXPECT_THROW(txn.commit(), pdx::EngineError);
            } else {
                txn.commit();
            }
        }
        pdx::configureSafety({});
        table.reset();
        if (backupFails) {
            EXPECT_EQ(folderBytes(dir.path()), before);
            continue;
        }
        auto copied = folderBytes(onlyBackupIn(elsewhere / "backups"));
        std::erase_if(copied, [](const auto& f) { return f.first == "MIGRACAO-BACKUP.TXT"; });
        EXPECT_EQ(copied, before);
        EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
    }
}

TEST(Backup, RestoreRemovesTheFamilysFilesMadeAfterTheBackupAndNothingElse) {
    EnvGuard english;  // pdxtool's messages are compared
    english.set("LC_ALL", "C");
    struct Later {
        const char* file;  // made after the backup
        bool goes;
    };
    const Later later[] = {
        {"T.MB", true},          {"T.X02", true},      {"t.y02", true},    // any case
        {"T.XG0", true},         {"T.YG0", true},      {"T.MJ", true},     // a journal
        {"PDOXUSRS.LCK", false}, {"T.LCK", false},                         // lock files
        {"U.DB", false},         {"U.PX", false},      {"TT.X02", false},  // other tables
        {"T.CSV", false},        {"T.X02.BAK", false},                     // not table files
    };
    TempDir dir("restore-later");
    const fs::path backup = backedUpTable(dir.path());
    const auto backedUp = folderBytes(dir.path());  // T.DB, T.PX, T.VAL as the post left them
    auto expected = folderBytes(backup);
    std::erase_if(expected, [](const auto& f) { return f.first == "MIGRACAO-BACKUP.TXT"; });
    ASSERT_NE(backedUp, expected) << "the post changed nothing";
    for (const auto& l : later) {
        std::ofstream(dir / l.file) << "bytes of " << l.file;
        if (!l.goes) expected.emplace_back(l.file, std::string("bytes of ") + l.file);
    }
#ifndef _WIN32
    // The same file under another spelling (as a folder that ignores case shows T.DB) is the
    // backed-up table: it stays, restored.
    fs::create_hard_link(dir / "T.DB", dir / "t.db");
    for (const auto& [name, bytes] : folderBytes(backup))
        if (name == "T.DB") expected.emplace_back("t.db", bytes);
#endif
    std::sort(expected.begin(), expected.end());

    const ProcessResult r =
        runProgram(buildProgram("tools/pdxtool/pdxtool"), {"restore", backup.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(folderBytes(dir.path()), expected);
    for (const auto& l : later) {
        if (!l.goes || std::string_view(l.file) == "T.MJ") continue;
        EXPECT_NE(r.out.find("removed " + (dir / l.file).string()), std::string::npos) << r.out;
    }
    EXPECT_EQ(codesOf(dir / "T.DB"), (std::vector<std::int64_t>{2, 4, 6}));
    EXPECT_TRUE(pdx::checkTable(dir / "T.DB").ok());
}

#ifndef _WIN32
TEST(Backup, ARestoreRefusedWhileTheFolderIsInUseChangesNothing) {
    if (std::system("python3 -c 'import fcntl' 2>/dev/null") != 0) GTEST_SKIP() << "no python3";
    struct Case {
        const char* why;
        const char* file;  // held by the other program
        const char* how;
    };
    const Case cases[] = {
        {"a BDE session's PDOXUSRS.LCK", "PDOXUSRS.LCK", kFcntl},
        {"the table held by another Migração", "T.DB", kFlock},
        {"an index made after the backup, held", "T.X02", kFlock},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("restore-refused");
        const fs::path backup = backedUpTable(dir.path());
        std::ofstream(dir / "T.X02") << "made after the backup";
        if (!fs::exists(dir / c.file)) std::ofstream(dir / c.file) << "lock file bytes";
        const auto before = folderBytes(dir.path());
        {
            Holder other(dir / c.file, c.how, dir / "ready");
            ASSERT_TRUE(other.holding(dir / "ready"));
            fs::remove(dir / "ready");
            EXPECT_THROW(pdx::restoreBackup(backup), pdx::EngineError);
        }
        EXPECT_EQ(folderBytes(dir.path()), before);
    }
}
#endif

// A backup folder of a program stopped while copying: the copies its notes list as verified go
// back, and the table whose copy was never completed (that program never wrote it) is left as
// it is, named as its files are; pdxtool's exit status says that not everything was restored.
// Notes of older versions, which list no copies, are taken as whole.
TEST(Backup, ARestorePutsBackEveryVerifiedCopyAndLeavesTheOneCutShort) {
    EnvGuard english;  // pdxtool's messages are compared
    english.set("LC_ALL", "C");
    struct Case {
        const char* why;
        bool listsVerified;  // the notes say they list every verified copy
        int exitCode;
    } cases[] = {
        {"a copy cut short", true, 3},
        {"notes of an older version", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir("restore-unverified");
        const fs::path backup = backedUpTable(dir.path());
        std::string notes = "folder=" + base::utf8OfPath(dir.path()) + "\n";
        if (c.listsVerified) {
            // Acadclie was being copied when the program stopped: it never wrote the table.
            makeSafetyTable(dir.path(), {7}, "Acadclie.DB");
            std::ofstream(backup / "Acadclie.DB") << "half a copy";
            notes += "copies=verified\ntable=T\n";
        }
        std::ofstream(backup / "MIGRACAO-BACKUP.TXT", std::ios::binary) << notes;
        auto expected = folderBytes(backup);
        std::erase_if(expected, [](const auto& f) {
            return f.first == "MIGRACAO-BACKUP.TXT" || f.first == "Acadclie.DB";
        });
        for (const auto& f : folderBytes(dir.path()))
            if (f.first.rfind("Acadclie.", 0) == 0) expected.push_back(f);
        std::sort(expected.begin(), expected.end());

        const ProcessResult r =
            runProgram(buildProgram("tools/pdxtool/pdxtool"), {"restore", backup.string()});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(folderBytes(dir.path()), expected);
        EXPECT_EQ(codesOf(dir / "T.DB"), (std::vector<std::int64_t>{2, 4, 6}));
        EXPECT_NE(r.out.find("restored " + (dir / "T.DB").string()), std::string::npos) << r.out;
        if (c.listsVerified) {
            EXPECT_NE(r.err.find("Acadclie: not restored, left as it is: its copy in this backup "
                                 "was never completed"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(codesOf(dir / "Acadclie.DB"), (std::vector<std::int64_t>{7}));
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// The tables go back into the folder the backup sits beside, never into another one its notes
// name: a folder renamed since (legacy to dados) while a new legacy was made is refused with
// both paths, and neither folder changes. A backup kept elsewhere ([Backup] Folder=) says so in
// its notes, and restore names the folder it writes before it writes.
TEST(Backup, RestoreWritesBesideTheBackupOrWhereItsNotesSayItWasKeptElsewhere) {
    EnvGuard english;  // pdxtool's messages are compared
    english.set("LC_ALL", "C");
    const fs::path pdxtool = buildProgram("tools/pdxtool/pdxtool");
    TempDir root("restore-where");
    const fs::path legacy = root / "legacy";
    const fs::path dados = root / "dados";
    fs::create_directory(legacy);
    const fs::path backup = dados / backedUpTable(legacy).filename();
    fs::rename(legacy, dados);
    fs::create_directory(legacy);
    makeSafetyTable(legacy, {9});
    const auto legacyBefore = folderBytes(legacy);
    const auto dadosBefore = folderBytes(dados);
    const ProcessResult moved = runProgram(pdxtool, {"restore", backup.string()});
    EXPECT_EQ(moved.exitCode, 1);
    EXPECT_NE(moved.err.find("the backup sits in " + dados.string()), std::string::npos)
        << moved.err;
    EXPECT_NE(moved.err.find("its notes say it was made in " + legacy.string()), std::string::npos)
        << moved.err;
    EXPECT_EQ(moved.out, "");
    EXPECT_EQ(folderBytes(legacy), legacyBefore);
    EXPECT_EQ(folderBytes(dados), dadosBefore);
    // Beside the folder it was made for, the same backup goes back.
    const ProcessResult beside = runProgram(pdxtool, {"restore", (backup / "").string()});
    EXPECT_EQ(beside.exitCode, 1) << "still beside dados";
    fs::remove_all(legacy);
    fs::rename(dados, legacy);
    const ProcessResult back =
        runProgram(pdxtool, {"restore", (legacy / backup.filename() / "").string()});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out.rfind("restoring into " + legacy.string() + "\n", 0), 0u) << back.out;
    EXPECT_EQ(codesOf(legacy / "T.DB"), (std::vector<std::int64_t>{2, 4, 6}));

    // Kept elsewhere: the folder the notes name, said before anything is written.
    TempDir tables("restore-tables");
    TempDir kept("restore-kept");
    const fs::path db = makeSafetyTable(tables.path(), {2, 4});
    pdx::configureSafety({true, kept.path()});
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
    }
    pdx::configureSafety({});
    const ProcessResult elsewhere =
        runProgram(pdxtool, {"restore", onlyBackupIn(kept.path()).string()});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    const std::string named = "restoring into " + tables.path().string() +
                              " (the folder the backup's notes name: the backup was kept "
                              "elsewhere)\nrestored ";
    EXPECT_EQ(elsewhere.out.rfind(named, 0), 0u) << elsewhere.out;
    EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 4}));
}

// The notes' line that lists a copy is on the disk before the copy counts: a flush of the notes
// that fails refuses the post, which writes nothing.
TEST(Backup, ANotesLineThatCannotReachTheDiskRefusesThePost) {
    bool notesFailed = false;
    for (long n = 0; n < 12; ++n) {
        TempDir dir("backup-notes-flush");
        const fs::path db = makeSafetyTable(dir.path(), {2, 4, 6});
        auto table = pdx::Table::open(db);
        pdx::configureSafety({true, {}});
        pdx::FaultInjection::failFlushAfter(n);
        std::string error;
        try {
            insertCode(*table, 1);
        } catch (const pdx::EngineError& e) {
            error = e.what();
        }
        pdx::FaultInjection::reset();
        pdx::configureSafety({});
        table.reset();
        if (error.find("MIGRACAO-BACKUP.TXT") == std::string::npos) continue;
        SCOPED_TRACE(error);
        notesFailed = true;
        EXPECT_EQ(codesOf(db), (std::vector<std::int64_t>{2, 4, 6}));
    }
    EXPECT_TRUE(notesFailed) << "no flush of the notes failed a post";
}

// A copy whose table the session's commits did not change (its first post failed: a key
// violation) equals the copy before it: it goes, with its folder, and older folders stay.
TEST(Backup, ACopyOfATableLeftUnchangedGoesAndPrunesNothing) {
    TempDir dir("backup-unchanged");
    const fs::path db = makeSafetyTable(dir.path(), {2});
    const std::string here = base::utf8OfPath(fs::weakly_canonical(fs::absolute(dir.path())));
    const fs::path older = dir / "migracao-backup-20200101-120000";
    fs::create_directory(older);
    std::ofstream(older / "MIGRACAO-BACKUP.TXT", std::ios::binary)
        << "folder=" << here << "\ntable=T\n";
    std::ofstream(older / "T.DB") << "the only copy from before";
    pdx::configureSafety({true, {}, 1});
    {
        auto table = pdx::Table::open(db);
        EXPECT_THROW(insertCode(*table, 2), pdx::KeyViolation);
    }
    EXPECT_EQ(onlyBackupIn(dir.path()), older);
    // The next write copies the table again, and that copy counts.
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 3);
    }
    pdx::configureSafety({});
    EXPECT_NE(onlyBackupIn(dir.path()), older) << "Keep=1: the older copy goes";
}

TEST(Backup, ASettingMovesTheBackupsAndRestoreRefusesAFolderThatIsNoBackup) {
    TempDir dir("backup");
    TempDir elsewhere("backup-root");
    const fs::path db = makeSafetyTable(dir.path(), {2});
    pdx::configureSafety({true, elsewhere.path()});
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
    }
    pdx::configureSafety({});
    int found = 0;
    for (const auto& e : fs::directory_iterator(elsewhere.path())) {
        ++found;
        EXPECT_TRUE(fs::exists(e.path() / "T.DB"));
    }
    EXPECT_EQ(found, 1);
    EXPECT_THROW(pdx::restoreBackup(dir.path()), pdx::EngineError);
}

// Backups are kept to the last few: once this session's own backup holds its copy, the oldest
// folders the program made for the same table folder go, and nothing else does.
TEST(Backup, KeepsTheLastFewAndDeletesOnlyItsOwnFolders) {
    // A folder name outside ASCII, and notes with Windows line ends, still name the folder.
    TempDir root("backup");
    const fs::path folder = root.path() / base::pathFromUtf8("Loja S\xc3\xa3o Jo\xc3\xa3o");
    fs::create_directory(folder);
    const fs::path db = makeSafetyTable(folder, {2});
    const std::string here = base::utf8OfPath(fs::weakly_canonical(fs::absolute(folder)));
    const auto made = [&](const std::string& name, const std::string& notes) {
        fs::create_directory(folder / name);
        if (!notes.empty())
            std::ofstream(folder / name / "MIGRACAO-BACKUP.TXT", std::ios::binary) << notes;
        std::ofstream(folder / name / "T.DB") << "an older copy";
    };
    for (int day = 1; day <= 5; ++day)
        made("migracao-backup-2020010" + std::to_string(day) + "-120000",
             "folder=" + here + "\r\ntable=T\r\n");
    made("migracao-backup-20200105-120000-2",
         "folder=" + here + "\ntable=T\n");  // later, same second
    // Not made by the program for this folder: they stay, however old.
    const std::set<std::string> others = {
        "migracao-backup-20190101-000000",  // no notes
        "migracao-backup-20190101-000001",  // notes of another folder
        "migracao-backup-20190101-000002",  // a folder inside
        "copia-20190101-000000",            // another name
    };
    made("migracao-backup-20190101-000000", "");
    made("migracao-backup-20190101-000001", "folder=/srv/outra\ntable=T\n");
    made("migracao-backup-20190101-000002", "folder=" + here + "\ntable=T\n");
    fs::create_directory(folder / "migracao-backup-20190101-000002" / "guardado");
    made("copia-20190101-000000", "folder=" + here + "\ntable=T\n");

    pdx::configureSafety({true, {}, 3});
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
    }
    pdx::configureSafety({});
    std::set<std::string> left;
    std::string newest;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (!e.is_directory()) continue;
        const std::string name = e.path().filename().string();
        if (name.rfind("migracao-backup-2020", 0) != 0 && others.count(name) == 0)
            newest = name;
        else
            left.insert(name);
    }
    EXPECT_EQ(newest.rfind("migracao-backup-", 0), 0u) << "this session's backup";
    std::set<std::string> expected = others;
    expected.insert("migracao-backup-20200105-120000-2");
    expected.insert("migracao-backup-20200105-120000");
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(folder / newest / "T.DB"));
}

// A run backs up only the tables it writes, so a folder goes only when every table in it has
// Keep verified copies in newer folders that stay: the only copy of a table from long ago is
// not lost among newer backups of other tables.
TEST(Backup, AFolderGoesOnlyWhenEveryTableInItHasKeepNewerCopies) {
    TempDir dir("backup-keep");
    const fs::path db = makeSafetyTable(dir.path(), {2});
    const std::string here = base::utf8OfPath(fs::weakly_canonical(fs::absolute(dir.path())));
    struct Older {
        const char* stamp;
        std::vector<const char*> files;
        std::vector<const char*> verified;  // the notes' "table=" lines
        bool stays;
        const char* why;
    };
    // Keep=2; this session's backup (the newest) copies T.
    const Older older[] = {
        {"20200106-120000", {"T.DB"}, {}, true, "a copy of T cut short: no copy, but kept"},
        {"20200105-120000", {"T.DB", "T.PX"}, {"T"}, true, "T's second newest copy"},
        {"20200104-120000", {"T.DB", "G.DB"}, {"T", "G"}, true, "G's only copy after the first"},
        {"20200103-120000", {"T.DB"}, {"T"}, false, "T has the two newer copies"},
        {"20200102-120000", {"G.DB", "G.PX"}, {"G"}, true, "G has one newer copy only"},
        {"20200101-120000", {"t.db"}, {"t"}, false, "any case"},
        {"20191231-120000", {"T.DB"}, {}, false, "notes of an older version, T copied since"},
        {"20191230-120000", {"U.DB"}, {}, true, "notes of an older version, U never copied"},
    };
    for (const auto& o : older) {
        const fs::path folder = dir / (std::string("migracao-backup-") + o.stamp);
        fs::create_directory(folder);
        std::ofstream notes(folder / "MIGRACAO-BACKUP.TXT", std::ios::binary);
        notes << "folder=" << here << "\n";
        for (const char* table : o.verified) notes << "table=" << table << "\n";
        for (const char* file : o.files) std::ofstream(folder / file) << "an older copy";
    }

    pdx::configureSafety({true, {}, 2});
    {
        auto table = pdx::Table::open(db);
        insertCode(*table, 1);
    }
    pdx::configureSafety({});
    for (const auto& o : older) {
        EXPECT_EQ(fs::exists(dir / (std::string("migracao-backup-") + o.stamp)), o.stays)
            << o.stamp << ": " << o.why;
    }
}

}  // namespace
}  // namespace mig::test
