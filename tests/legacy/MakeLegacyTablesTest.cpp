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
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMake = buildProgram("tools/make-legacy-tables/make-legacy-tables");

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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ProcessResult r = runProgram(kMake, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE((c.exitCode == 0 ? r.out : r.err).find(c.says), std::string::npos)
            << r.out << r.err;
    }
    EXPECT_TRUE(fileNames(dir.path()).empty()) << "a table or folder was made";

    // Options go before or after the folder.
    const ProcessResult made = runProgram(kMake, {"--block-size", "4", folder});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(pdx::Table::open(dir / "legado" / "Acadgprd.DB")->info().blockSize, 4096);
}

// Replacing leaves no file of the old family (an index, a journal that would be rolled back
// onto the new table) and touches no other file.
TEST(MakeLegacyTables, ReplaceMakesEachFamilyAnew) {
    TempDir dir("make-legacy");
    ASSERT_EQ(runProgram(kMake, {dir.path().string()}).exitCode, 0);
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

    const ProcessResult r = runProgram(kMake, {dir.path().string(), "--replace"});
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
    ASSERT_EQ(runProgram(kMake, {dir.path().string()}).exitCode, 0);
    std::ofstream(dir / "Acadgprd.X02") << "an index of the legacy system's";
    std::ofstream(dir / "PDOXUSRS.LCK") << "a live session";
    const std::set<std::string> before = fileNames(dir.path());

    // This process holds the lock file, as the legacy system does while it runs.
    const int lock = ::open((dir / "PDOXUSRS.LCK").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const ProcessResult r = runProgram(kMake, {dir.path().string(), "--replace"});
    ::close(lock);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the legacy system is using this folder"), std::string::npos) << r.err;
    EXPECT_EQ(fileNames(dir.path()), before) << "a file was removed or made";
}
#endif

}  // namespace
}  // namespace mig::test
