#ifndef _WIN32
#include <sys/wait.h>

#include <string>

namespace mig::test {

std::string shellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

int exitCodeOf(int systemResult) {
    if (systemResult == -1 || !WIFEXITED(systemResult)) return -1;
    return WEXITSTATUS(systemResult);
}

const char* executableSuffix() {
    return "";
}

}  // namespace mig::test
#endif
