// make-legacy-tables run as a program: its command line, and --replace, which makes each table
// anew with nothing of the old family beside it and never while the legacy system is open.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "paradox/Table.h"
#include "tests/support/Environment.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMake = buildProgram("tools/make-legacy-tables/make-legacy-tables");

// make-legacy-tables run with LANG as given (LC_ALL and LC_MESSAGES, which come before it,
// cleared); in English, whatever the machine's locale, unless a test asks for another.
ProcessResult run(const std::vector<std::string>& args, const std::string& lang = "C") {
    EnvGuard env;
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", lang);
    return runProgram(kMake, args);
}

std::set<std::string> fileNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(MakeLegacyTables, TheCommandLineIsReadWholeAndABadOneIsRefused) {
    TempDir dir("make-legacy");
    const std::string folder = (dir / "legado").string();
    struct Case {
        const char* why;
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on the output for 0, on the errors otherwise
    };
    const Case cases[] = {
        {"help, not a folder named --help", {"--help"}, 0, "usage: make-legacy-tables FOLDER"},
        {"short help", {"-h"}, 0, "--replace"},
        {"a block size that is no number", {folder, "--block-size", "two"}, 2, "--block-size"},
        {"a block size too large for a number",
         {folder, "--block-size", "99999999999"},
         2,
         "1 to 32"},
        {"a block size with a unit", {folder, "--block-size", "2k"}, 2, "'2k'"},
        {"a block size the format lacks", {folder, "--block-size", "64"}, 2, "1 to 32"},
        {"an option without its value", {folder, "--driver"}, 2, "--driver"},
        {"an unknown option", {folder, "--keyed"}, 2, "unknown option '--keyed'"},
        {"no folder", {"--unkeyed"}, 2, "no folder"},
        {"two folders", {folder, folder + "2"}, 2, "one folder only"},
        {"an index without its field", {folder, "--index", "Acadclie"}, 2, "TABLE:FIELD"},
        {"an index without its value", {folder, "--index"}, 2, "TABLE:FIELD"},
        {"an index on a table that is not a legacy one",
         {folder, "--index", "Clientes:NOME"},
         1,
         "no legacy table Clientes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos)
            << r.out << r.err;
    }
    EXPECT_TRUE(fileNames(dir.path()).empty()) << "a table or folder was made";

    // Options go before or after the folder.
    const ProcessResult made = run({"--block-size", "4", folder});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(pdx::Table::open(dir / "legado" / "Acadgprd.DB")->info().blockSize, 4096);

    // The shops' layout: a secondary index on the clients' names, kept by every post.
    const std::string shop = (dir / "loja").string();
    const ProcessResult indexed =
        run({shop, "--driver", "ANSIINTL", "--index", "acadclie:nome", "--index", "Acadclie:UF"});
    ASSERT_EQ(indexed.exitCode, 0) << indexed.err;
    const auto table = pdx::Table::open(dir / "loja" / "Acadclie.DB");
    EXPECT_EQ(table->info().secondaryIndexes.size(), 4u);  // .X02/.Y02 and those of UF
    EXPECT_EQ(table->info().driverName, "ANSIINTL");
    pdx::Record r = table->blankRecord();
    r.setText(table->fieldIndex("CODIGO"), "000001");
    r.setText(table->fieldIndex("NOME"), "Jos\xE9 da Concei\xE7\xE3o");
    r.setText(table->fieldIndex("UF"), "SP");
    table->insert(r);
    EXPECT_TRUE(pdx::checkTable(dir / "loja" / "Acadclie.DB").ok());
    // A field the table lacks: refused, naming it.
    const ProcessResult lacking = run({shop + "2", "--index", "Acadclie:APELIDO"});
    EXPECT_EQ(lacking.exitCode, 1);
    EXPECT_NE(lacking.err.find("APELIDO"), std::string::npos) << lacking.err;
}

// Replacing leaves no file of the old family (an index, a journal that would be rolled back
// onto the new table) and touches no other file.
TEST(MakeLegacyTables, ReplaceMakesEachFamilyAnew) {
    TempDir dir("make-legacy");
    ASSERT_EQ(run({dir.path().string()}).exitCode, 0);
    {
        auto groups = pdx::Table::open(dir / "Acadgprd.DB");
        pdx::Record r = groups->blankRecord();
        r.setText(groups->fieldIndex("CODIGO"), "000001");
        groups->insert(r);
    }
    const std::set<std::string> fresh = fileNames(dir.path());
    for (const char* name : {"Acadgprd.X02", "ACADGPRD.Y02", "acadgprd.XG0", "Acadgprd.MJ"})
        std::ofstream(dir / name) << "of the old table";
    for (const char* name : {"Acadgprd.csv", "Outra.X02", "PDOXUSRS.LCK"})
        std::ofstream(dir / name) << "not of the family";

    const ProcessResult r = run({dir.path().string(), "--replace"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> expected = fresh;
    expected.insert({"Acadgprd.csv", "Outra.X02", "PDOXUSRS.LCK"});
    EXPECT_EQ(fileNames(dir.path()), expected);
    auto groups = pdx::Table::open(dir / "Acadgprd.DB");
    EXPECT_EQ(groups->recordCount(), 0u);
    EXPECT_TRUE(pdx::checkTable(dir / "Acadgprd.DB").ok());
}

#ifndef _WIN32
TEST(MakeLegacyTables, ReplaceRefusesAFolderTheLegacySystemUses) {
    TempDir dir("make-legacy");
    ASSERT_EQ(run({dir.path().string()}).exitCode, 0);
    std::ofstream(dir / "Acadgprd.X02") << "an index of the legacy system's";
    std::ofstream(dir / "PDOXUSRS.LCK") << "a live session";
    const std::set<std::string> before = fileNames(dir.path());

    // This process holds the lock file, as the legacy system does while it runs.
    const int lock = ::open((dir / "PDOXUSRS.LCK").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const struct {
        const char* lang;
        const char* says;
    } languages[] = {{"C", "the legacy system is using this folder"},
                     {"pt_BR.UTF-8", "o sistema antigo está usando esta pasta"}};
    for (const auto& l : languages) {
        const ProcessResult r = run({dir.path().string(), "--replace"}, l.lang);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(l.says), std::string::npos) << r.err;
    }
    ::close(lock);
    EXPECT_EQ(fileNames(dir.path()), before) << "a file was removed or made";
}
#endif

// Usage, its errors and the engine's in Brazilian Portuguese under a Portuguese locale, in
// English under C.
TEST(MakeLegacyTables, SpeaksTheUsersLanguage) {
    TempDir dir("make-legacy");
    const std::string folder = (dir / "legado").string();
    const std::string pt = "pt_BR.UTF-8";
    const struct {
        std::string lang;
        std::vector<std::string> args;
        int exitCode;
        const char* says;  // on the output for 0, on the errors otherwise
    } cases[] = {
        {"C", {"--help"}, 0, "usage: make-legacy-tables FOLDER [--block-size KIB]"},
        {pt, {"--help"}, 0, "uso: make-legacy-tables PASTA [--block-size KIB]"},
        {"C", {folder, "--keyed"}, 2, "make-legacy-tables: unknown option '--keyed'"},
        {pt, {folder, "--keyed"}, 2, "make-legacy-tables: opção desconhecida '--keyed'"},
        {pt, {folder, "--keyed"}, 2, "uso: make-legacy-tables PASTA"},
        {"C", {"--unkeyed"}, 2, "no folder given"},
        {pt, {"--unkeyed"}, 2, "nenhuma pasta informada"},
        {"C", {folder, "--block-size", "64"}, 2, "from 1 to 32, not '64'"},
        {pt, {folder, "--block-size", "64"}, 2, "de 1 a 32, não '64'"},
        {"C",
         {folder, "--driver", "klingon"},
         1,
         "cannot create the table: unknown language driver 'klingon'"},
        {pt,
         {folder, "--driver", "klingon"},
         1,
         "não foi possível criar a tabela: driver de idioma 'klingon' desconhecido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang + " " + testing::PrintToString(c.args));
#ifdef _WIN32
        // Windows takes the language from the user's UI language, not from the environment.
        if (c.lang != "C") continue;
#endif
        const ProcessResult r = run(c.args, c.lang);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos)
            << r.out << r.err;
    }
}

}  // namespace
}  // namespace mig::test
