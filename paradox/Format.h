// Engine internals shared by the engine's sources: little-endian helpers, the record layout,
// header parsing and the open-table state. Not part of the public interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "paradox/FileIo.h"
#include "paradox/IndexTree.h"
#include "paradox/Table.h"

namespace pdx::detail {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t les16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(le16(p));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}
// Index-entry numbers: big-endian with the top bit flipped.
inline std::uint16_t getIdx16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(((p[0] << 8) | p[1]) ^ 0x8000);
}
inline void putIdx16(std::uint8_t* p, std::uint32_t v) {
    std::uint32_t x = (v & 0xFFFF) ^ 0x8000;
    p[0] = static_cast<std::uint8_t>(x >> 8);
    p[1] = static_cast<std::uint8_t>(x & 0xFF);
}

// Fixed header offsets.
namespace off {
constexpr int recordSize = 0x00, headerSize = 0x02, fileType = 0x04, blockSize = 0x05,
              numRecords = 0x06, usedBlocks = 0x0A, fileBlocks = 0x0C, firstBlock = 0x0E,
              lastBlock = 0x10, modified1 = 0x14, indexRoot = 0x1E, indexLevels = 0x20,
              numFields = 0x21, keyFields = 0x23, encryption1 = 0x25, sortOrder = 0x29,
              modified2 = 0x2A, indexChange = 0x2C, tableChange = 0x2D, writeProtected = 0x38,
              fileVersion = 0x39, maxBlocks = 0x3A, autoInc = 0x49, firstFree = 0x4D,
              indexUpdate = 0x4F, realHeaderSize = 0x51, encryption2 = 0x5C, codePage = 0x6A;
}

constexpr int kBlockHeader = 6;
constexpr int kMaxBlocks = 65535;

struct Layout {
    std::string tableName;  // the file, for messages
    std::vector<FieldDef> fields;
    std::vector<int> offsets;
    std::vector<int> sizes;
    int recordSize = 0;
    int keySize = 0;
    int codePage = 0;
};

// What a .DB header says, checked.
struct DbHeader {
    std::vector<std::uint8_t> bytes;  // the whole header (headerSize bytes)
    int fileType = 0;
    int fileVersion = 0;
    int recordSize = 0;
    int headerSize = 0;
    int blockSize = 0;
    std::uint32_t numRecords = 0;
    int usedBlocks = 0, fileBlocks = 0, firstBlock = 0, lastBlock = 0, firstFree = 0;
    int keyFields = 0;
    int realHeaderSize = 0;
    int parsedEnd = 0;  // where the variable part ends as parsed
    std::vector<FieldDef> fields;
    std::vector<int> fieldNumbers;
    std::string driver;
    int codePage = 0;
};

// Parses and validates a .DB header; throws EngineError naming `file`.
// Whether a field of this type may have this size byte in a header.
bool validFieldSize(FieldType type, int size);

DbHeader parseDbHeader(const std::string& file, File& io);

std::string hexByte(int v);

}  // namespace pdx::detail
