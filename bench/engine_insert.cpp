// The Paradox engine alone: N records of the clients layout inserted into a new table.
//   engine_insert MODE N FOLDER [BLOCK_KIB]
//     unkeyed  the engine, unkeyed table (records appended)
//     keyed    the engine, keyed on CODIGO, the codes in a random order (a fixed generator start)
//     pxlib    pxlib's own writer (PX_create_file, PX_put_record), unkeyed table
// Every mode writes the same field values, built afresh for each record. FOLDER is emptied of
// the table first. Prints one line: "mode=M records=N seconds=S" (S: create, inserts, close).
extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "jobs/JobList.h"
#include "paradox/Journal.h"
#include "paradox/Table.h"
#include "tools/make-legacy-tables/LegacyTableFiles.h"

namespace {

// The clients table the clients job writes.
const mig::TableDecl& clientesTable() {
    return *mig::kClientesJob.tables[0].table;
}

// A text for field f of record i, at most size bytes: the first field is the key (the code,
// zero-padded); the others a word of Windows-1252 text and the record's number, about one in
// seven left empty.
int fieldText(char* out, int size, int f, long code, long i) {
    if (f == 0) return std::snprintf(out, size + 1, "%0*ld", size, code);
    if ((i + f) % 7 == 0) return 0;
    static const char* const words[] = {"Jos\xe9", "Concei\xe7\xe3o", "Ant\xf4nio", "Maria",
                                        "Jo\xe3o", "\xc2ngela",       "Lu\xeds",    "F\xe1tima"};
    const int n = std::snprintf(out, size + 1, "%s %ld", words[(i + f) % 8], i);
    return std::min(n, size);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void removeTable(const std::filesystem::path& db) {
    for (const char* ext : {".DB", ".PX", ".MB"}) {
        auto p = db;
        std::filesystem::remove(p.replace_extension(ext));
    }
}

double runEngine(bool keyed, long n, const std::filesystem::path& folder, int blockKiB) {
    const auto db = folder / clientesTable().fileName;
    removeTable(db);
    std::vector<long> codes(static_cast<std::size_t>(n));
    std::iota(codes.begin(), codes.end(), 0L);
    if (keyed) std::shuffle(codes.begin(), codes.end(), std::mt19937_64(20261216));

    const auto start = std::chrono::steady_clock::now();
    mig::LegacyTableOptions options;
    options.blockSizeKiB = blockKiB;
    options.keyed = keyed;
    mig::createLegacyTable(folder, clientesTable(), 1, options);
    auto table = pdx::Table::open(db);
    const pdx::TableInfo& info = table->info();
    pdx::Record record = table->blankRecord();
    char text[256];
    // Committed as a run commits: every 1,000 records.
    auto txn = std::make_unique<pdx::Transaction>();
    for (long i = 0; i < n; ++i) {
        for (int f = 0; f < static_cast<int>(info.fields.size()); ++f) {
            const pdx::FieldDef& field = info.fields[f];
            switch (field.type) {
                case pdx::FieldType::Alpha: {
                    const int len = fieldText(text, field.size, f, codes[i], i);
                    record.setText(f, std::string_view(text, len));
                    break;
                }
                case pdx::FieldType::Number:
                    record.setNumber(f, static_cast<double>(i) * 0.25);
                    break;
                case pdx::FieldType::Long:
                    record.setInteger(f, i % 5);
                    break;
                case pdx::FieldType::Logical:
                    record.setLogical(f, i % 2 == 0);
                    break;
                default:
                    record.setNull(f);
                    break;
            }
        }
        table->insert(record);
        if (i % 1000 == 999) txn->commit();
    }
    txn->commit();
    txn.reset();
    table.reset();
    return seconds(start);
}

double runPxlib(long n, const std::filesystem::path& folder, int blockKiB) {
    const auto db = folder / clientesTable().fileName;
    removeTable(db);
    const auto start = std::chrono::steady_clock::now();
    pxdoc_t* doc = PX_new();
    const auto& decl = clientesTable().fields;
    const int count = static_cast<int>(decl.size());
    auto* fields =
        static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * decl.size(), "bench fields"));
    std::vector<int> offsets;
    int recordSize = 0;
    for (int f = 0; f < count; ++f) {
        const mig::LegacyFieldDecl& d = decl[f];
        char type = pxfAlpha;
        int len = d.size;
        switch (d.kind) {
            case mig::LegacyKind::Float:
                type = pxfNumber;
                len = 8;
                break;
            case mig::LegacyKind::Integer:
                type = pxfLong;
                len = 4;
                break;
            case mig::LegacyKind::Logical:
                type = pxfLogical;
                len = 1;
                break;
            case mig::LegacyKind::Memo:
                type = pxfMemoBLOb;
                len = d.size + 10;
                break;
            default:
                break;
        }
        const std::size_t nameLen = std::strlen(d.name) + 1;
        fields[f].px_fname = static_cast<char*>(doc->malloc(doc, nameLen, "bench name"));
        std::memcpy(fields[f].px_fname, d.name, nameLen);
        fields[f].px_ftype = type;
        fields[f].px_flen = len;
        fields[f].px_fdc = 0;
        offsets.push_back(recordSize);
        recordSize += len;
    }
    if (PX_create_file(doc, fields, count, db.string().c_str(), pxfFileTypNonIndexDB) < 0) {
        std::fprintf(stderr, "engine_insert: pxlib could not create %s\n", db.string().c_str());
        std::exit(1);
    }
    // Set on the new header, before the first block is written: pxlib's block size.
    PX_set_value(doc, "maxtablesize", static_cast<float>(blockKiB * 2));
    std::vector<char> data(static_cast<std::size_t>(recordSize));
    char text[256];
    for (long i = 0; i < n; ++i) {
        std::memset(data.data(), 0, data.size());
        for (int f = 0; f < count; ++f) {
            char* at = data.data() + offsets[f];
            switch (fields[f].px_ftype) {
                case pxfAlpha: {
                    const int len = fieldText(text, fields[f].px_flen, f, i, i);
                    if (len > 0) PX_put_data_alpha(doc, at, len, text);
                    break;
                }
                case pxfNumber:
                    PX_put_data_double(doc, at, 8, static_cast<double>(i) * 0.25);
                    break;
                case pxfLong:
                    PX_put_data_long(doc, at, 4, static_cast<int>(i % 5));
                    break;
                case pxfLogical:
                    PX_put_data_byte(doc, at, 1, i % 2 == 0 ? 1 : 0);
                    break;
                default:
                    break;
            }
        }
        if (PX_put_record(doc, data.data()) < 0) {
            std::fprintf(stderr, "engine_insert: pxlib refused record %ld\n", i);
            std::exit(1);
        }
    }
    PX_close(doc);
    PX_delete(doc);
    return seconds(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s unkeyed|keyed|pxlib N FOLDER [BLOCK_KIB]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const long n = std::atol(argv[2]);
    const std::filesystem::path folder = argv[3];
    const int blockKiB = argc == 5 ? std::atoi(argv[4]) : 32;
    std::filesystem::create_directories(folder);
    try {
        double s = 0;
        if (mode == "unkeyed" || mode == "keyed")
            s = runEngine(mode == "keyed", n, folder, blockKiB);
        else if (mode == "pxlib")
            s = runPxlib(n, folder, blockKiB);
        else
            return std::fprintf(stderr, "engine_insert: unknown mode '%s'\n", mode.c_str()), 2;
        std::printf("mode=%s records=%ld seconds=%.4f\n", mode.c_str(), n, s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_insert: %s\n", e.what());
        return 1;
    }
    return 0;
}
