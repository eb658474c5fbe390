// The bytes of a rollback journal (NAME.MJ): a header, then the records of one post, each
// closed by a checksum.
//
//   header:  "MIGRJNL2" (8 bytes), post number (8 bytes, little-endian), the post number again
//   record:  kind (1 byte: 'S' size before the post, 'B' bytes before the post)
//            name length (1 byte), file name (bytes, the family file's name in its folder)
//            offset (8 bytes, little-endian; for 'S' the file's size)
//            length (4 bytes, little-endian; 0 for 'S'), the old bytes
//            checksum (4 bytes, little-endian: journalChecksum of the post number and every
//            byte of the record before it)
//
// A post that returned raises the post number in the header: the records after it, written
// for an earlier number, then fail their checksums, so the journal reads as empty without
// being cut. The number is written twice in one write: when that write stopped part-way the
// two differ, and the records are those of whichever number they were written for. Reading stops at
// the first record that is cut short or fails its checksum (the write of it never finished, so
// neither did the write it protects).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pdx {

inline constexpr std::size_t kJournalHeaderSize = 24;
inline constexpr std::size_t kJournalPostOffset = 8;  // where the post number lies (twice)
inline constexpr std::size_t kJournalPostSize = 16;

struct JournalRecord {
    enum class Kind : std::uint8_t { Size = 'S', Bytes = 'B' };
    Kind kind = Kind::Bytes;
    std::string file;
    std::uint64_t offset = 0;  // Size: the file's size before the post
    std::vector<std::uint8_t> bytes;
};

struct ParsedJournal {
    std::uint64_t post = 0;
    std::vector<JournalRecord> records;  // of that post, in the order they were written
};

std::vector<std::uint8_t> journalHeader(std::uint64_t post = 1);
// The post number as the header stores it (kJournalPostSize bytes).
void putPostNumber(std::uint8_t* at, std::uint64_t post);
// A 32-bit checksum of bytes, different for every post number.
std::uint32_t journalChecksum(std::uint64_t post, const std::uint8_t* bytes, std::size_t size);
void appendRecord(std::vector<std::uint8_t>& out, JournalRecord::Kind kind, std::string_view file,
                  std::uint64_t offset, std::span<const std::uint8_t> oldBytes, std::uint64_t post);
// Bytes whose growth leaves the new ones unset (a plain vector zeros them): a commit's journal
// grows by the room of each run of old pages, which is read into at once.
template <class T>
struct UnsetAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <class U>
    explicit UnsetAllocator(const UnsetAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using JournalBytes = std::vector<std::uint8_t, UnsetAllocator<std::uint8_t>>;

// The same record, its old bytes put in place by fill: it gets the record's room for length
// bytes and returns how many it filled there (fewer: the record holds those only). A commit's
// old pages are read from the file straight into its journal.
template <class Bytes>
void appendRecordFilled(Bytes& out, JournalRecord::Kind kind, std::string_view file,
                        std::uint64_t offset, std::size_t length, std::uint64_t post,
                        const std::function<std::size_t(std::span<std::uint8_t>)>& fill);
// The most bytes appendRecord adds besides the old bytes.
inline constexpr std::size_t kJournalRecordOverhead = 2 + 255 + 8 + 4 + 4;
void appendRecord(std::vector<std::uint8_t>& out, const JournalRecord& record,
                  std::uint64_t post = 1);
// A file whose header bytes are all zero (its first write lost) reads as a journal without
// records. Throws EngineError when the header is not a journal's; names in records are checked to
// be plain file names (no folder part). An empty file reads as a journal without records. post:
// read the records written for this post number, whatever the header says (the writer's own
// rollback, when the write of a new number failed part-way).
ParsedJournal parseJournalFile(std::span<const std::uint8_t> bytes,
                               std::optional<std::uint64_t> post = std::nullopt);
std::vector<JournalRecord> parseJournal(std::span<const std::uint8_t> bytes);

}  // namespace pdx
