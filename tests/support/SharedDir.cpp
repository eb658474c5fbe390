#include "tests/support/SharedDir.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace mig::test {

std::optional<std::filesystem::path> sharedDir() {
    std::error_code error;
    if (const char* env = std::getenv("MIGRACAO_SHARED_DIR"); env != nullptr && *env != '\0') {
        const std::filesystem::path dir(env);
        if (std::filesystem::is_directory(dir, error)) return dir;
        return std::nullopt;
    }
    const auto dir = std::filesystem::path(MIGRACAO_SOURCE_DIR) / ".." / "shared";
    if (std::filesystem::is_directory(dir, error)) return dir.lexically_normal();
    return std::nullopt;
}

std::vector<std::filesystem::path> sampleTables() {
    std::vector<std::filesystem::path> tables;
    const auto shared = sharedDir();
    if (!shared) return tables;
    const auto samples = *shared / "paradox-samples";
    std::error_code error;
    if (!std::filesystem::is_directory(samples, error)) return tables;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(samples, error)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (ext == ".db") tables.push_back(entry.path());
    }
    std::sort(tables.begin(), tables.end());
    return tables;
}

}  // namespace mig::test
