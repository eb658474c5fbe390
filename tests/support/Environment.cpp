/*
 * Reads, sets and removes environment variables with one interface on both platforms, an empty
 * optional standing for a variable that is not set. On Windows names and values are converted
 * between UTF-8 and UTF-16 on the way; elsewhere the bytes pass through unchanged.
 */
#include "tests/support/Environment.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <stdexcept>
#endif

namespace mig::test {

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& text) {
    // MultiByteToWideChar fails on a length of zero, so an empty text would otherwise end in the
    // exception below.
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                      static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0) throw std::runtime_error("not UTF-8: " + text);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text) {
    // With the length -1 the count includes the terminating zero: a value of one two-byte
    // character gives n = 3, and the resize below leaves 2. When the conversion fails, the
    // one-byte buffer shrinks to an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

}  // namespace

std::optional<std::string> environmentValue(const std::string& name) {
    const wchar_t* v = _wgetenv(wide(name).c_str());
    if (v == nullptr) return std::nullopt;
    return narrow(v);
}

void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    // An empty value removes the variable on Windows; the tests use no empty values.
    _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
}
#else
std::optional<std::string> environmentValue(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    // The copy matters because a later change to the environment may invalidate the pointer getenv
    // returned.
    return std::string(v);
}

void setEnvironmentValue(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}
#endif

}  // namespace mig::test
