// One fuzz input as a table family in a folder, read the way the program reads tables: open
// (which first rolls back a journal a stopped program left), every record of a scan, the
// checker. Shared by the fuzz target and the corpus regression test.
//
// Input layout: up to five files, each a 4-byte little-endian length and that many bytes, in the
// order T.DB, T.PX, T.X02, T.Y02, T.MJ; the length FFFFFFFF stands for a file that is not there
// (0 for an empty one); a missing or short length ends the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paradox/Table.h"

namespace pdx::fuzz {

inline const char* const kFamilyFiles[] = {"T.DB", "T.PX", "T.X02", "T.Y02", "T.MJ"};
inline constexpr std::size_t kAbsent = 0xFFFFFFFF;

// Writes the family files of one input into folder (emptied first).
inline void writeFamily(const std::uint8_t* data, std::size_t size,
                        const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    std::size_t at = 0;
    for (const char* name : kFamilyFiles) {
        if (size - at < 4) break;
        std::size_t n = static_cast<std::size_t>(data[at]) |
                        (static_cast<std::size_t>(data[at + 1]) << 8) |
                        (static_cast<std::size_t>(data[at + 2]) << 16) |
                        (static_cast<std::size_t>(data[at + 3]) << 24);
        at += 4;
        if (n == kAbsent) continue;
        if (n > size - at) n = size - at;
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(n));
        at += n;
    }
}

// The input for a family of files already on disk (to start a corpus with), in the order of
// kFamilyFiles; a file that does not exist is marked absent.
inline std::vector<std::uint8_t> packFamily(const std::vector<std::filesystem::path>& files) {
    std::vector<std::uint8_t> out;
    for (const auto& f : files) {
        std::error_code ec;
        if (!std::filesystem::exists(f, ec)) {
            for (int i = 0; i < 4; ++i) out.push_back(0xFF);
            continue;
        }
        std::ifstream in(f, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const std::size_t n = bytes.size();
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Reads the family; returns the error text when the engine refused it ("" when it read whole).
// Anything but EngineError escaping, or a crash, is a finding.
inline std::string readFamily(const std::filesystem::path& folder) {
    const auto db = folder / "T.DB";
    std::string refused;
    try {
        auto table = Table::open(db);
        std::size_t fields = table->info().fields.size();
        table->scan([&](const Record& r, RecordId id) {
            for (std::size_t i = 0; i < fields; ++i) {
                int f = static_cast<int>(i);
                if (r.isNull(f)) continue;
                switch (table->info().fields[i].type) {
                    case FieldType::Alpha:
                        (void)r.text(f);
                        break;
                    case FieldType::Short:
                    case FieldType::Long:
                    case FieldType::AutoInc:
                        (void)r.integer(f);
                        break;
                    case FieldType::Number:
                    case FieldType::Money:
                        (void)r.number(f);
                        break;
                    case FieldType::Date:
                        (void)r.date(f);
                        break;
                    case FieldType::Bcd:
                        (void)r.bcdText(f);
                        break;
                    default:
                        (void)r.raw(f);
                        break;
                }
            }
            (void)table->read(id);
            return true;
        });
        if (table->info().keyed && table->info().fields.size() > 0) {
            Record probe = table->blankRecord();
            (void)table->find(0, probe);
        }
    } catch (const EngineError& e) {
        refused = e.what();
    }
    (void)checkTable(db);
    return refused;
}

}  // namespace pdx::fuzz
