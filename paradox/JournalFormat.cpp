// Writing and reading the records of a rollback journal.
#include "paradox/JournalFormat.h"

#include <algorithm>

#include <cstring>

#include "base/Messages.h"
#include "paradox/Error.h"

namespace pdx {
namespace {

// The array is nine bytes long with its closing zero; kMagicSize leaves that zero out of both the
// header and the comparison.
constexpr char kMagic[] = "MIGRJNL2";
constexpr std::size_t kMagicSize = 8;

// Lowest byte first, whatever the machine's own order: put(out, 0x0102, 4) appends 02 01 00 00.
// Bits above the given byte count are dropped.
template <class Bytes>
void put(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint64_t load64(const std::uint8_t* p) {
    return get(p, 8);  // compilers turn this into one load on little-endian machines
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// The name comes out of the journal, so separators, a drive colon and the dot names are refused:
// none may lead a rollback out of the family's folder.
bool plainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

}  // namespace

// The post number seeds the lanes, so a record left over from an earlier post fails the check
// under the current number. With n = 45, one 32-byte block goes through the lanes, one 8-byte word
// through mix, and 5 bytes remain for the tail.
std::uint32_t journalChecksum(std::uint64_t post, const std::uint8_t* p, std::size_t n) {
    // Four independent lanes of 8 bytes: a block of 32 KiB takes microseconds.
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    std::uint64_t lane[4] = {post ^ k, post + k, ~post, post * k + 1};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int l = 0; l < 4; ++l) {
            lane[l] = (lane[l] ^ load64(p + i + 8 * static_cast<std::size_t>(l))) * k;
            lane[l] ^= lane[l] >> 29;
        }
    std::uint64_t h = mix(lane[0]) ^ (mix(lane[1]) * 3) ^ (mix(lane[2]) * 5) ^ (mix(lane[3]) * 7);
    for (; i + 8 <= n; i += 8) h = mix(h ^ load64(p + i));
    std::uint64_t tail = 0;
    for (std::size_t j = n; j > i; --j) tail = (tail << 8) | p[j - 1];
    // The length goes in because a tail of zero bytes has the same value as no tail at all.
    h = mix(h ^ tail ^ (static_cast<std::uint64_t>(n) << 3));
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Writes 16 bytes at the given place, the number twice, so that a header write cut short can still
// leave one whole copy for parseJournalFile to try.
void putPostNumber(std::uint8_t* at, std::uint64_t post) {
    for (int i = 0; i < 8; ++i) at[i] = at[8 + i] = static_cast<std::uint8_t>(post >> (8 * i));
}

std::vector<std::uint8_t> journalHeader(std::uint64_t post) {
    std::vector<std::uint8_t> out(kMagic, kMagic + kMagicSize);
    out.resize(kJournalHeaderSize);
    putPostNumber(out.data() + kJournalPostOffset, post);
    return out;
}

// Layout: kind (1), name length (1), name, offset (8), length (4), old bytes, checksum (4). A
// four-letter name with 16 old bytes takes 2 + 4 + 8 + 4 + 16 + 4 = 38 bytes. The name must fit a
// one-byte length.
template <class Bytes>
void appendRecordFilled(Bytes& out, JournalRecord::Kind kind, std::string_view file,
                        std::uint64_t offset, std::size_t length, std::uint64_t post,
                        const std::function<std::size_t(std::span<std::uint8_t>)>& fill) {
    const std::size_t start = out.size();
    out.push_back(static_cast<std::uint8_t>(kind));
    out.push_back(static_cast<std::uint8_t>(file.size()));
    out.insert(out.end(), file.begin(), file.end());
    put(out, offset, 8);
    const std::size_t lengthAt = out.size();
    put(out, length, 4);
    const std::size_t room = out.size();
    out.resize(room + length);
    // The old bytes are read straight into the record, without a buffer between. The span points
    // into out, so fill must not grow out.
    const std::size_t got =
        std::min(length, fill(std::span<std::uint8_t>(out.data() + room, length)));
    if (got != length) {
        // A short fill shrinks the record: 10 bytes got of 16 asked cuts 6 and rewrites the length
        // as 10. This comes before the checksum, which covers the length field too.
        out.resize(room + got);
        for (int i = 0; i < 4; ++i)
            out[lengthAt + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(got >> (8 * i));
    }
    put(out, journalChecksum(post, out.data() + start, out.size() - start), 4);
}

// The template's body is in this source file, so other files can link against it for these two
// buffer types.
template void appendRecordFilled(std::vector<std::uint8_t>&, JournalRecord::Kind, std::string_view,
                                 std::uint64_t, std::size_t, std::uint64_t,
                                 const std::function<std::size_t(std::span<std::uint8_t>)>&);
template void appendRecordFilled(JournalBytes&, JournalRecord::Kind, std::string_view,
                                 std::uint64_t, std::size_t, std::uint64_t,
                                 const std::function<std::size_t(std::span<std::uint8_t>)>&);

void appendRecord(std::vector<std::uint8_t>& out, JournalRecord::Kind kind, std::string_view file,
                  std::uint64_t offset, std::span<const std::uint8_t> oldBytes,
                  std::uint64_t post) {
    appendRecordFilled(out, kind, file, offset, oldBytes.size(), post,
                       [&](std::span<std::uint8_t> room) {
                           // An empty span may hold a null pointer, which memcpy does not allow
                           // even for zero bytes.
                           if (!oldBytes.empty())
                               std::memcpy(room.data(), oldBytes.data(), oldBytes.size());
                           return oldBytes.size();
                       });
}

void appendRecord(std::vector<std::uint8_t>& out, const JournalRecord& record, std::uint64_t post) {
    appendRecord(out, record.kind, record.file, record.offset, record.bytes, post);
}

namespace {

// Reads up to the first record that does not fit or whose checksum fails under this post number,
// and keeps those before it. A half-written record and the remains of an earlier post thus both
// count as the end, not as an error.
ParsedJournal recordsOfPost(std::span<const std::uint8_t> bytes, std::uint64_t post) {
    ParsedJournal parsed;
    parsed.post = post;
    std::size_t at = kJournalHeaderSize;
    while (at < bytes.size()) {
        const std::uint8_t* p = bytes.data() + at;
        const std::size_t left = bytes.size() - at;
        if (left < 2) break;
        const std::size_t nameLen = p[1];
        const std::size_t fixed = 2 + nameLen + 8 + 4;
        if (left < fixed + 4) break;
        const std::uint64_t length = get(p + 2 + nameLen + 8, 4);
        // The check above keeps this subtraction from wrapping. With 38 bytes left and a
        // four-letter name, fixed is 18 and the length may be at most 16.
        if (length > left - fixed - 4) break;
        const std::size_t total = fixed + static_cast<std::size_t>(length) + 4;
        if (journalChecksum(post, p, total - 4) != get(p + total - 4, 4)) break;
        JournalRecord r;
        // The checksum has already matched here, so an unknown kind is no torn write and is
        // reported instead of ending the list.
        if (p[0] == 'S')
            r.kind = JournalRecord::Kind::Size;
        else if (p[0] == 'B')
            r.kind = JournalRecord::Kind::Bytes;
        else
            throw EngineError(base::format(msg::JournalRecordOfUnknownKind));
        r.file.assign(reinterpret_cast<const char*>(p + 2), nameLen);
        if (!plainName(r.file)) throw EngineError(base::format(msg::JournalNamesFileOutsideFolder));
        r.offset = get(p + 2 + nameLen, 8);
        r.bytes.assign(p + fixed, p + fixed + length);
        parsed.records.push_back(std::move(r));
        at += total;
    }
    return parsed;
}

}  // namespace

ParsedJournal parseJournalFile(std::span<const std::uint8_t> bytes,
                               std::optional<std::uint64_t> post) {
    if (bytes.empty()) return {};
    // A journal's first write (header and records, flushed before any table file is written)
    // that never reached the disk leaves zeros: nothing it protects was written either.
    const std::size_t head = std::min(bytes.size(), kJournalHeaderSize);
    if (std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head),
                    [](std::uint8_t b) { return b == 0; }))
        return {};
    if (bytes.size() < kJournalHeaderSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
        throw EngineError(base::format(msg::NotARollbackJournal));
    if (post) return recordsOfPost(bytes, *post);
    const std::uint64_t first = get(bytes.data() + kJournalPostOffset, 8);
    const std::uint64_t second = get(bytes.data() + kJournalPostOffset + 8, 8);
    // If retiring post 7 stops with the copies reading 8 and 7, no record matches 8, so those of 7
    // are returned and get rolled back. With both copies at 8 the result is empty: the journal is
    // retired.
    ParsedJournal parsed = recordsOfPost(bytes, first);
    if (parsed.records.empty() && second != first) parsed = recordsOfPost(bytes, second);
    return parsed;
}

std::vector<JournalRecord> parseJournal(std::span<const std::uint8_t> bytes) {
    return parseJournalFile(bytes).records;
}

}  // namespace pdx
