// The user's regional formats on Windows: GetLocaleInfoEx for the user's default locale.
#ifdef _WIN32

#include <windows.h>

#include <string>

#include "settings/Regional.h"

namespace mig {

namespace {

std::string localeInfo(LCTYPE type) {
    wchar_t wide[128];
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, wide, 128);
    if (n <= 1) return {};
    char narrow[256];
    const int m =
        WideCharToMultiByte(1252, 0, wide, n - 1, narrow, sizeof narrow, nullptr, nullptr);
    return m > 0 ? std::string(narrow, static_cast<std::size_t>(m)) : std::string();
}

}  // namespace

SystemRegionalFormats querySystemRegionalFormats() {
    SystemRegionalFormats r;
    const std::string sep = localeInfo(LOCALE_SDATE);
    if (sep.size() == 1) {
        r.dateSeparator = sep[0];
        std::string pattern = localeInfo(LOCALE_SSHORTDATE);
        for (char& c : pattern)
            if (c == sep[0]) c = '/';
        r.shortDateFormat = pattern;
    }
    r.longTimeFormat = localeInfo(LOCALE_STIMEFORMAT);
    const std::string dec = localeInfo(LOCALE_SDECIMAL);
    if (dec.size() == 1) r.decimalSeparator = dec[0];
    return r;
}

}  // namespace mig

#endif
