// migracao-cli run as a program: summaries, exit status, errors as the window shows them.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paradox/Table.h"
#include "tests/support/Environment.h"
#include "tests/support/JobHarness.h"
#include "tests/support/Process.h"
#include "tests/support/TableFiles.h"

namespace mig::test {
namespace {

// Settings file naming the harness's source database and legacy folder.
std::filesystem::path writeIni(const JobHarness& h, const std::filesystem::path& file) {
    const Settings s = h.settings();
    std::ofstream out(file);
    out << "[SQLConnection1]\nDatabase=" << s.connection.database
        << "\nUser_Name=SYSDBA\nRoleName=\n\n[Aliases]\nAUTOMACAO=" << s.aliasAutomacao.string()
        << "\nAUTOMAC=" << s.aliasAutomac.string()
        << "\n\n[Regional]\nShortDateFormat=dd/MM/yyyy\nDateSeparator=/\nDecimalSeparator=\",\"\n";
    return file;
}

const std::filesystem::path kCli = buildProgram("cli/migracao-cli");

TEST(MigracaoCli, RunsTheJobsInTurnAndSummarisesEach) {
    JobHarness h(
        "INSERT INTO GRUPOS VALUES (1, 'Bebidas');\n"
        "INSERT INTO GRUPOS VALUES (2, 'Limpeza');\n"
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n");
    TempDir dir("cli");
    const auto ini = writeIni(h, dir / "migracao.ini");

    const ProcessResult r = runProgram(kCli, {"--config", ini.string(), "grupos", "tipo"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("grupos: 2 rows read, 2 records written, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tipo: 1 row read, 1 record written, "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find('%'), std::string::npos) << "a progress bar was drawn off a terminal";
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 2u);
}

TEST(MigracaoCli, AFailingJobIsReportedAndTheOthersStillRun) {
    JobHarness h(
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n"
        "INSERT INTO ESPECIE VALUES ('02', 'Cheque', 0);\n"
        "INSERT INTO ESPECIE VALUES ('AB', 'Vale', 0);\n"
        "INSERT INTO ESPECIE VALUES ('03', 'Pix', 0);\n"
        "INSERT INTO USUARIOS VALUES (3, 'Ana');\n");
    TempDir dir("cli");
    const auto ini = writeIni(h, dir / "migracao.ini");

    const ProcessResult r = runProgram(kCli, {"--config", ini.string(), "tipo", "vendedor"});
    EXPECT_EQ(r.exitCode, 1);
    // Where the job stopped, and what the table keeps of it.
    EXPECT_NE(r.out.find("tipo: failed at source row 3, payment kind AB; 2 records kept\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(h.column("AcadTPagto.DB", "Codigo"), (std::vector<std::string>{"1", "2"}));
    // The row that stopped the job was not skipped.
    EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
    // The message as the error report shows it (no full stop after a closing parenthesis).
    EXPECT_NE(r.err.find("tipo: Not a number in AcadTPagto: field Codigo: 'AB' is not a valid "
                         "floating point value (source row 3, payment kind AB)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("vendedor: 1 row read, 1 record written"), std::string::npos) << r.out;

    // A job that fails before its first row says so.
    std::filesystem::remove(h.legacyFolder() / "Acadgprd.DB");
    const ProcessResult missing = runProgram(kCli, {"--config", ini.string(), "grupos"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.out.find("grupos: failed before its first source row; nothing was written"),
              std::string::npos)
        << missing.out;
}

// A run that finds its table open for writing in another program (here this one) stops with
// the table in use, reads none of it, and calls nothing damaged; once the other program has
// closed the table, the same run goes through.
TEST(MigracaoCli, ATableAnotherProgramWritesIsInUseNotDamaged) {
    JobHarness h("INSERT INTO GRUPOS VALUES (1, 'Bebidas');\n");
    TempDir dir("cli");
    const auto ini = writeIni(h, dir / "migracao.ini");
    {
        auto writer = pdx::Table::open(h.legacyFolder() / "Acadgprd.DB");
        ASSERT_EQ(writer->writeRefusal(), "");
        const ProcessResult r = runProgram(kCli, {"--config", ini.string(), "grupos"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Acadgprd.DB"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    }
    const ProcessResult r = runProgram(kCli, {"--config", ini.string(), "grupos"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 1u);
}

// The backup folders in folder, oldest first.
std::vector<std::filesystem::path> backupsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> backups;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.is_directory() && e.path().filename().string().rfind("migracao-backup-", 0) == 0)
            backups.push_back(e.path());
    std::sort(backups.begin(), backups.end());
    return backups;
}

// [Backup] Keep=2: one real run, then runs that stop at their first row (a key violation, no
// record kept). Each of those runs committed no change, so its copy equals the one before: it
// goes, and it pushes out nothing. The folder with the only copy from before the migration
// stays, and puts the table back as it was.
TEST(MigracaoCli, RunsThatKeepNothingLeaveTheBackupsAsTheyWere) {
    JobHarness h(
        "INSERT INTO GRUPOS VALUES (1, 'Bebidas');\n"
        "INSERT INTO GRUPOS VALUES (2, 'Limpeza');\n");
    TempDir dir("cli");
    const auto ini = writeIni(h, dir / "migracao.ini");
    std::ofstream(ini, std::ios::app) << "\n[Backup]\nKeep=2\n";
    const std::string empty = readFileBytes(h.legacyFolder() / "Acadgprd.DB");

    const ProcessResult first = runProgram(kCli, {"--config", ini.string(), "grupos"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(backupsIn(h.legacyFolder()).size(), 1u);
    const std::filesystem::path beforeMigration = backupsIn(h.legacyFolder())[0];
    for (int run = 0; run < 3; ++run) {
        const ProcessResult again = runProgram(kCli, {"--config", ini.string(), "grupos"});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_NE(again.out.find("grupos: failed at source row 1"), std::string::npos) << again.out;
        EXPECT_NE(again.out.find("; 0 records kept"), std::string::npos) << again.out;
    }
    EXPECT_EQ(backupsIn(h.legacyFolder()), std::vector<std::filesystem::path>{beforeMigration})
        << "a run that kept nothing left or pruned a backup";
    EXPECT_EQ(readFileBytes(beforeMigration / "Acadgprd.DB"), empty);

    // Put back, the table takes the run again, whose copy counts and stays beside the first.
    const ProcessResult restore =
        runProgram(buildProgram("tools/pdxtool/pdxtool"), {"restore", beforeMigration.string()});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    EXPECT_EQ(readFileBytes(h.legacyFolder() / "Acadgprd.DB"), empty);
    const ProcessResult changed = runProgram(kCli, {"--config", ini.string(), "grupos"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(backupsIn(h.legacyFolder()).size(), 2u);
}

TEST(MigracaoCli, RefusesUnknownJobsAndMissingArguments) {
    EXPECT_EQ(runProgram(kCli, {"clientes", "nada"}).exitCode, 2);
    EXPECT_EQ(runProgram(kCli, {}).exitCode, 2);
    EXPECT_EQ(runProgram(kCli, {"--config"}).exitCode, 2);
}

// One file named for both reports would hold the two formats mixed: refused before anything runs,
// however the two names spell it.
TEST(MigracaoCli, OneFileForBothReportsIsRefused) {
    TempDir dir("cli");
    const std::filesystem::path report = dir / "r.csv";
    std::ofstream(report) << "kept\n";
    struct Case {
        const char* why;
        std::filesystem::path csv, excel;
    };
    std::vector<Case> cases = {
        {"the same path", report, report},
        {"through the folder's own entry", report, dir / "." / "r.csv"},
        {"through a folder and back", report, dir / "sub" / ".." / "r.csv"},
        {"a file not there yet", dir / "new.csv", dir / "." / "new.csv"},
    };
#ifndef _WIN32
    std::filesystem::create_symlink(report, dir / "link.csv");
    cases.push_back({"a link to it", report, dir / "link.csv"});
#endif
    std::filesystem::create_directory(dir / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ProcessResult r = runProgram(
            kCli, {"--report", c.csv.string(), "--report-excel", c.excel.string(), "grupos"});
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("--report and --report-excel name the same file"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(readFileBytes(report), "kept\n") << "the file is left as it was";
    EXPECT_FALSE(std::filesystem::exists(dir / "new.csv"));
}

#ifndef _WIN32
// The language the program speaks: the user's (LANG, LC_MESSAGES, LC_ALL), unless migracao.ini
// names one under [Regional] Language. Usage, summaries and row positions follow it; the
// "Erro: " of the system's own words does not change.
TEST(MigracaoCli, SpeaksTheUsersLanguageOrTheOneTheSettingsName) {
    JobHarness h(
        "INSERT INTO GRUPOS VALUES (1, 'Bebidas');\n"
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n"
        "INSERT INTO ESPECIE VALUES ('AB', 'Vale', 0);\n");
    TempDir dir("cli");
    const auto ini = writeIni(h, dir / "migracao.ini");
    std::string iniText;
    {
        std::ifstream in(ini);
        iniText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Each case starts from the same empty tables.
    const auto saved = dir / "saved";
    std::filesystem::copy(h.legacyFolder(), saved, std::filesystem::copy_options::recursive);
    struct Case {
        const char* lang;
        const char* iniLanguage;  // nullptr: none in the file
        bool portuguese;
    } cases[] = {
        {"pt_BR.UTF-8", nullptr, true},
        {"C", nullptr, false},
        {"pt_BR.UTF-8", "en", false},
        {"C", "pt-BR", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + (c.iniLanguage ? c.iniLanguage : "-"));
        EnvGuard env;
        env.set("LC_ALL", std::nullopt);
        env.set("LC_MESSAGES", std::nullopt);
        env.set("LANG", c.lang);
        const auto file = dir / "lang.ini";
        std::ofstream(file) << iniText
                            << (c.iniLanguage ? std::string("Language=") + c.iniLanguage + "\n"
                                              : std::string());
        // The usage is given before the settings are read: the user's language.
        const ProcessResult usage = runProgram(kCli, {"--config", file.string(), "nada"});
        EXPECT_EQ(usage.exitCode, 2);
        const bool userPortuguese = std::string(c.lang).starts_with("pt");
        EXPECT_NE(usage.err.find(userPortuguese ? "tarefa desconhecida 'nada'\nuso: migracao-cli"
                                                : "unknown job 'nada'\nusage: migracao-cli"),
                  std::string::npos)
            << usage.err;

        for (const auto& entry : std::filesystem::directory_iterator(h.legacyFolder()))
            std::filesystem::remove_all(entry.path());
        std::filesystem::copy(saved, h.legacyFolder(), std::filesystem::copy_options::recursive);
        const ProcessResult r = runProgram(kCli, {"--config", file.string(), "grupos", "tipo"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        if (c.portuguese) {
            EXPECT_NE(r.out.find("grupos: 1 linha lida, 1 registro gravado, "), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("tipo: falhou na linha 2 da origem, tipo de pagamento AB; 1 "
                                 "registro mantido\n"),
                      std::string::npos)
                << r.out;
        } else {
            EXPECT_NE(r.out.find("grupos: 1 row read, 1 record written, "), std::string::npos)
                << r.out;
            EXPECT_NE(r.out.find("tipo: failed at source row 2, payment kind AB; 1 record kept\n"),
                      std::string::npos)
                << r.out;
        }
        // The summary names the kinds of the failing rows in the same language (the first row is
        // there from the run above).
        const ProcessResult check =
            runProgram(kCli, {"--config", file.string(), "--check", "tipo"});
        EXPECT_EQ(check.exitCode, 1) << check.err;
        EXPECT_NE(check.out.find(c.portuguese
                                     ? "Linhas que falhariam: 2 (1 chave duplicada, 1 valor que "
                                       "não é número)"
                                     : "Rows that would fail: 2 (1 key violation, 1 value that is "
                                       "not a number)"),
                  std::string::npos)
            << check.out;
    }
}
#endif

TEST(MigracaoCli, AnUnreachableDatabaseFailsEveryJobWithItsMessage) {
    TempDir dir("cli");
    std::ofstream(dir / "migracao.ini")
        << "[SQLConnection1]\nDatabase=" << (dir / "none.fdb").string()
        << "\n[Aliases]\nAUTOMACAO=" << dir.path().string() << "\n";
    const ProcessResult r =
        runProgram(kCli, {"--config", (dir / "migracao.ini").string(), "grupos"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Erro: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("none.fdb"), std::string::npos) << r.err;
}

#ifndef _WIN32
// A user who may not use the embedded engine's lock folder (made by a server or a run as root)
// is told why, and what to do, not only the engine's own words.
TEST(MigracaoCli, ALockFolderOfAnotherUserIsExplained) {
    TempDir dir("cli-lock");
    namespace fs = std::filesystem;
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir.path(), open);
    const fs::path lock = dir / "lock";
    fs::create_directory(lock);
    fs::permissions(lock, fs::perms::none);  // nobody but root may use it
    const fs::path ini = dir / "migracao.ini";
    std::ofstream(ini) << "[SQLConnection1]\nDatabase=" << (dir / "none.fdb").string()
                       << "\nUser_Name=SYSDBA\n";
    fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);

    // As root the program runs as nobody, for whom the folder is as closed as for any user.
    // nobody may not reach the build folder (a clone under /root or in a 0700 folder): it runs
    // a copy of the program from this open folder.
    const fs::path cli = dir / kCli.filename();
    fs::copy_file(kCli, cli);
    fs::permissions(cli, open);
    std::vector<std::string> args;
    std::filesystem::path program = "/usr/bin/env";
    if (geteuid() == 0) {
        program = "/usr/bin/setpriv";
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/env"};
    }
    for (const std::string& arg : {"FIREBIRD_LOCK=" + lock.string(), cli.string(),
                                   std::string("--config"), ini.string(), std::string("grupos")})
        args.push_back(arg);
    const ProcessResult r = runProgram(program, args);
    fs::permissions(lock, fs::perms::owner_all);  // for the folder's removal
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot use its lock folder " + lock.string()), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("group firebird"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("FIREBIRD_LOCK"), std::string::npos) << r.err;
}
#endif

}  // namespace
}  // namespace mig::test
