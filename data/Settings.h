// Settings of the program, read from migracao.ini: the source connection's parameters, the two
// alias folders of the legacy tables, and overrides of the regional formats.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "data/DateTime.h"

namespace mig {

struct ConnectionParams {
    std::string database = "C:\\DADOS.FDB";
    std::string roleName = "RoleName";
    std::string userName = "sysdba";
    std::optional<std::string> password;  // never logged or shown
    std::string serverCharSet;            // empty: texts arrive as stored
    int sqlDialect = 3;
    std::string vendorLib;                // the client library to load
};

// Regional formats (Windows-style patterns).
struct Regional {
    std::string shortDateFormat = "dd/MM/yyyy";
    char dateSeparator = '/';
    std::string longTimeFormat = "hh:mm:ss";
    char decimalSeparator = ',';

    static Regional fromSystem();

    std::string formatDate(TDateTime value) const;      // short date format
    std::string formatDateTime(TDateTime value) const;  // date, then the time unless midnight
    // Reads a text by the short date format; false when it is not one date in that format.
    bool parseDate(std::string_view text, TDateTime& out) const;
};

struct Settings {
    ConnectionParams connection;
    std::filesystem::path aliasAutomacao;
    std::filesystem::path aliasAutomac;
    Regional regional;
    std::filesystem::path file;  // the file read, empty when none was found

    // Looks up migracao.ini: explicit path (or MIGRACAO_INI), beside the executable, then the
    // user's configuration folder. Throws DataError naming file, key and value when malformed.
    static Settings load(const std::optional<std::filesystem::path>& explicitPath,
                         const std::filesystem::path& executableDir);
};

}  // namespace mig
