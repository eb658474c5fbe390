#include "settings/Settings.h"

#include <climits>
#include <cstdlib>
#include <system_error>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "settings/DataError.h"
#include "settings/FilePrivacy.h"
#include "settings/IniFile.h"

namespace mig {

namespace {

constexpr const char* kFileName = "migracao.ini";

// In UTF-8 (on Windows from the wide environment: a user folder such as C:\\Users\\João).
std::string envValue(const char* name) {
#ifdef _WIN32
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));
    const wchar_t* v = _wgetenv(wideName.c_str());  // NOLINT: read once at start
    return v ? base::utf8OfPath(std::filesystem::path(v)) : std::string();
#else
    const char* v = std::getenv(name);  // NOLINT: read once at start
    return v ? std::string(v) : std::string();
#endif
}

[[noreturn]] void badValue(const IniFile& ini, const IniFile::Entry& e, const std::string& why,
                           bool secret = false) {
    const std::string position =
        base::format(msg::SettingsLine, {{"file", base::utf8OfPath(ini.file())}, {"line", e.line}});
    if (secret) {
        throw DataError(base::format(
            msg::SecretSettingNotValid,
            {{"position", position}, {"section", e.section}, {"key", e.key}, {"reason", why}}));
    }
    throw DataError(base::format(msg::SettingNotValid, {{"position", position},
                                                        {"section", e.section},
                                                        {"key", e.key},
                                                        {"value", e.value},
                                                        {"reason", why}}));
}

[[noreturn]] void badValue(const IniFile& ini, const IniFile::Entry& e,
                           const base::MessageText& why) {
    badValue(ini, e, base::format(why));
}

std::string notKnown(const IniFile& ini, const IniFile::Entry& e) {
    return base::format(
        msg::SettingNotKnown,
        {{"file", base::utf8OfPath(ini.file())}, {"key", e.key}, {"section", e.section}});
}

bool parseBool(const IniFile& ini, const IniFile::Entry& e) {
    if (base::equalsIgnoringAsciiCase(e.value, "True")) return true;
    if (base::equalsIgnoringAsciiCase(e.value, "False")) return false;
    badValue(ini, e, msg::SettingMustBeTrueOrFalse);
}

int parseInt(const IniFile& ini, const IniFile::Entry& e) {
    const std::string& v = e.value;
    std::size_t i = (!v.empty() && v[0] == '-') ? 1 : 0;
    if (i == v.size() || v.size() > 10) badValue(ini, e, msg::SettingMustBeWholeNumber);
    for (; i < v.size(); ++i)
        if (v[i] < '0' || v[i] > '9') badValue(ini, e, msg::SettingMustBeWholeNumber);
    const long long n = std::stoll(v);
    if (n < INT_MIN || n > INT_MAX) badValue(ini, e, msg::SettingTooLarge);
    return static_cast<int>(n);
}

char parseChar(const IniFile& ini, const IniFile::Entry& e) {
    if (e.value.size() != 1) badValue(ini, e, msg::SettingMustBeOneCharacter);
    return e.value[0];
}

void applyConnection(const IniFile& ini, Settings& s) {
    ConnectionParams& c = s.connection;
    for (const IniFile::Entry* e : ini.section("SQLConnection1")) {
        const std::string& k = e->key;
        if (base::equalsIgnoringAsciiCase(k, "Database")) {
            c.database = e->value;
        } else if (base::equalsIgnoringAsciiCase(k, "RoleName")) {
            c.roleName = e->value;
        } else if (base::equalsIgnoringAsciiCase(k, "User_Name")) {
            c.userName = e->value;
        } else if (base::equalsIgnoringAsciiCase(k, "Password")) {
            if (e->value.empty()) continue;
            if (!envValue("ISC_PASSWORD").empty()) continue;  // the environment wins
            if (privateToOwner(ini.file())) {
                c.password = e->value;
            } else {
                s.warnings.push_back(base::format(
                    msg::PasswordIgnoredFileNotPrivate,
                    {{"file", base::utf8OfPath(ini.file())}, {"how", makePrivateHint()}}));
            }
        } else if (base::equalsIgnoringAsciiCase(k, "ServerCharSet")) {
            c.serverCharSet = e->value;
        } else if (base::equalsIgnoringAsciiCase(k, "SQLDialect")) {
            if (e->value != "1" && e->value != "3") badValue(ini, *e, msg::SettingMustBe1Or3);
            c.sqlDialect = e->value[0] - '0';
        } else if (base::equalsIgnoringAsciiCase(k, "BlobSize")) {
            c.blobSize = parseInt(ini, *e);
            if (c.blobSize < -1) badValue(ini, *e, msg::SettingMustBeMinus1OrSize);
        } else if (base::equalsIgnoringAsciiCase(k, "CommitRetain")) {
            c.commitRetain = parseBool(ini, *e);
        } else if (base::equalsIgnoringAsciiCase(k, "WaitOnLocks")) {
            c.waitOnLocks = parseBool(ini, *e);
        } else if (base::equalsIgnoringAsciiCase(k, "ErrorResourceFile")) {
            c.errorResourceFile = e->value;
        } else if (base::equalsIgnoringAsciiCase(k, "LocaleCode")) {
            bool hex = e->value.size() == 4;
            for (char ch : e->value)
                hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') ||
                              (ch >= 'A' && ch <= 'F'));
            if (!hex) badValue(ini, *e, msg::SettingMustBeFourHexDigits);
            c.localeCode = e->value;
        } else if (base::equalsIgnoringAsciiCase(k, "Interbase TransIsolation")) {
            if (base::equalsIgnoringAsciiCase(e->value, "ReadCommited") ||
                base::equalsIgnoringAsciiCase(e->value, "ReadCommitted"))
                c.transIsolation = "ReadCommited";
            else if (base::equalsIgnoringAsciiCase(e->value, "RepeatableRead"))
                c.transIsolation = "RepeatableRead";
            else if (base::equalsIgnoringAsciiCase(e->value, "DirtyRead"))
                c.transIsolation = "DirtyRead";
            else
                badValue(ini, *e, msg::SettingMustBeIsolation);
        } else if (base::equalsIgnoringAsciiCase(k, "Trim Char")) {
            c.trimChar = parseBool(ini, *e);
        } else if (base::equalsIgnoringAsciiCase(k, "VendorLib")) {
            if (e->value.empty()) badValue(ini, *e, msg::SettingMustNameClientLibrary);
            c.vendorLib = e->value;
        }
        // Other dbExpress parameters (DriverName, GetDriverFunc, ...) play no part here.
    }
}

void applyAliases(const IniFile& ini, Settings& s) {
    for (const IniFile::Entry* e : ini.section("Aliases")) {
        if (base::equalsIgnoringAsciiCase(e->key, "AUTOMACAO"))
            s.aliasAutomacao = base::pathFromUtf8(e->value);
        else if (base::equalsIgnoringAsciiCase(e->key, "AUTOMAC"))
            s.aliasAutomac = base::pathFromUtf8(e->value);
        else
            s.warnings.push_back(
                base::format(msg::SettingsAliasNotUsed,
                             {{"file", base::utf8OfPath(ini.file())}, {"alias", e->key}}));
    }
}

void applyRegional(const IniFile& ini, Settings& s) {
    RegionalOverrides& o = s.regionalOverrides;
    for (const IniFile::Entry* e : ini.section("Regional")) {
        if (base::equalsIgnoringAsciiCase(e->key, "ShortDateFormat")) {
            const std::string why = Regional::checkDatePattern(e->value);
            if (!why.empty()) badValue(ini, *e, why);
            o.shortDateFormat = e->value;
        } else if (base::equalsIgnoringAsciiCase(e->key, "DateSeparator")) {
            const char sep = parseChar(ini, *e);
            if (sep >= '0' && sep <= '9') badValue(ini, *e, msg::SettingMustNotBeDigit);
            o.dateSeparator = sep;
        } else if (base::equalsIgnoringAsciiCase(e->key, "LongTimeFormat")) {
            const std::string why = Regional::checkTimePattern(e->value);
            if (!why.empty()) badValue(ini, *e, why);
            o.longTimeFormat = e->value;
        } else if (base::equalsIgnoringAsciiCase(e->key, "DecimalSeparator")) {
            o.decimalSeparator = parseChar(ini, *e);
        } else if (base::equalsIgnoringAsciiCase(e->key, "Language")) {
            s.language = base::parseLanguage(e->value);
            if (!s.language) badValue(ini, *e, msg::SettingMustBeLanguage);
        } else {
            s.warnings.push_back(notKnown(ini, *e));
        }
    }
    s.regional = o.over(s.regional);
}

void applySafety(const IniFile& ini, Settings& s) {
    for (const IniFile::Entry* e : ini.section("Backup")) {
        if (base::equalsIgnoringAsciiCase(e->key, "Enabled")) {
            if (e->value == "1" || base::equalsIgnoringAsciiCase(e->value, "True"))
                s.safety.backup = true;
            else if (e->value == "0" || base::equalsIgnoringAsciiCase(e->value, "False"))
                s.safety.backup = false;
            else
                badValue(ini, *e, msg::SettingMustBe1Or0);
        } else if (base::equalsIgnoringAsciiCase(e->key, "Folder")) {
            s.safety.backupFolder = base::pathFromUtf8(e->value);
        } else if (base::equalsIgnoringAsciiCase(e->key, "Keep")) {
            const int keep = parseInt(ini, *e);
            if (keep < 1) badValue(ini, *e, msg::SettingKeepAtLeastOne);
            s.safety.keepBackups = keep;
        } else {
            s.warnings.push_back(notKnown(ini, *e));
        }
    }
    for (const IniFile::Entry* e : ini.section("Safety")) {
        if (base::equalsIgnoringAsciiCase(e->key, "Durability")) {
            // Every commit is durable now; older files still name a choice.
        } else if (base::equalsIgnoringAsciiCase(e->key, "CommitRows")) {
            s.safety.commitRows = parseInt(ini, *e);
            if (s.safety.commitRows < 1) badValue(ini, *e, msg::SettingAtLeastOne);
        } else if (base::equalsIgnoringAsciiCase(e->key, "CommitMillis")) {
            s.safety.commitMillis = parseInt(ini, *e);
            if (s.safety.commitMillis < 0) badValue(ini, *e, msg::SettingAtLeastZero);
        } else {
            s.warnings.push_back(notKnown(ini, *e));
        }
    }
}

void applyPerformance(const IniFile& ini, Settings& s) {
    for (const IniFile::Entry* e : ini.section("Performance")) {
        if (base::equalsIgnoringAsciiCase(e->key, "ReadAhead")) {
            if (e->value == "1" || base::equalsIgnoringAsciiCase(e->value, "True"))
                s.performance.readAhead = true;
            else if (e->value == "0" || base::equalsIgnoringAsciiCase(e->value, "False"))
                s.performance.readAhead = false;
            else
                badValue(ini, *e, msg::SettingMustBe1Or0);
        } else {
            s.warnings.push_back(notKnown(ini, *e));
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

Regional RegionalOverrides::over(Regional system) const {
    if (shortDateFormat) system.shortDateFormat = *shortDateFormat;
    if (dateSeparator) system.dateSeparator = *dateSeparator;
    if (longTimeFormat) system.longTimeFormat = *longTimeFormat;
    if (decimalSeparator) system.decimalSeparator = *decimalSeparator;
    return system;
}

void Settings::refreshRegional() {
    regional = regionalOverrides.over(Regional::fromSystem());
}

std::vector<std::filesystem::path> Settings::searchPath(
    const std::filesystem::path& executableDir) {
    std::vector<std::filesystem::path> dirs;
    if (!executableDir.empty()) dirs.push_back(executableDir);
#ifdef _WIN32
    const std::string appData = envValue("APPDATA");
    if (!appData.empty()) dirs.push_back(base::pathFromUtf8(appData) / "Migracao");
#else
    const std::string xdg = envValue("XDG_CONFIG_HOME");
    const std::string home = envValue("HOME");
    if (!xdg.empty())
        dirs.push_back(base::pathFromUtf8(xdg) / "migracao");
    else if (!home.empty())
        dirs.push_back(base::pathFromUtf8(home) / ".config" / "migracao");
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
    applyPerformance(ini, s);
    return s;
}

Settings Settings::load(const std::optional<std::filesystem::path>& explicitPath,
                        const std::filesystem::path& executableDir) {
    std::optional<std::filesystem::path> chosen = explicitPath;
    if (!chosen) {
        const std::string env = envValue("MIGRACAO_INI");
        if (!env.empty()) chosen = base::pathFromUtf8(env);
    }
    if (chosen) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*chosen, ec))
            throw DataError(
                base::format(msg::SettingsFileMissing, {{"file", base::utf8OfPath(*chosen)}}));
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
