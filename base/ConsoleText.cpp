#include "base/ConsoleText.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <string>
#endif

namespace base {

void writeText(std::FILE* stream, std::string_view utf8) {
#ifdef _WIN32
    const HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode) && !utf8.empty()) {
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            length);
        std::fflush(stream);  // what the runtime still holds comes first
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

LineWriter::int_type LineWriter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_.push_back(traits_type::to_char_type(c));
    if (traits_type::to_char_type(c) == '\n') writeWholeLines();
    return c;
}

std::streamsize LineWriter::xsputn(const char* text, std::streamsize count) {
    pending_.append(text, static_cast<std::size_t>(count));
    writeWholeLines();
    return count;
}

int LineWriter::sync() {
    flushAll();
    return 0;
}

void LineWriter::writeWholeLines() {
    const std::size_t end = pending_.rfind('\n');
    if (end == std::string::npos) return;
    writeText(stream_, std::string_view(pending_).substr(0, end + 1));
    pending_.erase(0, end + 1);
}

void LineWriter::flushAll() {
    if (!pending_.empty()) writeText(stream_, pending_);
    pending_.clear();
    std::fflush(stream_);
}

}  // namespace base
