#include "settings/Settings.h"

#include <cstdlib>
#include <system_error>

#include "settings/IniFile.h"
#include "settings/DataError.h"

namespace mig {

namespace {

constexpr const char* kFileName = "migracao.ini";

std::string envValue(const char* name) {
    const char* v = std::getenv(name);  // NOLINT: read once at start
    return v ? std::string(v) : std::string();
}

[[noreturn]] void badValue(const IniFile& ini, const IniFile::Entry& e, const std::string& why,
                           bool secret = false) {
    std::string msg =
        ini.file().string() + ", line " + std::to_string(e.line) + ": [" + e.section + "] " + e.key;
    if (!secret) msg += "=" + e.value;
    throw DataError(msg + " is not valid: " + why);
}

bool parseBool(const IniFile& ini, const IniFile::Entry& e) {
    if (equalsIgnoreCase(e.value, "True")) return true;
    if (equalsIgnoreCase(e.value, "False")) return false;
    badValue(ini, e, "it must be True or False");
}

int parseInt(const IniFile& ini, const IniFile::Entry& e) {
    const std::string& v = e.value;
    std::size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
    if (i == v.size() || v.size() > 10) badValue(ini, e, "it must be a whole number");
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') badValue(ini, e, "it must be a whole number");
    return std::stoi(v);
}

char parseChar(const IniFile& ini, const IniFile::Entry& e) {
    if (e.value.size() != 1) badValue(ini, e, "it must be one character (quote it if needed)");
    return e.value[0];
}

// True when nobody but the file's owner may read or write it.
bool privateToOwner(const std::filesystem::path& file) {
#ifdef _WIN32
    (void)file;
    return true;  // the user's profile folders are private by default
#else
    std::error_code ec;
    const auto st = std::filesystem::status(file, ec);
    if (ec) return false;
    using std::filesystem::perms;
    return (st.permissions() & (perms::group_all | perms::others_all)) == perms::none;
#endif
}

void applyConnection(const IniFile& ini, Settings& s) {
    ConnectionParams& c = s.connection;
    for (const IniFile::Entry* e : ini.section("SQLConnection1")) {
        const std::string& k = e->key;
        if (equalsIgnoreCase(k, "Database")) {
            c.database = e->value;
        } else if (equalsIgnoreCase(k, "RoleName")) {
            c.roleName = e->value;
        } else if (equalsIgnoreCase(k, "User_Name")) {
            c.userName = e->value;
        } else if (equalsIgnoreCase(k, "Password")) {
            if (e->value.empty()) continue;
            if (!envValue("ISC_PASSWORD").empty()) continue;  // the environment wins
            if (privateToOwner(ini.file())) {
                c.password = e->value;
            } else {
                s.warnings.push_back("The Password in " + ini.file().string() +
                                     " is ignored: other users can read the file. Make it "
                                     "readable by its owner only (chmod 600) or set "
                                     "ISC_PASSWORD.");
            }
        } else if (equalsIgnoreCase(k, "ServerCharSet")) {
            c.serverCharSet = e->value;
        } else if (equalsIgnoreCase(k, "SQLDialect")) {
            if (e->value != "1" && e->value != "3") badValue(ini, *e, "it must be 1 or 3");
            c.sqlDialect = e->value[0] - '0';
        } else if (equalsIgnoreCase(k, "BlobSize")) {
            c.blobSize = parseInt(ini, *e);
            if (c.blobSize < -1) badValue(ini, *e, "it must be -1 or a size");
        } else if (equalsIgnoreCase(k, "CommitRetain")) {
            c.commitRetain = parseBool(ini, *e);
        } else if (equalsIgnoreCase(k, "WaitOnLocks")) {
            c.waitOnLocks = parseBool(ini, *e);
        } else if (equalsIgnoreCase(k, "ErrorResourceFile")) {
            c.errorResourceFile = e->value;
        } else if (equalsIgnoreCase(k, "LocaleCode")) {
            bool hex = e->value.size() == 4;
            for (char ch : e->value)
                hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') ||
                              (ch >= 'A' && ch <= 'F'));
            if (!hex) badValue(ini, *e, "it must be four hexadecimal digits such as 0000");
            c.localeCode = e->value;
        } else if (equalsIgnoreCase(k, "Interbase TransIsolation")) {
            if (equalsIgnoreCase(e->value, "ReadCommited") ||
                equalsIgnoreCase(e->value, "ReadCommitted"))
                c.transIsolation = "ReadCommited";
            else if (equalsIgnoreCase(e->value, "RepeatableRead"))
                c.transIsolation = "RepeatableRead";
            else if (equalsIgnoreCase(e->value, "DirtyRead"))
                c.transIsolation = "DirtyRead";
            else
                badValue(ini, *e, "it must be ReadCommited, RepeatableRead or DirtyRead");
        } else if (equalsIgnoreCase(k, "Trim Char")) {
            c.trimChar = parseBool(ini, *e);
        } else if (equalsIgnoreCase(k, "VendorLib")) {
            if (e->value.empty()) badValue(ini, *e, "it must name the client library");
            c.vendorLib = e->value;
        }
        // Other dbExpress parameters (DriverName, GetDriverFunc, ...) play no part here.
    }
}

void applyAliases(const IniFile& ini, Settings& s) {
    for (const IniFile::Entry* e : ini.section("Aliases")) {
        if (equalsIgnoreCase(e->key, "AUTOMACAO"))
            s.aliasAutomacao = e->value;
        else if (equalsIgnoreCase(e->key, "AUTOMAC"))
            s.aliasAutomac = e->value;
        else
            s.warnings.push_back(ini.file().string() + ": the alias " + e->key +
                                 " is not used and is ignored");
    }
}

void applyRegional(const IniFile& ini, Settings& s) {
    for (const IniFile::Entry* e : ini.section("Regional")) {
        if (equalsIgnoreCase(e->key, "ShortDateFormat")) {
            const std::string why = Regional::checkDatePattern(e->value);
            if (!why.empty()) badValue(ini, *e, why);
            s.regional.shortDateFormat = e->value;
        } else if (equalsIgnoreCase(e->key, "DateSeparator")) {
            s.regional.dateSeparator = parseChar(ini, *e);
        } else if (equalsIgnoreCase(e->key, "LongTimeFormat")) {
            const std::string why = Regional::checkTimePattern(e->value);
            if (!why.empty()) badValue(ini, *e, why);
            s.regional.longTimeFormat = e->value;
        } else if (equalsIgnoreCase(e->key, "DecimalSeparator")) {
            s.regional.decimalSeparator = parseChar(ini, *e);
        } else {
            s.warnings.push_back(ini.file().string() + ": the setting " + e->key +
                                 " in [Regional] is not known and is ignored");
        }
    }
    const char sep = s.regional.dateSeparator;
    if (sep >= '0' && sep <= '9')
        throw DataError(ini.file().string() + ": [Regional] DateSeparator=" + std::string(1, sep) +
                        " is not valid: it must not be a digit");
}

void applySafety(const IniFile& ini, Settings& s) {
    for (const IniFile::Entry* e : ini.section("Backup")) {
        if (equalsIgnoreCase(e->key, "Enabled")) {
            if (e->value == "1" || equalsIgnoreCase(e->value, "True"))
                s.safety.backup = true;
            else if (e->value == "0" || equalsIgnoreCase(e->value, "False"))
                s.safety.backup = false;
            else
                badValue(ini, *e, "it must be 1 or 0");
        } else if (equalsIgnoreCase(e->key, "Folder")) {
            s.safety.backupFolder = e->value;
        } else {
            s.warnings.push_back(ini.file().string() + ": the setting " + e->key +
                                 " in [Backup] is not known and is ignored");
        }
    }
    for (const IniFile::Entry* e : ini.section("Safety")) {
        if (equalsIgnoreCase(e->key, "Durability")) {
            // Every commit is durable now; older files still name a choice.
        } else if (equalsIgnoreCase(e->key, "CommitRows")) {
            s.safety.commitRows = parseInt(ini, *e);
            if (s.safety.commitRows < 1) badValue(ini, *e, "it must be 1 or more");
        } else if (equalsIgnoreCase(e->key, "CommitMillis")) {
            s.safety.commitMillis = parseInt(ini, *e);
            if (s.safety.commitMillis < 0) badValue(ini, *e, "it must be 0 or more");
        } else {
            s.warnings.push_back(ini.file().string() + ": the setting " + e->key +
                                 " in [Safety] is not known and is ignored");
        }
    }
}

Settings defaults() {
    Settings s;
    s.regional = Regional::fromSystem();
    const std::string envPassword = envValue("ISC_PASSWORD");
    if (!envPassword.empty()) s.connection.password = envPassword;
    return s;
}

}  // namespace

std::vector<std::filesystem::path> Settings::searchPath(
    const std::filesystem::path& executableDir) {
    std::vector<std::filesystem::path> dirs;
    if (!executableDir.empty()) dirs.push_back(executableDir);
#ifdef _WIN32
    const std::string appData = envValue("APPDATA");
    if (!appData.empty()) dirs.push_back(std::filesystem::path(appData) / "Migracao");
#else
    const std::string xdg = envValue("XDG_CONFIG_HOME");
    const std::string home = envValue("HOME");
    if (!xdg.empty())
        dirs.push_back(std::filesystem::path(xdg) / "migracao");
    else if (!home.empty())
        dirs.push_back(std::filesystem::path(home) / ".config" / "migracao");
#endif
    return dirs;
}

Settings Settings::fromFile(const std::filesystem::path& file) {
    Settings s = defaults();
    const IniFile ini = IniFile::load(file);
    s.file = file;
    applyConnection(ini, s);
    applyAliases(ini, s);
    applyRegional(ini, s);
    applySafety(ini, s);
    return s;
}

Settings Settings::load(const std::optional<std::filesystem::path>& explicitPath,
                        const std::filesystem::path& executableDir) {
    std::optional<std::filesystem::path> chosen = explicitPath;
    if (!chosen) {
        const std::string env = envValue("MIGRACAO_INI");
        if (!env.empty()) chosen = std::filesystem::path(env);
    }
    if (chosen) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*chosen, ec))
            throw DataError("The settings file " + chosen->string() + " does not exist");
        return fromFile(*chosen);
    }
    for (const auto& dir : searchPath(executableDir)) {
        const auto candidate = dir / kFileName;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return fromFile(candidate);
    }
    return defaults();
}

}  // namespace mig
