/*
 * Reads INI text line by line into a flat list of entries, which each carry their section name and
 * line number. load fetches the bytes and hands them to parse, which stops with a DataError at the
 * first line it cannot accept. Lookups scan the list in file order.
 */
#include "settings/IniFile.h"

#include <fstream>
#include <sstream>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "base/Utf8.h"
#include "settings/DataError.h"

namespace mig {

namespace {

// '\r' is dropped from the end alone, so files with Windows line ends read like the others.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

IniFile IniFile::parse(std::string_view text, const std::filesystem::path& file) {
    IniFile ini;
    ini.file_ = file;
    // Left in place, the mark would hide the '[' of a header on the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte order mark
    std::string section;
    bool inSection = false;
    int lineNo = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        // Without a newline nl is npos and substr takes the rest, so an unfinished last line is
        // read too.
        std::string_view raw = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Blank and comment lines are counted as well, which keeps the numbers in step with a text
        // editor.
        ++lineNo;
        const std::string_view line = trimBlanks(raw);
        // A lambda, so the position text is built just when an error needs it.
        const auto where = [&] {
            return base::format(msg::SettingsLine,
                                {{"file", base::utf8OfPath(file)}, {"line", lineNo}});
        };
        // Comments are skipped before the UTF-8 check, so one saved in a code page does no harm.
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (!base::isUtf8(line)) {
            // A file saved in a Windows code page ("São Paulo" in bytes of 1252). Named by its
            // key, never by its value: it may be a password.
            const std::size_t eq = line.find('=');
            const std::string_view key =
                eq == std::string_view::npos ? std::string_view() : trimBlanks(line.substr(0, eq));
            // A key that is itself not UTF-8 cannot be shown, and the error then gives just the
            // position.
            if (inSection && !key.empty() && base::isUtf8(key) && base::isUtf8(section)) {
                throw DataError(
                    base::format(msg::SettingsValueNotUtf8,
                                 {{"position", where()}, {"section", section}, {"key", key}}));
            }
            throw DataError(base::format(msg::SettingsLineNotUtf8, {{"position", where()}}));
        }
        if (line.front() == '[') {
            // The size test refuses "[]", which has both brackets but no name.
            if (line.back() != ']' || line.size() < 3)
                throw DataError(base::format(msg::SettingsNotSectionHeader,
                                             {{"position", where()}, {"line", line}}));
            section = std::string(trimBlanks(line.substr(1, line.size() - 2)));
            inSection = true;
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them: "a=b=c" gives key a
        // and value b=c.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || trimBlanks(line.substr(0, eq)).empty()) {
            // Never echo a line that may hold a password.
            throw DataError(base::format(msg::SettingsNotKeyValueLine, {{"position", where()}}));
        }
        Entry e;
        e.section = section;
        e.key = std::string(trimBlanks(line.substr(0, eq)));
        if (!inSection)
            throw DataError(base::format(msg::SettingsBeforeAnySection,
                                         {{"position", where()}, {"key", e.key}}));
        std::string_view value = trimBlanks(line.substr(eq + 1));
        // The size test keeps a lone quote from serving as both ends. Blanks inside the quotes
        // survive, because trimming came before.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        e.value = std::string(value);
        e.line = lineNo;
        // The search covers all entries so far, so a section opened a second time continues the
        // first and may not repeat its keys, in whatever ASCII case.
        if (ini.find(e.section, e.key))
            throw DataError(
                base::format(msg::SettingsGivenTwice,
                             {{"position", where()}, {"key", e.key}, {"section", e.section}}));
        ini.entries_.push_back(std::move(e));
    }
    return ini;
}

IniFile IniFile::load(const std::filesystem::path& file) {
    // Binary mode brings the bytes to parse unchanged, '\r' included.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw DataError(
            base::format(msg::SettingsFileUnreadable, {{"file", base::utf8OfPath(file)}}));
    std::ostringstream buf;
    // An empty file makes the insertion fail on buf, not on in, and so yields an IniFile without
    // entries.
    buf << in.rdbuf();
    if (in.bad())
        throw DataError(
            base::format(msg::SettingsFileUnreadable, {{"file", base::utf8OfPath(file)}}));
    return parse(buf.str(), file);
}

// The result points into entries_ and is valid no longer than they are; null means the key is not
// there.
const IniFile::Entry* IniFile::find(std::string_view section, std::string_view key) const {
    for (const Entry& e : entries_)
        if (base::equalsIgnoringAsciiCase(e.section, section) &&
            base::equalsIgnoringAsciiCase(e.key, key))
            return &e;
    return nullptr;
}

// A header with no settings below it leaves no entry, so its section looks the same here as one
// that is absent.
std::vector<const IniFile::Entry*> IniFile::section(std::string_view name) const {
    std::vector<const Entry*> out;
    for (const Entry& e : entries_)
        if (base::equalsIgnoringAsciiCase(e.section, name)) out.push_back(&e);
    return out;
}

}  // namespace mig
