#ifdef _WIN32
#include <string>

namespace mig::test {

// The program splits its command line as the C runtime does: backslashes count only before a
// quote, where each is doubled, and a quote inside the text is escaped (a folder given with its
// trailing separator must not escape the closing quote).
std::string shellQuote(const std::string& arg) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

int exitCodeOf(int systemResult) {
    return systemResult;
}

const char* executableSuffix() {
    return ".exe";
}

}  // namespace mig::test
#endif
