// Writing and reading the records of a rollback journal.
#include "data/paradox/JournalFormat.h"

#include <cstring>

#include "data/paradox/Table.h"

namespace pdx {
namespace {

constexpr char kMagic[] = "MIGRJNL1";
// The array kMagic also holds a closing zero byte and so has 9 bytes; only these 8 are written and
// compared.
constexpr std::size_t kMagicSize = 8;

std::uint32_t fnv1a(const std::uint8_t* p, std::size_t n) {
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Low byte first whatever the machine's own order: 0x1234 in 4 bytes becomes 34 12 00 00. The
// reader get walks from the last byte to the first to undo it.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t get(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Refuses the empty name, the two dot names and any name with a separator, colon or zero byte, so
// a journal cannot point to another folder through it.
bool plainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
    return true;
}

}  // namespace

std::vector<std::uint8_t> journalHeader() {
    return std::vector<std::uint8_t>(kMagic, kMagic + kMagicSize);
}

void appendRecord(std::vector<std::uint8_t>& out, const JournalRecord& record) {
    // Taken before the first push: out may already hold the header and earlier records, and the
    // checksum covers this record alone.
    const std::size_t start = out.size();
    out.push_back(static_cast<std::uint8_t>(record.kind));
    out.push_back(static_cast<std::uint8_t>(record.file.size()));
    out.insert(out.end(), record.file.begin(), record.file.end());
    put(out, record.offset, 8);
    put(out, record.bytes.size(), 4);
    out.insert(out.end(), record.bytes.begin(), record.bytes.end());
    put(out, fnv1a(out.data() + start, out.size() - start), 4);
}

std::vector<JournalRecord> parseJournal(std::span<const std::uint8_t> bytes) {
    std::vector<JournalRecord> records;
    // An empty journal gives no records, while a short or foreign header throws.
    if (bytes.empty()) return records;
    if (bytes.size() < kMagicSize || std::memcmp(bytes.data(), kMagic, kMagicSize) != 0)
        throw EngineError("it is not a rollback journal of this program (unknown header)");
    std::size_t at = kMagicSize;
    while (at < bytes.size()) {
        const std::uint8_t* p = bytes.data() + at;
        const std::size_t left = bytes.size() - at;
        if (left < 2) break;
        const std::size_t nameLen = p[1];
        // For T.DB with 3 old bytes, fixed is 2 + 4 + 8 + 4 = 18 and total is 18 + 3 + 4 = 25.
        const std::size_t fixed = 2 + nameLen + 8 + 4;
        if (left < fixed + 4) break;
        const std::uint64_t length = get(p + 2 + nameLen + 8, 4);
        // The check above has shown that left is at least fixed + 4, so this subtraction cannot
        // wrap below zero.
        if (length > left - fixed - 4) break;
        const std::size_t total = fixed + static_cast<std::size_t>(length) + 4;
        // Tested before kind and name are looked at: a torn tail ends the reading with the records
        // so far, but an intact record with a bad kind or name throws.
        if (fnv1a(p, total - 4) != get(p + total - 4, 4)) break;
        JournalRecord r;
        if (p[0] == 'S')
            r.kind = JournalRecord::Kind::Size;
        else if (p[0] == 'B')
            r.kind = JournalRecord::Kind::Bytes;
        else
            throw EngineError("the rollback journal holds a record of unknown kind");
        r.file.assign(reinterpret_cast<const char*>(p + 2), nameLen);
        if (!plainName(r.file))
            throw EngineError("the rollback journal names a file outside its folder");
        r.offset = get(p + 2 + nameLen, 8);
        r.bytes.assign(p + fixed, p + fixed + length);
        records.push_back(std::move(r));
        at += total;
    }
    return records;
}

}  // namespace pdx
