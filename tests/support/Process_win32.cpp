#ifdef _WIN32
#include <string>

namespace mig::test {

std::string shellQuote(const std::string& arg) {
    return "\"" + arg + "\"";
}

int exitCodeOf(int systemResult) {
    return systemResult;
}

const char* executableSuffix() {
    return ".exe";
}

}  // namespace mig::test
#endif
