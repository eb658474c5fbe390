// The user's regional formats on POSIX systems: the locale named by the environment
// (LC_ALL, then LC_TIME or LC_NUMERIC, then LANG), read without changing the process's locale.
#ifndef _WIN32

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <string>

#include "settings/Regional.h"

namespace mig {

namespace {

std::string localeNameFor(const char* category) {
    for (const char* var : {"LC_ALL", category, "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return {};
}

bool isPlainC(const std::string& name) {
    return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

class Locale {
  public:
    Locale(int mask, const std::string& name) : loc_(newlocale(mask, name.c_str(), nullptr)) {}
    ~Locale() {
        if (loc_) freelocale(loc_);
    }
    Locale(const Locale&) = delete;
    Locale& operator=(const Locale&) = delete;
    explicit operator bool() const { return loc_ != nullptr; }
    std::string info(nl_item item) const {
        const char* s = nl_langinfo_l(item, loc_);
        return s ? s : "";
    }

  private:
    locale_t loc_;
};

// strftime's date conversions to a Windows-style pattern, with the separator as "/".
bool convertDate(const std::string& fmt, std::string& pattern, char& separator) {
    std::string out;
    separator = 0;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '%' && i + 1 < fmt.size()) {
            c = fmt[++i];
            switch (c) {
                case 'd':
                    out += "dd";
                    break;
                case 'e':
                    out += "d";
                    break;
                case 'm':
                    out += "MM";
                    break;
                case 'y':
                    out += "yy";
                    break;
                case 'Y':
                    out += "yyyy";
                    break;
                case 'D':
                    out += "MM/dd/yy";
                    if (!separator) separator = '/';
                    break;
                case 'F':
                    out += "yyyy-MM-dd";
                    if (!separator) separator = '-';
                    break;
                default:
                    return false;
            }
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return false;
        if (!separator) separator = c;
        out.push_back(c == separator ? '/' : c);
    }
    if (!separator) return false;
    // A separator found in %D or %F must also stand as "/" in the pattern.
    if (separator != '/')
        for (char& ch : out)
            if (ch == separator) ch = '/';
    pattern = out;
    return true;
}

bool convertTime(const std::string& fmt, std::string& pattern) {
    std::string out;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c == '%' && i + 1 < fmt.size()) {
            c = fmt[++i];
            switch (c) {
                case 'H':
                    out += "HH";
                    break;
                case 'k':
                    out += "H";
                    break;
                case 'I':
                    out += "hh";
                    break;
                case 'l':
                    out += "h";
                    break;
                case 'M':
                    out += "mm";
                    break;
                case 'S':
                    out += "ss";
                    break;
                case 'p':
                    out += "tt";
                    break;
                case 'T':
                    out += "HH:mm:ss";
                    break;
                case 'R':
                    out += "HH:mm";
                    break;
                case 'r':
                    out += "hh:mm:ss tt";
                    break;
                default:
                    return false;
            }
            continue;
        }
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return false;
        out.push_back(c);
    }
    pattern = out;
    return true;
}

}  // namespace

SystemRegionalFormats querySystemRegionalFormats() {
    SystemRegionalFormats r;
    const std::string timeName = localeNameFor("LC_TIME");
    if (!isPlainC(timeName)) {
        const Locale loc(LC_TIME_MASK, timeName);
        if (loc) {
            std::string pattern;
            char sep = 0;
            if (convertDate(loc.info(D_FMT), pattern, sep)) {
                r.shortDateFormat = pattern;
                r.dateSeparator = sep;
            }
            if (convertTime(loc.info(T_FMT), pattern)) r.longTimeFormat = pattern;
        }
    }
    const std::string numericName = localeNameFor("LC_NUMERIC");
    if (!isPlainC(numericName)) {
        const Locale loc(LC_NUMERIC_MASK, numericName);
        if (loc) {
            const std::string radix = loc.info(RADIXCHAR);
            if (radix.size() == 1) r.decimalSeparator = radix[0];
        }
    }
    return r;
}

}  // namespace mig

#endif
