#include "tests/safety/SafetyTables.h"

#include <algorithm>
#include <cstdlib>

#include "paradox/Journal.h"
#include "tests/support/TableFiles.h"

namespace mig::test {

namespace fs = std::filesystem;

std::filesystem::path makeSafetyTable(const fs::path& folder,
                                      const std::vector<std::int64_t>& codes,
                                      const std::string& name, int blockKiB) {
    fs::create_directories(folder);
    const fs::path db = folder / name;
    pdx::CreateSpec shape;
    shape.fields = {{"CODE", pdx::FieldType::Long, 4}, {"NAME", pdx::FieldType::Alpha, 60}};
    shape.keyFieldCount = 1;
    shape.blockSizeKiB = blockKiB;
    pdx::Table::create(db, shape);
    auto table = pdx::Table::open(db);
    pdx::Transaction txn;
    for (auto c : codes) insertCode(*table, c);
    txn.commit();
    return db;
}

void insertCode(pdx::Table& table, std::int64_t code) {
    pdx::Record r = table.blankRecord();
    r.setInteger(0, code);
    r.setText(1, "name " + std::to_string(code));
    table.insert(r);
}

std::vector<std::int64_t> codesOf(const fs::path& dbFile) {
    std::vector<std::int64_t> codes;
    auto table = pdx::Table::open(dbFile);
    table->scan([&](const pdx::Record& r, pdx::RecordId) {
        codes.push_back(r.integer(0));
        return true;
    });
    return codes;
}

std::vector<std::pair<std::string, std::string>> folderBytes(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            out.emplace_back(e.path().filename().string(), readFileBytes(e.path()));
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::uintmax_t> folderSizes(const fs::path& folder) {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = e.file_size();
    return out;
}

std::vector<std::map<std::string, std::uintmax_t>> sizesAfterEachPost(
    const fs::path& dbFile, const std::vector<std::int64_t>& codes) {
    const fs::path folder = dbFile.parent_path() / "sizes-after-each-post";
    fs::remove_all(folder);
    const fs::path db = copyTableFamily(dbFile, folder);
    std::vector<std::map<std::string, std::uintmax_t>> out{folderSizes(folder)};
    for (std::size_t n = 1; n <= codes.size(); ++n) {
        {
            auto table = pdx::Table::open(db);
            insertCode(*table, codes[n - 1]);
        }
        out.push_back(folderSizes(folder));
    }
    fs::remove_all(folder);
    return out;
}

void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value.c_str());
#else
    if (value.empty())
        ::unsetenv(name.c_str());
    else
        ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

}  // namespace mig::test
