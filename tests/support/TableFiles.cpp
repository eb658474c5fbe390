#include "tests/support/TableFiles.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mig::test {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string stemBeforeFirstDot(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    return upper(name.substr(0, name.find('.')));
}

}  // namespace

std::vector<std::filesystem::path> tableFamily(const std::filesystem::path& dbFile) {
    const std::string stem = stemBeforeFirstDot(dbFile);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dbFile.parent_path())) {
        if (entry.is_regular_file() && stemBeforeFirstDot(entry.path()) == stem)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path copyTableFamily(const std::filesystem::path& dbFile,
                                      const std::filesystem::path& destDir) {
    std::filesystem::create_directories(destDir);
    const auto family = tableFamily(dbFile);
    if (std::find(family.begin(), family.end(), dbFile) == family.end())
        throw std::runtime_error("no table file " + dbFile.string());
    for (const auto& file : family) {
        std::filesystem::copy_file(file, destDir / file.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
        // Samples may be read-only; the copies are for writing.
        std::filesystem::permissions(
            destDir / file.filename(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::perm_options::add);
    }
    return destDir / dbFile.filename();
}

std::string readFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mig::test
