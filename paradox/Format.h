// Engine internals shared by the engine's sources: little-endian helpers, the record layout,
// header parsing and the open-table state. Not part of the public interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "paradox/CodePage.h"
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

// The fixed header of every file of a family (.DB, .PX, .Xnn/.XGn, .Ynn/.YGn), little-endian:
//
//   offset size  name            meaning
//   0x00   2     recordSize      bytes per record (.PX/.Ynn: key size + 6, an index entry)
//   0x02   2     headerSize      where block 1 starts
//   0x04   1     fileType        0 keyed .DB, 1 .PX, 2 unkeyed .DB, 3/5 .Xnn, 4 .Ynn,
//                                6/8 .XGn, 7 .YGn
//   0x05   1     blockSize       block size in KiB
//   0x06   4     numRecords      records (.PX/.Ynn: index entries of every level)
//   0x0A   2     usedBlocks      blocks in the chain
//   0x0C   2     fileBlocks      blocks in the file, in the chain or free
//   0x0E   2     firstBlock      first block of the chain (0: empty)
//   0x10   2     lastBlock       last block of the chain (a block number, not a count)
//   0x14   1     modified1       not 0: the table needs a rebuild
//   0x1E   2     indexRoot       .PX/.Ynn: the root block of the tree
//   0x20   1     indexLevels     .PX/.Ynn: the tree's height (0: empty)
//   0x21   2     numFields       fields of the file (.PX/.Ynn: key fields)
//   0x23   2     keyFields       leading key fields (.Xnn: indexed fields + key fields)
//   0x25   4     encryption1     level 4 and up: 0xFF00FF00 (the password moved to 0x5C)
//   0x29   1     sortOrder       the language driver's id
//   0x2A   1     modified2       not 0: the table needs a rebuild
//   0x2C   1     indexChange     .PX: copy of the .DB's tableChange; .Xnn: 0xFF; .Ynn: copy of
//                                its .Xnn's tableChange
//   0x2D   1     tableChange     moves (mod 256) with every post into the file
//   0x2F   1     primaryChange   .Xnn: copy of the .PX's indexChange (0 elsewhere)
//   0x38   1     writeProtected  1: writes refused
//   0x39   1     fileVersion     3, 4: level 3; 5-9: level 4; 10, 11: level 5; 12: level 7
//   0x3A   2     maxBlocks       the same as fileBlocks
//   0x49   4     autoInc         the last value an autoincrement field was given
//   0x4D   2     firstFree       first block of the free list (0: none)
//   0x4F   1     indexUpdate     not 0: the indexes need a rebuild
//   0x51   2     realHeaderSize  bytes of the header in use
//   0x58         (end of the fixed part; .PX/.Ynn and level 3 continue with the fields)
// Level 4 and up, .DB and .Xnn only:
//   0x58   2     fileVersion2    0x0100 + fileVersion (and again at 0x5A)
//   0x5C   4     encryption2     password checksum (0: none; encrypted tables are refused)
//   0x60   4     created         when the table was made
//   0x6A   2     codePage        code page of the texts
//   0x78         (end of the extension: the field descriptors follow)
namespace off {
constexpr int recordSize = 0x00, headerSize = 0x02, fileType = 0x04, blockSize = 0x05,
              numRecords = 0x06, usedBlocks = 0x0A, fileBlocks = 0x0C, firstBlock = 0x0E,
              lastBlock = 0x10, modified1 = 0x14, indexRoot = 0x1E, indexLevels = 0x20,
              numFields = 0x21, keyFields = 0x23, encryption1 = 0x25, sortOrder = 0x29,
              modified2 = 0x2A, indexChange = 0x2C, tableChange = 0x2D, primaryChange = 0x2F,
              writeProtected = 0x38, fileVersion = 0x39, maxBlocks = 0x3A, autoInc = 0x49,
              firstFree = 0x4D, indexUpdate = 0x4F, realHeaderSize = 0x51, encryption2 = 0x5C,
              codePage = 0x6A;
}
// Where the fixed part and the level 4 extension end.
constexpr int kFixedHeaderEnd = 0x58;
constexpr int kExtendedHeaderEnd = 0x78;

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
    TextEncoder encoder;  // of codePage, for the records' text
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
