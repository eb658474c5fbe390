// The bytes of a rollback journal (NAME.MJ): a header, then records, each closed by a checksum.
//
//   header:  "MIGRJNL1" (8 bytes)
//   record:  kind (1 byte: 'S' size before the post, 'B' bytes before the post)
//            name length (1 byte), file name (bytes, the family file's name in its folder)
//            offset (8 bytes, little-endian; for 'S' the file's size)
//            length (4 bytes, little-endian; 0 for 'S'), the old bytes
//            checksum (4 bytes, little-endian: FNV-1a of every byte of the record before it)
//
// Reading stops at the first record that is cut short or fails its checksum (the write of it
// never finished, so neither did the write it protects).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pdx {

struct JournalRecord {
    enum class Kind : std::uint8_t { Size = 'S', Bytes = 'B' };
    Kind kind = Kind::Bytes;
    std::string file;
    std::uint64_t offset = 0;  // Size: the file's size before the post
    std::vector<std::uint8_t> bytes;
};

std::vector<std::uint8_t> journalHeader();
void appendRecord(std::vector<std::uint8_t>& out, const JournalRecord& record);
// Throws EngineError when the header is not a journal's; names in records are checked to be
// plain file names (no folder part).
std::vector<JournalRecord> parseJournal(std::span<const std::uint8_t> bytes);

}  // namespace pdx
