#include "tests/support/TableFiles.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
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

std::size_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) |
           static_cast<std::size_t>(static_cast<std::uint8_t>(b[at + 1])) << 8;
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

bool reblockTableFile(const std::filesystem::path& file, int blockKiB, int headerSize) {
    const std::string b = readFileBytes(file);
    const std::size_t recordSize = le16(b, 0x00), header = le16(b, 0x02),
                      blockSize = static_cast<std::uint8_t>(b[0x05]) * 1024u,
                      fileBlocks = le16(b, 0x0C);
    const auto newBlock = static_cast<std::size_t>(blockKiB) * 1024;
    const auto newHeader = static_cast<std::size_t>(headerSize);
    if (newBlock < blockSize || newHeader < header)
        throw std::runtime_error(file.string() + ": blocks and header can only grow");
    std::string out = b.substr(0, header);
    out.resize(newHeader, '\0');
    out[0x02] = static_cast<char>(newHeader & 0xFF);
    out[0x03] = static_cast<char>(newHeader >> 8);
    out[0x05] = static_cast<char>(blockKiB);
    std::size_t lastUsed = newHeader;
    for (std::size_t n = 0; n < fileBlocks; ++n) {
        const std::size_t at = header + n * blockSize;
        const auto addDataSize = static_cast<std::int16_t>(le16(b, at + 4));
        const std::size_t used = std::min(
            blockSize,
            6 + static_cast<std::size_t>(std::max(0, addDataSize + static_cast<int>(recordSize))));
        lastUsed = out.size() + used;
        out += b.substr(at, used);
        out.resize(newHeader + (n + 1) * newBlock, '\0');
    }
    const std::size_t whole = out.size();
    out.resize(std::min(whole, (lastUsed + 1023) / 1024 * 1024));
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(out.data(), static_cast<std::streamsize>(out.size()));
    return out.size() < whole;
}

bool isBlockFile(const std::filesystem::path& file) {
    const std::string ext = upper(file.extension().string());
    return ext == ".DB" || ext == ".PX" || (ext.size() == 4 && (ext[1] == 'X' || ext[1] == 'Y'));
}

std::size_t wholeBlocksSize(const std::string& b) {
    return le16(b, 0x02) + le16(b, 0x0C) * static_cast<std::uint8_t>(b[0x05]) * 1024u;
}

std::vector<std::string> wholeBlockFaults(const std::filesystem::path& dbFile) {
    std::vector<std::string> faults;
    for (const auto& file : tableFamily(dbFile)) {
        if (!isBlockFile(file)) continue;
        const std::string b = readFileBytes(file);
        const std::string name = file.filename().string();
        if (b.size() < 0x58) {
            faults.push_back(name + ": " + std::to_string(b.size()) + " bytes, no header");
            continue;
        }
        const std::size_t recordSize = le16(b, 0x00), header = le16(b, 0x02),
                          blockSize = static_cast<std::uint8_t>(b[0x05]) * 1024u,
                          fileBlocks = le16(b, 0x0C), whole = wholeBlocksSize(b);
        if (b.size() != whole) {
            faults.push_back(name + ": " + std::to_string(b.size()) + " bytes; header " +
                             std::to_string(header) + " + " + std::to_string(fileBlocks) +
                             " blocks of " + std::to_string(blockSize) + " is " +
                             std::to_string(whole));
            continue;
        }
        if (fileBlocks == 0) continue;
        const std::size_t last = whole - blockSize;
        const auto addDataSize = static_cast<std::int16_t>(le16(b, last + 4));
        const std::size_t used =
            6 + static_cast<std::size_t>(std::max(0, addDataSize + static_cast<int>(recordSize)));
        if (b.find_first_not_of('\0', last + used) != std::string::npos)
            faults.push_back(name + ": its last block holds bytes past its " +
                             std::to_string(used) + " bytes in use");
    }
    return faults;
}

std::string readFileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mig::test
