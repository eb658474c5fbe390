// Settings of the program, read from migracao.ini: the source connection's parameters, the two
// alias folders of the legacy tables, and overrides of the regional formats.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/Message.h"
#include "settings/DateTime.h"
#include "settings/Regional.h"

namespace mig {

#ifdef _WIN32
inline constexpr const char* kDefaultVendorLib = "fbclient.dll";
#else
inline constexpr const char* kDefaultVendorLib = "libfbclient.so.2";
#endif

// [SQLConnection1]: the connection's Params by name, and VendorLib.
struct ConnectionParams {
    std::string database = "C:\\DADOS.FDB";
    std::string roleName = "RoleName";  // empty: no role
    std::string userName = "sysdba";
    std::optional<std::string> password;  // never logged or shown
    std::string serverCharSet;            // empty: texts arrive as stored
    int sqlDialect = 3;                   // 1 or 3
    int blobSize = -1;                    // kept for the record; blobs are always read whole
    bool commitRetain = false;
    bool waitOnLocks = true;
    std::string errorResourceFile;
    std::string localeCode = "0000";
    std::string transIsolation = "ReadCommited";  // ReadCommited, RepeatableRead or DirtyRead
    bool trimChar = false;  // kept for the record; fixed text always keeps its blanks
    std::string vendorLib = kDefaultVendorLib;  // the client library to load
};

// [Backup] and [Safety]: what protects the legacy tables while the program writes them.
struct SafetySettings {
    bool backup = true;                  // [Backup] Enabled=1: a copy before the first write
    std::filesystem::path backupFolder;  // [Backup] Folder=...: empty = beside the tables
    int keepBackups = 10;                // [Backup] Keep=N: N copies of each table stay
    // [Safety] CommitRows, CommitMillis: a run commits its posts every so many source rows or
    // milliseconds, whichever comes first (and when it ends or fails).
    // Measured: below 5,000 rows or 1 s the flushes of the commits slow a run down noticeably
    // (a quarter of the products job at 1,000 rows / 250 ms).
    int commitRows = 5000;
    int commitMillis = 1000;
};

// [Performance]: how a run goes about its work; the tables it writes are the same either way.
struct PerformanceSettings {
    // ReadAhead=1: the source rows are fetched ahead on a thread of their own while the run
    // writes the rows before them; 0 fetches each row on the run's thread (for comparisons).
    bool readAhead = true;
};

// [Regional]: the formats migracao.ini sets; each one set stands over the system's.
struct RegionalOverrides {
    std::optional<std::string> shortDateFormat;
    std::optional<char> dateSeparator;
    std::optional<std::string> longTimeFormat;
    std::optional<char> decimalSeparator;

    Regional over(Regional system) const;
};

struct Settings {
    ConnectionParams connection;
    std::filesystem::path aliasAutomacao;  // empty: not set
    std::filesystem::path aliasAutomac;    // empty: not set
    // The formats in force: the system's as last read, with the overrides over them.
    Regional regional;
    RegionalOverrides regionalOverrides;
    SafetySettings safety;
    PerformanceSettings performance;
    // [Regional] Language=pt-BR or en: the language of the program's messages; empty: the
    // user's (base::userLanguage).
    std::optional<base::Language> language;
    std::filesystem::path file;  // the file read, empty when none was found
    // Things the operator may want to know, e.g. a password ignored because the file is
    // readable by others. They never hold the password.
    std::vector<std::string> warnings;

    // Reads the system's formats again (the user may have changed them since) and puts the
    // overrides over them.
    void refreshRegional();

    // Looks up migracao.ini: explicit path (or MIGRACAO_INI), beside the executable, then the
    // user's configuration folder. Throws DataError naming file, key and value when malformed.
    // With no file anywhere, the defaults stand.
    static Settings load(const std::optional<std::filesystem::path>& explicitPath,
                         const std::filesystem::path& executableDir);

    // Reads one given file over the defaults (system regional formats included).
    static Settings fromFile(const std::filesystem::path& file);

    // The folders searched, in order, after an explicit path (for messages and tests).
    static std::vector<std::filesystem::path> searchPath(
        const std::filesystem::path& executableDir);
};

}  // namespace mig
