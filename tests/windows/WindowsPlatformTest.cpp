// What the programs do on Windows itself: share modes of the tables we write, the legacy
// system's lock files, folder names outside the code page, where migracao.ini is found, the
// user's regional formats, and the client library loaded at run time.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/PathText.h"
#include "paradox/Table.h"
#include "settings/DataError.h"
#include "settings/Settings.h"
#include "source/FirebirdLibrary.h"
#include "tests/support/Environment.h"
#include "tests/support/FileAccess.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tools/make-legacy-tables/LegacyTableFiles.h"

namespace mig {
namespace {

namespace fs = std::filesystem;

// A folder name no single-byte code page holds whole: Portuguese accents and a Greek letter.
const char* const kAwkwardFolder = "Loj\xC3\xA3o S\xC3\xA3o Jo\xC3\xA3o \xCE\xA9";

struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Opens as another program would; the error code when it cannot.
DWORD openError(const fs::path& file, DWORD access, DWORD share) {
    Handle h(CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
    return h.ok() ? ERROR_SUCCESS : GetLastError();
}

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << text;
}

void insertGroup(const fs::path& db, const std::string& code) {
    auto table = pdx::Table::open(db);
    pdx::Record record = table->blankRecord();
    record.setText(table->fieldIndex("CODIGO"), code);
    table->insert(record);
    table->flush();
}

TEST(WindowsTables, WrittenTablesAreClosedToOtherWritersOnly) {
    test::TempDir tmp("win-share");
    createLegacyTables(tmp.path(), LegacyTableOptions{});
    const fs::path db = tmp / "Acadgprd.DB";
    {
        auto table = pdx::Table::open(db);
        pdx::Record record = table->blankRecord();
        record.setText(table->fieldIndex("CODIGO"), "000001");
        table->insert(record);
        // Another program may read the table while we write it, but not write it.
        EXPECT_EQ(openError(db, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE), ERROR_SUCCESS);
        EXPECT_EQ(openError(db, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE),
                  static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // Closed: free for everyone again.
    EXPECT_EQ(openError(db, GENERIC_READ | GENERIC_WRITE, 0), ERROR_SUCCESS);
}

TEST(WindowsTables, AnotherWriterKeepsUsFromWriting) {
    test::TempDir tmp("win-share");
    createLegacyTables(tmp.path(), LegacyTableOptions{});
    const fs::path db = tmp / "Acadgprd.DB";
    Handle other(CreateFileW(db.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(other.ok());
    try {
        insertGroup(db, "000001");
        FAIL() << "wrote a table another program holds open for writing";
    } catch (const pdx::EngineError& e) {
        EXPECT_NE(std::string(e.what()).find("Acadgprd.DB"), std::string::npos) << e.what();
    }
}

TEST(WindowsTables, ALiveLegacySessionInTheFolderIsRefused) {
    for (const char* lockName : {"PDOXUSRS.LCK", "paradox.lck"}) {
        SCOPED_TRACE(lockName);
        test::TempDir tmp("win-lck");
        createLegacyTables(tmp.path(), LegacyTableOptions{});
        const fs::path lock = tmp / lockName;
        writeFile(lock, std::string(64, '\0'));
        {
            // The legacy system keeps its lock files open, shared, while it runs.
            Handle held(CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(held.ok());
            try {
                insertGroup(tmp / "Acadgprd.DB", "000001");
                FAIL() << "wrote beside a live session of the legacy system";
            } catch (const pdx::EngineError& e) {
                EXPECT_NE(std::string(e.what()).find("legacy system is using this folder"),
                          std::string::npos)
                    << e.what();
            }
        }
        // A lock file left behind by a session that ended is no obstacle.
        insertGroup(tmp / "Acadgprd.DB", "000001");
        EXPECT_EQ(pdx::Table::open(tmp / "Acadgprd.DB")->recordCount(), 1u);
    }
}

TEST(WindowsPaths, FoldersOutsideTheCodePageOnTheCommandLineAndInTheSettings) {
    test::TempDir tmp("win-path");
    const fs::path folder = tmp / base::pathFromUtf8(kAwkwardFolder);
    // Backslashes and the drive letter, as an operator types them.
    std::string typed = base::utf8OfPath(folder);
    for (char& c : typed)
        if (c == '/') c = '\\';
    ASSERT_EQ(typed[1], ':') << typed;

    auto made = test::runProgram(test::buildProgram("tools/make-legacy-tables/make-legacy-tables"),
                                 {typed});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(fs::exists(folder / "Acadgprd.DB"));

    auto info = test::runProgram(test::buildProgram("tools/pdxtool/pdxtool"),
                                 {"info", typed + "\\Acadgprd.DB"});
    EXPECT_EQ(info.exitCode, 0) << info.err;

    // A missing table in that folder: the message names the folder as it is (UTF-8).
    auto missing = test::runProgram(test::buildProgram("tools/pdxtool/pdxtool"),
                                    {"dump", typed + "\\Nada.DB"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(kAwkwardFolder), std::string::npos) << missing.err;

    // migracao.ini (UTF-8) naming the folder as the alias: the job's table opens and takes a post.
    const fs::path ini = tmp / "migracao.ini";
    writeFile(ini, "[Aliases]\r\nAUTOMACAO=" + typed + "\r\n");
    const Settings s = Settings::fromFile(ini);
    EXPECT_EQ(s.aliasAutomacao, folder);
    insertGroup(s.aliasAutomacao / "Acadgprd.DB", "000007");
    EXPECT_EQ(pdx::Table::open(folder / "Acadgprd.DB")->recordCount(), 1u);
}

TEST(WindowsSettings, BesideTheProgramThenTheUsersAppData) {
    test::TempDir tmp("win-ini");
    const fs::path exeDir = tmp / "Programa";
    // A user name outside the code page, as C:\Users\<name>\AppData\Roaming would hold it.
    const fs::path appData = tmp / base::pathFromUtf8("Jo\xC3\xA3o \xCE\xA9") / "AppData";
    fs::create_directories(exeDir);
    writeFile(appData / "Migracao" / "migracao.ini", "[SQLConnection1]\nDatabase=appdata\n");
    test::EnvGuard env;
    env.set("MIGRACAO_INI", std::nullopt);
    env.set("APPDATA", base::utf8OfPath(appData));

    EXPECT_EQ(Settings::load(std::nullopt, exeDir).connection.database, "appdata");
    writeFile(exeDir / "migracao.ini", "[SQLConnection1]\nDatabase=beside\n");
    EXPECT_EQ(Settings::load(std::nullopt, exeDir).connection.database, "beside");
    EXPECT_EQ(Settings::searchPath(exeDir).back(), appData / "Migracao");
}

// (Wine maps an access list back onto the file's Unix mode loosely: an owner-only list comes
// back readable by everyone, so only the refusal can be shown here.)
TEST(WindowsSettings, APasswordInAFileEveryoneMayReadIsIgnored) {
    test::TempDir tmp("win-pw");
    test::EnvGuard env;
    env.set("ISC_PASSWORD", std::nullopt);
    const fs::path ini = tmp / "migracao.ini";
    writeFile(ini, "[SQLConnection1]\r\nPassword=k3y\r\n");
    ASSERT_TRUE(test::setFileAccess(ini, true));
    const Settings s = Settings::fromFile(ini);
    EXPECT_FALSE(s.connection.password);
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_EQ(s.warnings[0].find("k3y"), std::string::npos) << s.warnings[0];
    EXPECT_NE(s.warnings[0].find("Password"), std::string::npos) << s.warnings[0];
    EXPECT_NE(s.warnings[0].find("Security"), std::string::npos) << s.warnings[0];
}

// The programs switch the console to UTF-8 for their messages, and give it back as they found
// it: the console is the operator's, and the next program in it (cmd.exe's own messages, an old
// DOS-era tool) writes in the code page it had.
TEST(WindowsConsole, TheProgramsPutTheConsolesCodePageBack) {
    // A console of its own when the test has none that it can ask (Wine gives a program without
    // a terminal a console without a code page), with the test's standard streams kept. It stays
    // for the rest of the program: the programs the later tests start share it.
    if (GetConsoleOutputCP() == 0) {
        const HANDLE in = GetStdHandle(STD_INPUT_HANDLE), out = GetStdHandle(STD_OUTPUT_HANDLE),
                     err = GetStdHandle(STD_ERROR_HANDLE);
        FreeConsole();
        ASSERT_TRUE(AllocConsole()) << GetLastError();
        SetStdHandle(STD_INPUT_HANDLE, in);
        SetStdHandle(STD_OUTPUT_HANDLE, out);
        SetStdHandle(STD_ERROR_HANDLE, err);
    }
    struct Restore {
        UINT cp = GetConsoleOutputCP();
        ~Restore() { SetConsoleOutputCP(cp); }
    } restore;
    ASSERT_NE(GetConsoleOutputCP(), 0u) << "no console";
    ASSERT_TRUE(SetConsoleOutputCP(850));

    test::TempDir tmp("win-console");
    const auto made =
        test::runProgram(test::buildProgram("tools/make-legacy-tables/make-legacy-tables"),
                         {base::utf8OfPath(tmp / base::pathFromUtf8(kAwkwardFolder))});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    const auto missing =
        test::runProgram(test::buildProgram("tools/pdxtool/pdxtool"), {"dump", "Nada.DB"});
    EXPECT_EQ(missing.exitCode, 1) << missing.err;
    EXPECT_EQ(GetConsoleOutputCP(), 850u);
}

TEST(WindowsRegional, TheUsersFormatsComeFromTheSystem) {
    // The user's own choices in the regional settings, as the control panel stores them.
    struct Saved {
        LCTYPE type;
        std::wstring value;
    };
    std::vector<Saved> saved;
    for (LCTYPE type : {LOCALE_SSHORTDATE, LOCALE_SDATE, LOCALE_STIMEFORMAT, LOCALE_SDECIMAL}) {
        wchar_t buffer[128] = {};
        GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
        saved.push_back({type, buffer});
    }
    struct Restore {
        std::vector<Saved>& saved;
        ~Restore() {
            for (const Saved& s : saved)
                SetLocaleInfoW(LOCALE_USER_DEFAULT, s.type, s.value.c_str());
        }
    } restore{saved};

    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, L"dd.MM.yyyy"));
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, L".");
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, L"HH:mm:ss"));
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L","));
    const Regional r = Regional::fromSystem();
    EXPECT_EQ(r.shortDateFormat, "dd/MM/yyyy");
    EXPECT_EQ(r.dateSeparator, '.');
    EXPECT_EQ(r.longTimeFormat, "HH:mm:ss");
    EXPECT_EQ(r.decimalSeparator, ',');
    EXPECT_EQ(r.formatDate(CivilDate{2024, 3, 9}), "09.03.2024");

    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, L"M/d/yyyy"));
    SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDATE, L"/");
    ASSERT_TRUE(SetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, L"."));
    const Regional us = Regional::fromSystem();
    EXPECT_EQ(us.formatDate(CivilDate{2024, 3, 9}), "3/9/2024");
    EXPECT_EQ(us.decimalSeparator, '.');
}

TEST(WindowsClientLibrary, AMissingOrWrongLibraryIsNamedWithTheReason) {
    struct Case {
        std::string vendorLib;
        const char* mentions;
    };
    test::TempDir tmp("win-dll");
    const Case cases[] = {
        {"fbclient.dll", "Cannot load the Firebird client library \"fbclient.dll\""},
        {base::utf8OfPath(tmp / base::pathFromUtf8(kAwkwardFolder) / "fbclient.dll"),
         kAwkwardFolder},
        {"kernel32.dll", "is not a Firebird 3 client library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendorLib);
        try {
            firebirdMaster(c.vendorLib);
            FAIL() << "loaded";
        } catch (const DataError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("VendorLib"), std::string::npos) << e.what();
        }
    }
}

TEST(WindowsClientLibrary, TheCommandLineProgramFailsCleanlyWithoutIt) {
    test::TempDir tmp("win-cli");
    createLegacyTables(tmp / "legado", LegacyTableOptions{});
    const fs::path ini = tmp / "migracao.ini";
    writeFile(ini,
              "[SQLConnection1]\r\nDatabase=C:\\DADOS\\LOJA.FDB\r\nVendorLib=fbclient.dll\r\n"
              "[Aliases]\r\nAUTOMACAO=" +
                  base::utf8OfPath(tmp / "legado") +
                  "\r\nAUTOMAC=" + base::utf8OfPath(tmp / "legado") + "\r\n");
    auto r = test::runProgram(test::buildProgram("cli/migracao-cli"),
                              {"--config", base::utf8OfPath(ini), "grupos"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("Erro: Cannot load the Firebird client library \"fbclient.dll\"", 0), 0u)
        << r.err;
    EXPECT_NE(r.out.find("grupos: failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("grupos: Cannot load"), std::string::npos) << r.err;
    EXPECT_EQ(pdx::Table::open(tmp / "legado" / "Acadgprd.DB")->recordCount(), 0u);
}

}  // namespace
}  // namespace mig
