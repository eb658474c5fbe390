// migracao.ini: where it is looked for, what it may hold, and the password rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Messages.h"
#include "base/PathText.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "source/SourceQuery.h"
#include "tests/support/Environment.h"
#include "tests/support/TableFiles.h"
#include "tests/support/TempDir.h"

namespace mig {
namespace {

namespace fs = std::filesystem;

using test::EnvGuard;

void write(const fs::path& file, const std::string& text,
           fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    fs::permissions(file, mode);
}

std::string errorOf(const fs::path& file) {
    try {
        Settings::fromFile(file);
    } catch (const DataError& e) {
        return e.what();
    }
    return "(no error)";
}

#ifndef _WIN32  // Windows looks in %APPDATA% (tests/windows)
TEST(Settings, LookupOrder) {
    test::TempDir tmp("settings");
    const fs::path explicitFile = tmp / "explicit/migracao.ini";
    const fs::path envFile = tmp / "env/migracao.ini";
    const fs::path exeDir = tmp / "bin";
    const fs::path xdg = tmp / "xdg";
    const fs::path home = tmp / "home";
    const auto file = [](const char* db) {
        return "[SQLConnection1]\nDatabase=" + std::string(db) + "\n";
    };

    struct Case {
        const char* what;
        bool explicitPath, env, beside, inXdg, inHome, xdgSet;
        const char* database;
    };
    const Case cases[] = {
        {"explicit path wins", true, true, true, true, true, true, "explicit"},
        {"then MIGRACAO_INI", false, true, true, true, true, true, "env"},
        {"then beside the executable", false, false, true, true, true, true, "beside"},
        {"then XDG_CONFIG_HOME/migracao", false, false, false, true, true, true, "xdg"},
        {"~/.config/migracao only when XDG_CONFIG_HOME is unset", false, false, false, false, true,
         true, "C:\\DADOS.FDB"},
        {"~/.config/migracao", false, false, false, false, true, false, "home"},
        {"nothing found: the defaults", false, false, false, false, false, false, "C:\\DADOS.FDB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp.path());
        fs::create_directories(tmp.path());
        write(explicitFile, file("explicit"));
        write(envFile, file("env"));
        if (c.beside) write(exeDir / "migracao.ini", file("beside"));
        if (c.inXdg) write(xdg / "migracao/migracao.ini", file("xdg"));
        if (c.inHome) write(home / ".config/migracao/migracao.ini", file("home"));
        EnvGuard env;
        env.set("MIGRACAO_INI",
                c.env ? std::optional<std::string>(envFile.string()) : std::nullopt);
        env.set("XDG_CONFIG_HOME",
                c.xdgSet ? std::optional<std::string>(xdg.string()) : std::nullopt);
        env.set("HOME", home.string());
        const Settings s = Settings::load(
            c.explicitPath ? std::optional<fs::path>(explicitFile) : std::nullopt, exeDir);
        EXPECT_EQ(s.connection.database, c.database);
    }
}
#endif

TEST(Settings, AMissingNamedFileIsAnError) {
    test::TempDir tmp("settings");
    EnvGuard env;
    env.set("MIGRACAO_INI", (tmp / "nowhere.ini").string());
    try {
        Settings::load(std::nullopt, tmp.path());
        FAIL() << "no error";
    } catch (const DataError& e) {
        EXPECT_NE(std::string(e.what()).find("nowhere.ini"), std::string::npos) << e.what();
    }
}

TEST(Settings, ReadsEverySetting) {
    test::TempDir tmp("settings");
    EnvGuard env;
    env.set("ISC_PASSWORD", std::nullopt);
    const fs::path ini = tmp / "migracao.ini";
    write(ini,
          "\xEF\xBB\xBF; settings of the migration\r\n"
          "[SQLConnection1]\r\n"
          "DriverName=Interbase\r\n"
          "database = \"server/3051:C:\\DADOS\\LOJA.FDB\" \r\n"
          "RoleName=\r\n"
          "User_Name=MIGRA\r\n"
          "Password=\"s e=cret\"\r\n"
          "ServerCharSet=WIN1252\r\n"
          "SQLDialect=1\r\n"
          "BlobSize=-1\r\n"
          "CommitRetain=True\r\n"
          "WaitOnLocks=false\r\n"
          "ErrorResourceFile=\r\n"
          "LocaleCode=0416\r\n"
          "Interbase TransIsolation=RepeatableRead\r\n"
          "Trim Char=False\r\n"
          "VendorLib=/opt/firebird/lib/libfbclient.so\r\n"
          "\r\n"
          "# the legacy tables\r\n"
          "[aliases]\r\n"
          "AUTOMACAO=/dados/automacao\r\n"
          "automac=\"/dados/automac\"\r\n"
          "[Regional]\r\n"
          "ShortDateFormat=yyyy/MM/dd\r\n"
          "DateSeparator=\"-\"\r\n"
          "LongTimeFormat=HH:mm\r\n"
          "DecimalSeparator=\".\"\r\n"
          "[Backup]\r\n"
          "Keep=3\r\n"
          "[Safety]\r\n"
          "Durability=PerPost\r\n"  // read and ignored: every commit is durable
          "CommitRows=50\r\n"
          "CommitMillis=0\r\n"
          "[Performance]\r\n"
          "ReadAhead=0\r\n");
    const Settings s = Settings::fromFile(ini);
    const ConnectionParams& c = s.connection;
    EXPECT_EQ(s.file, ini);
    EXPECT_EQ(c.database, "server/3051:C:\\DADOS\\LOJA.FDB");
    EXPECT_EQ(c.roleName, "");
    EXPECT_EQ(c.userName, "MIGRA");
#ifndef _WIN32  // a private file by its mode; Windows' access-list rule is tested apart
    EXPECT_EQ(c.password, "s e=cret");
#endif
    EXPECT_EQ(c.serverCharSet, "WIN1252");
    EXPECT_EQ(c.sqlDialect, 1);
    EXPECT_TRUE(c.commitRetain);
    EXPECT_FALSE(c.waitOnLocks);
    EXPECT_EQ(c.localeCode, "0416");
    EXPECT_EQ(c.transIsolation, "RepeatableRead");
    EXPECT_EQ(c.vendorLib, "/opt/firebird/lib/libfbclient.so");
    EXPECT_EQ(s.aliasAutomacao, "/dados/automacao");
    EXPECT_EQ(s.aliasAutomac, "/dados/automac");
    EXPECT_EQ(s.regional.shortDateFormat, "yyyy/MM/dd");
    EXPECT_EQ(s.regional.dateSeparator, '-');
    EXPECT_EQ(s.regional.longTimeFormat, "HH:mm");
    EXPECT_EQ(s.regional.decimalSeparator, '.');
    EXPECT_EQ(s.safety.keepBackups, 3);
    EXPECT_EQ(s.safety.commitRows, 50);
    EXPECT_EQ(s.safety.commitMillis, 0);
    EXPECT_FALSE(s.performance.readAhead);
#ifdef _WIN32
    for (const std::string& w : s.warnings) EXPECT_NE(w.find("Password"), std::string::npos) << w;
#else
    EXPECT_TRUE(s.warnings.empty());
#endif
}

TEST(Settings, DefaultsWhereTheFileIsSilent) {
    test::TempDir tmp("settings");
    EnvGuard env;
    env.set("ISC_PASSWORD", std::nullopt);
    env.set("LC_ALL", "C");
    write(tmp / "migracao.ini", "[SQLConnection1]\n");
    const Settings s = Settings::fromFile(tmp / "migracao.ini");
    const ConnectionParams& c = s.connection;
    EXPECT_EQ(c.database, "C:\\DADOS.FDB");
    EXPECT_EQ(c.roleName, "RoleName");
    EXPECT_EQ(c.userName, "sysdba");
    EXPECT_FALSE(c.password);
    EXPECT_EQ(c.serverCharSet, "");
    EXPECT_EQ(c.sqlDialect, 3);
    EXPECT_EQ(c.transIsolation, "ReadCommited");
    EXPECT_FALSE(c.trimChar);
    EXPECT_EQ(c.vendorLib, kDefaultVendorLib);
    EXPECT_TRUE(s.aliasAutomacao.empty());
    EXPECT_TRUE(s.aliasAutomac.empty());
#ifndef _WIN32  // LC_ALL=C means nothing there
    EXPECT_EQ(s.regional.shortDateFormat, "dd/MM/yyyy");
    EXPECT_EQ(s.regional.decimalSeparator, ',');
    EXPECT_TRUE(s.safety.backup);
    EXPECT_EQ(s.safety.keepBackups, 10);
    EXPECT_EQ(s.safety.commitRows, 5000);
    EXPECT_EQ(s.safety.commitMillis, 1000);
#endif
    EXPECT_TRUE(s.performance.readAhead);
}

TEST(Settings, MalformedFilesNameFileKeyAndValue) {
    test::TempDir tmp("settings");
    struct Case {
        const char* text;
        const char* mentions;
    };
    const Case cases[] = {
        {"[SQLConnection1]\nSQLDialect=2\n",
         "line 2: [SQLConnection1] SQLDialect=2 is not valid: it must be 1 or 3"},
        {"[SQLConnection1]\nSQLDialect=\n", "SQLDialect= is not valid"},
        {"[SQLConnection1]\nWaitOnLocks=yes\n",
         "WaitOnLocks=yes is not valid: it must be True or False"},
        {"[SQLConnection1]\nBlobSize=big\n", "BlobSize=big is not valid"},
        {"[SQLConnection1]\nLocaleCode=pt-BR\n", "LocaleCode=pt-BR is not valid"},
        {"[SQLConnection1]\nInterbase TransIsolation=Serializable\n",
         "TransIsolation=Serializable"},
        {"[Regional]\nShortDateFormat=dd/mm/yyyy\n",
         "ShortDateFormat=dd/mm/yyyy is not valid: 'mm'"},
        {"[Regional]\nLongTimeFormat=99\n", "LongTimeFormat=99 is not valid"},
        {"[Regional]\nDateSeparator=ab\n",
         "DateSeparator=ab is not valid: it must be one character"},
        {"[Regional]\nDecimalSeparator=\n", "DecimalSeparator= is not valid"},
        {"[Regional]\nDateSeparator=5\n", "DateSeparator=5 is not valid"},
        {"[Backup]\nKeep=0\n", "Keep=0 is not valid: it must be 1 or more"},
        {"[Backup]\nKeep=all\n", "Keep=all is not valid"},
        {"[Safety]\nCommitRows=0\n", "CommitRows=0 is not valid: it must be 1 or more"},
        {"[Safety]\nCommitMillis=soon\n", "CommitMillis=soon is not valid"},
        {"[Safety]\nCommitRows=9999999999\n",
         "CommitRows=9999999999 is not valid: it is too large"},
        {"[Performance]\nReadAhead=2\n", "ReadAhead=2 is not valid: it must be 1 or 0"},
        {"[Regional]\nLanguage=fr\n", "Language=fr is not valid: it must be pt-BR or en"},
        {"Database=x\n", "line 1: the setting Database comes before any [Section]"},
        {"[SQLConnection1\n", "line 1: '[SQLConnection1' is not a section header"},
        {"[Aliases]\nAUTOMACAO /dados\n", "line 2: not a Key=Value line"},
        {"[Aliases]\nAUTOMACAO=/a\nautomacao=/b\n",
         "line 3: automacao is given twice in [Aliases]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write(tmp / "bad.ini", c.text);
        const std::string msg = errorOf(tmp / "bad.ini");
        EXPECT_NE(msg.find((tmp / "bad.ini").string()), std::string::npos) << msg;
        EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
    }
}

// A Brazilian operator reads what is wrong in the file in Portuguese; what is quoted from the
// file (section, key, value) stays as it stands.
TEST(Settings, ErrorsAndWarningsReadInPortuguese) {
    struct PortugueseGuard {
        PortugueseGuard() { base::setLanguage(base::Language::Portuguese); }
        ~PortugueseGuard() { base::setLanguage(base::Language::English); }
    } portuguese;
    test::TempDir tmp("settings");
    const struct {
        const char* text;
        const char* mentions;
    } cases[] = {
        {"[SQLConnection1]\nSQLDialect=2\n",
         "linha 2: [SQLConnection1] SQLDialect=2 não é válido: deve ser 1 ou 3"},
        {"[Regional]\nShortDateFormat=dd/mm/yyyy\n",
         "ShortDateFormat=dd/mm/yyyy não é válido: 'mm' não é d, dd, M, MM, yy nem yyyy"},
        {"[Regional]\nLanguage=portugues\n",
         "linha 2: [Regional] Language=portugues não é válido: deve ser pt-BR ou en"},
        {"[SQLConnection1\n", "linha 1: '[SQLConnection1' não é um cabeçalho de seção"},
        {"[Aliases]\nAUTOMACAO=\xE3\n",
         "linha 2: [Aliases] AUTOMACAO não é texto UTF-8. Salve o arquivo como UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write(tmp / "bad.ini", c.text);
        const std::string msg = errorOf(tmp / "bad.ini");
        EXPECT_NE(msg.find(c.mentions), std::string::npos) << msg;
    }
    write(tmp / "warn.ini", "[Backup]\nKeepAll=1\n");
    const Settings s = Settings::fromFile(tmp / "warn.ini");
    ASSERT_EQ(s.warnings.size(), 1u);
    EXPECT_NE(s.warnings[0].find(": a configuração KeepAll em [Backup] não é conhecida e foi "
                                 "ignorada"),
              std::string::npos)
        << s.warnings[0];
}

// Every INI example an operator may copy (the README's blocks, the package's sample) is read by
// the program as written: no comment after a value or a section header, which the reader (as
// Windows' own) would take for part of the value or refuse.
TEST(Settings, TheExamplesInTheReadmeAndThePackageAreRead) {
    const fs::path source = MIGRACAO_SOURCE_DIR;
    std::vector<std::pair<std::string, std::string>> examples;  // (where, text)
    const std::string readme = test::readFileBytes(source / "README.md");
    for (std::size_t at = readme.find("```ini\n"); at != std::string::npos;
         at = readme.find("```ini\n", at)) {
        at += 7;
        const std::size_t end = readme.find("```", at);
        ASSERT_NE(end, std::string::npos) << "an INI block of the README is not closed";
        examples.emplace_back("README.md, block " + std::to_string(examples.size() + 1),
                              readme.substr(at, end - at));
        at = end + 3;
    }
    EXPECT_GE(examples.size(), 2u) << "the README's INI blocks were not found";
    examples.emplace_back("packaging/windows/migracao.ini",
                          test::readFileBytes(source / "packaging/windows/migracao.ini"));

    test::TempDir tmp("settings");
    for (const auto& [where, text] : examples) {
        SCOPED_TRACE(where);
        write(tmp / "example.ini", text);
        EXPECT_EQ(errorOf(tmp / "example.ini"), "(no error)");
        const IniFile parsed = IniFile::parse(text, "example.ini");
        for (const char* section : {"SQLConnection1", "Aliases", "Regional", "Backup", "Safety"})
            for (const IniFile::Entry* e : parsed.section(section))
                EXPECT_EQ(e->value.find(';'), std::string::npos)
                    << e->key << " holds a comment: " << e->value;
    }
}

// A migracao.ini saved in a Windows code page, with a folder such as "São Paulo" in bytes of
// code page 1252: the error names the file, the line and the key (never the value: it may be a
// password), and how to save the file.
TEST(Settings, ALineThatIsNotUtf8NamesFileLineAndKey) {
    test::TempDir tmp("settings");
    // In a folder whose name no single code page holds: the message names it whole.
    const fs::path ini = tmp / base::pathFromUtf8("Loj\xC3\xA3o \xCE\xA9") / "migracao.ini";
    struct Case {
        const char* text;
        const char* mentions;
    };
    const Case cases[] = {
        {"[SQLConnection1]\r\nDatabase=C:\\Dados\\S\xE3o Paulo\\LOJA.FDB\r\n",
         "line 2: [SQLConnection1] Database is not UTF-8 text"},
        {"[Aliases]\r\nAUTOMACAO=C:\\Lojas\\S\xE3o Jo\xE3o\r\n",
         "line 2: [Aliases] AUTOMACAO is not UTF-8 text"},
        {"[SQLConnection1]\r\nUser_Name=SYSDBA\r\nPassword=s\xE9nha\r\n",
         "line 3: [SQLConnection1] Password is not UTF-8 text"},
        {"[Regi\xF5"
         "es]\r\n",
         "line 1: the line is not UTF-8 text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mentions);
        write(ini, c.text);
        const std::string msg = errorOf(ini);
        EXPECT_NE(msg.find(base::utf8OfPath(ini) + ", " + c.mentions), std::string::npos) << msg;
        EXPECT_NE(msg.find("Save the file as UTF-8"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("nha"), std::string::npos) << "the value is shown: " << msg;
    }
    // A comment in the code page is no obstacle; the same folder in UTF-8 is taken.
    write(ini, "; pasta de S\xE3o Paulo\r\n[Aliases]\r\nAUTOMACAO=S\xC3\xA3o Paulo\r\n");
    EXPECT_EQ(Settings::fromFile(ini).aliasAutomacao, base::pathFromUtf8("S\xC3\xA3o Paulo"));
}

#ifndef _WIN32  // file modes
TEST(Settings, PasswordOnlyFromAPrivateFileOrTheEnvironment) {
    test::TempDir tmp("settings");
    using P = fs::perms;
    const P ownerRw = P::owner_read | P::owner_write;
    struct Case {
        const char* what;
        P mode;
        const char* env;
        std::optional<std::string> expected;
        bool warned;
    };
    const Case cases[] = {
        {"owner only", ownerRw, nullptr, "k3y", false},
        {"group may read", ownerRw | P::group_read, nullptr, std::nullopt, true},
        {"others may read", ownerRw | P::others_read, nullptr, std::nullopt, true},
        {"group may write", ownerRw | P::group_write, nullptr, std::nullopt, true},
        {"the environment wins over a private file", ownerRw, "fromenv", "fromenv", false},
        {"the environment wins over a readable file", ownerRw | P::others_read, "fromenv",
         "fromenv", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard env;
        env.set("ISC_PASSWORD", c.env ? std::optional<std::string>(c.env) : std::nullopt);
        write(tmp / "migracao.ini", "[SQLConnection1]\nPassword=k3y\n", c.mode);
        const Settings s = Settings::fromFile(tmp / "migracao.ini");
        EXPECT_EQ(s.connection.password, c.expected);
        EXPECT_EQ(s.warnings.size(), c.warned ? 1u : 0u);
        for (const std::string& w : s.warnings) {
            EXPECT_EQ(w.find("k3y"), std::string::npos) << w;
            EXPECT_NE(w.find("Password"), std::string::npos) << w;
        }
    }
    // A malformed password line is reported without its value.
    write(tmp / "migracao.ini", "[SQLConnection1]\nPassword k3y\n");
    EXPECT_EQ(errorOf(tmp / "migracao.ini").find("k3y"), std::string::npos);
}
#endif

}  // namespace
}  // namespace mig
