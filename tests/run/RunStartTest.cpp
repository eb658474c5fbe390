// What a run takes afresh at its start, though the session lives on between runs: the legacy
// tables as their files stand (the legacy system may have written them since), the legacy
// system's lock files, and the user's regional formats.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <locale.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/JobHarness.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::string groupRows(int count) {
    std::string sql;
    for (int i = 1; i <= count; ++i)
        sql += "INSERT INTO GRUPOS VALUES (" + std::to_string(i) + ", 'Grupo " + std::to_string(i) +
               "');\n";
    return sql;
}

LegacyTableOptions unkeyed() {
    LegacyTableOptions options;
    options.keyed = false;
    return options;
}

// The legacy system writes a table between two runs: two records of its own are appended (by
// pdxtool, another program, on a copy) and the family's files are written over in place.
void legacySystemAppends(const fs::path& legacyFolder, const std::string& table,
                         const std::string& csv) {
    TempDir scratch("legacy-system");
    const std::string stem = fs::path(table).stem().string();
    std::vector<fs::path> family;
    for (const auto& entry : fs::directory_iterator(legacyFolder))
        if (entry.is_regular_file() && entry.path().stem() == stem) family.push_back(entry.path());
    for (const fs::path& file : family) fs::copy_file(file, scratch / file.filename());
    std::ofstream(scratch / "rows.csv") << csv;
    const ProcessResult appended =
        runProgram(buildProgram("tools/pdxtool/pdxtool"),
                   {"append", (scratch / table).string(), (scratch / "rows.csv").string()});
    ASSERT_EQ(appended.exitCode, 0) << appended.err;
    for (const fs::path& file : family)
        fs::copy_file(scratch / file.filename(), file, fs::copy_options::overwrite_existing);
}

TEST(RunStart, ATableTheLegacySystemWroteBetweenRunsIsReadAgain) {
    JobHarness h(groupRows(3), unkeyed());
    h.run(JobId::Grupos);
    legacySystemAppends(h.legacyFolder(), "Acadgprd.DB",
                        "CODIGO,DESCRICAO\n900001,Legado um\n900002,Legado dois\n");
    h.run(JobId::Grupos);
    EXPECT_EQ(h.column("Acadgprd.DB", "CODIGO"), (Strings{"000001", "000002", "000003", "900001",
                                                          "900002", "000001", "000002", "000003"}));
    EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
    // The session's backup keeps the table as it was before the session first wrote it.
    std::vector<fs::path> backups;
    for (const auto& entry : fs::directory_iterator(h.legacyFolder()))
        if (entry.is_directory()) backups.push_back(entry.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(readWithPxlib(backups[0] / "Acadgprd.DB").records.empty());
}

#ifndef _WIN32
// Another program holding a byte of a file with fcntl(), as the legacy system does with its lock
// files, until destroyed.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& file) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Only calls that are safe in the child of a process with threads.
            ::close(ready[0]);
            ::close(release_[1]);  // the parent's end: closing it there lets this one go
            const int fd = ::open(file.c_str(), O_RDWR);
            struct flock range = {};
            range.l_type = F_WRLCK;
            range.l_whence = SEEK_SET;
            range.l_start = 0;
            range.l_len = 1;
            const char held = fd >= 0 && fcntl(fd, F_SETLKW, &range) == 0 ? 1 : 0;
            if (write(ready[1], &held, 1) != 1) _exit(1);
            char done = 0;
            if (read(release_[0], &done, 1) < 0) _exit(1);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release_[0]);
        release_[0] = -1;
        char held = 0;
        holding_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~LockHolder() {
        if (release_[1] >= 0) ::close(release_[1]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool holding() const { return holding_; }

  private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool holding_ = false;
};

TEST(RunStart, TheLegacySystemOpenedBetweenRunsIsSeen) {
    JobHarness h(groupRows(3), unkeyed());
    std::ofstream(h.legacyFolder() / "PDOXUSRS.LCK") << "lock file bytes";
    h.run(JobId::Grupos);
    {
        LockHolder legacySystem(h.legacyFolder() / "PDOXUSRS.LCK");
        ASSERT_TRUE(legacySystem.holding());
        try {
            h.run(JobId::Grupos);
            ADD_FAILURE() << "the run wrote while the legacy system had the folder open";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("close the legacy system"), std::string::npos)
                << e.what();
        }
        EXPECT_EQ(h.column("Acadgprd.DB", "CODIGO").size(), 3u);
    }
    h.run(JobId::Grupos);  // gone again
    EXPECT_EQ(h.column("Acadgprd.DB", "CODIGO").size(), 6u);
}

// Sets LC_ALL for one test and puts the old value back after it.
class LocaleEnvironment {
  public:
    LocaleEnvironment() {
        const char* old = std::getenv("LC_ALL");
        if (old != nullptr) saved_ = old;
    }
    ~LocaleEnvironment() {
        if (saved_)
            setenv("LC_ALL", saved_->c_str(), 1);
        else
            unsetenv("LC_ALL");
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

    // False when the locale is not installed.
    static bool installed(const char* name) {
        const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
        if (locale == nullptr) return false;
        freelocale(locale);
        return true;
    }
    void use(const char* name) { setenv("LC_ALL", name, 1); }

  private:
    std::optional<std::string> saved_;
};

// The user changes the date format while the program runs: the next run writes dates in the
// new one, without a restart.
TEST(RunStart, TheRegionalFormatsAreReadAgain) {
    for (const char* name : {"pt_BR.UTF-8", "en_US.UTF-8"})
        ASSERT_TRUE(LocaleEnvironment::installed(name))
            << name << " is not installed: scripts/install-deps.sh generates it";
    JobHarness h(
        "INSERT INTO CLIENTES (CODIGO, NOME, UF, FIS_JUR, TIPO, CONCEDER_CREDITO, ATIVO) "
        "VALUES (1, 'Ana', 'RS', 'F', 'C', 0, 1);\n"
        "INSERT INTO CLI_ADICIONAIS (CODIGO, NASCIMENTO) VALUES (1, '1980-03-25');\n",
        unkeyed());
    LocaleEnvironment locale;
    locale.use("pt_BR.UTF-8");
    Settings settings = h.settings();
    settings.regionalOverrides = {};  // none in migracao.ini: the system's formats stand
    settings.regional = Regional::fromSystem();
    Session session(settings);
    RecordingProgress progress;
    CountingPump pump;
    session.runJob(JobId::Clientes, progress, pump);
    locale.use("en_US.UTF-8");
    session.runJob(JobId::Clientes, progress, pump);
    EXPECT_EQ(h.column("Acadclie.DB", "DATA_NASC"), (Strings{"25/03/1980", "03/25/1980"}));
}
#endif

}  // namespace
}  // namespace mig::test
