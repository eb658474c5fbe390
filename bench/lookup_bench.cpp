// Looking up every code of a large table one by one (Table::find), on each way find can go.
//   lookup_bench N FOLDER [BLOCK_KIB]
// Builds four tables of N records in FOLDER (emptied of them first), clients-like (code A6,
// name, address, city, balance), with the given block size (default 8):
//   px         keyed on the code: find through the .PX
//   secondary  keyed on a number, with a single-field secondary index (.X02/.Y02) on the code,
//              kept by the engine on every insert: find through the index
//   memory     keyed on a number, no index on the code: find through the in-memory index
//   unkeyed    no key: find through the in-memory index
// Codes are inserted in a shuffled order (a fixed generator start), then each is looked up once, in
// another order. Prints one line per way: "way=W records=N insert_seconds=I lookup_seconds=L", and
// stops with an error if a lookup misses or the checker finds a problem.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "paradox/Table.h"

namespace {

namespace fs = std::filesystem;

double since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string code6(long n) {
    char b[16];
    std::snprintf(b, sizeof b, "%06ld", n);
    return b;
}

void removeFamily(const fs::path& db) {
    std::error_code ec;
    for (const char* ext : {".DB", ".PX", ".MB", ".X02", ".Y02"}) {
        fs::path p = db;
        fs::remove(p.replace_extension(ext), ec);
    }
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "lookup_bench: %s\n", why.c_str());
    std::exit(1);
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// An empty single-field index on field 2 (CODIGO) of a table keyed on field 1 (ID): a keyed
// table (CODIGO, ID, Blk Num) made by the engine, then given the index's file types, field
// number and counters.
void makeCodeIndex(const fs::path& db, int blockKiB) {
    fs::path base = db.parent_path() / "CODEIDX.DB";
    removeFamily(base);
    pdx::CreateSpec shape;
    shape.fields = {{"CODIGO", pdx::FieldType::Alpha, 6},
                    {"ID", pdx::FieldType::Number, 8},
                    {"Blk Num", pdx::FieldType::Short, 2}};
    shape.keyFieldCount = 2;
    shape.blockSizeKiB = blockKiB;
    pdx::Table::create(base, shape);
    std::string x = readAll(base), y = readAll(fs::path(base).replace_extension(".PX"));
    const std::string table = readAll(db);
    x[0x04] = 5;
    x[0x15] = 2;
    x[0x2C] = static_cast<char>(0xFF);
    x[0x2E] = table[0x2E];
    x[0x2F] = table[0x2D];
    y[0x04] = 4;
    y[0x2C] = x[0x2D];
    // The field numbers follow the descriptors, the pointers, the table name and the names.
    std::size_t pos = 0x78 + 3 * 2 + 4 + 3 * 4 + 261;
    for (int i = 0; i < 3; ++i) pos = x.find('\0', pos) + 1;
    x[pos] = 2;  // CODIGO is the table's field 2
    x[pos + 1] = 0;
    writeAll(fs::path(db).replace_extension(".X02"), x);
    writeAll(fs::path(db).replace_extension(".Y02"), y);
    fs::remove(base);
    fs::remove(fs::path(base).replace_extension(".PX"));
}

struct Way {
    const char* name;
    bool keyedOnCode;
    bool keyed;
    bool index;
};

void run(const Way& way, long n, const fs::path& folder, int blockKiB) {
    const fs::path db = folder / (std::string("LK_") + way.name + ".DB");
    removeFamily(db);
    pdx::CreateSpec shape;
    if (way.keyedOnCode)
        shape.fields = {{"CODIGO", pdx::FieldType::Alpha, 6}, {"ID", pdx::FieldType::Number, 8}};
    else
        shape.fields = {{"ID", pdx::FieldType::Number, 8}, {"CODIGO", pdx::FieldType::Alpha, 6}};
    shape.fields.push_back({"NOME", pdx::FieldType::Alpha, 40});
    shape.fields.push_back({"ENDERECO", pdx::FieldType::Alpha, 40});
    shape.fields.push_back({"CIDADE", pdx::FieldType::Alpha, 20});
    shape.fields.push_back({"SALDO", pdx::FieldType::Number, 8});
    shape.keyFieldCount = way.keyed ? 1 : 0;
    shape.blockSizeKiB = blockKiB;
    pdx::Table::create(db, shape);
    if (way.index) makeCodeIndex(db, blockKiB);

    std::vector<long> codes(static_cast<std::size_t>(n));
    std::iota(codes.begin(), codes.end(), 1L);
    std::shuffle(codes.begin(), codes.end(), std::mt19937_64(20261216));
    const int codeField = way.keyedOnCode ? 0 : 1, idField = way.keyedOnCode ? 1 : 0;

    auto start = std::chrono::steady_clock::now();
    {
        auto t = pdx::Table::open(db);
        if (!t->writeRefusal().empty()) die(t->writeRefusal());
        pdx::Record r = t->blankRecord();
        for (long i = 0; i < n; ++i) {
            long c = codes[static_cast<std::size_t>(i)];
            r.setText(codeField, code6(c));
            r.setNumber(idField, static_cast<double>(i + 1));
            r.setText(2, "CLIENTE " + std::to_string(c));
            r.setText(3, "RUA " + std::to_string(c % 997));
            r.setText(4, "CIDADE " + std::to_string(c % 31));
            r.setNumber(5, static_cast<double>(c) * 0.25);
            t->insert(r);
        }
    }
    const double insertSeconds = since(start);

    std::shuffle(codes.begin(), codes.end(), std::mt19937_64(7));
    auto t = pdx::Table::open(db);
    pdx::Record probe = t->blankRecord();
    start = std::chrono::steady_clock::now();
    for (long c : codes) {
        probe.setText(codeField, code6(c));
        if (!t->find(codeField, probe))
            die(std::string(way.name) + ": code " + code6(c) + " not found");
    }
    const double lookupSeconds = since(start);
    std::printf("way=%s records=%ld insert_seconds=%.2f lookup_seconds=%.2f\n", way.name, n,
                insertSeconds, lookupSeconds);
    std::fflush(stdout);
    t.reset();
    const pdx::CheckReport report = pdx::checkTable(db);
    if (!report.ok()) die(report.problems.front());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lookup_bench N FOLDER [BLOCK_KIB]\n");
        return 2;
    }
    const long n = std::atol(argv[1]);
    const fs::path folder = argv[2];
    const int blockKiB = argc > 3 ? std::atoi(argv[3]) : 8;
    fs::create_directories(folder);
    try {
        for (const Way& way :
             {Way{"px", true, true, false}, Way{"secondary", false, true, true},
              Way{"memory", false, true, false}, Way{"unkeyed", false, false, false}})
            run(way, n, folder, blockKiB);
    } catch (const std::exception& e) {
        die(e.what());
    }
    return 0;
}
