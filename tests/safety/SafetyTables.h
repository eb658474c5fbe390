// Small keyed tables for the safety tests, and what they hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "paradox/Table.h"

namespace mig::test {

// T.DB (or name) in folder: CODE long (the key), NAME alpha 60, 1 KiB blocks so that a few
// dozen records fill several blocks and inserts split them (or blocks of blockKiB). Holds the
// codes given, NAME "name N" (posted in one transaction).
std::filesystem::path makeSafetyTable(const std::filesystem::path& folder,
                                      const std::vector<std::int64_t>& codes,
                                      const std::string& name = "T.DB", int blockKiB = 1);

// Inserts one record (CODE, "name CODE").
void insertCode(pdx::Table& table, std::int64_t code);

// The codes in key order, read by the engine.
std::vector<std::int64_t> codesOf(const std::filesystem::path& dbFile);

// Every byte of every file in the folder, by file name (a folder's state to compare).
std::vector<std::pair<std::string, std::string>> folderBytes(const std::filesystem::path& folder);

// The size of every file in the folder, by file name.
std::map<std::string, std::uintmax_t> folderSizes(const std::filesystem::path& folder);

// folderSizes of a copy of the table after each number of posts of codes, from none to all
// (insertCode, no fault): what a rollback must cut every file back to.
std::vector<std::map<std::string, std::uintmax_t>> sizesAfterEachPost(
    const std::filesystem::path& dbFile, const std::vector<std::int64_t>& codes);

// Sets or clears an environment variable of this process (children inherit it).
void setEnv(const std::string& name, const std::string& value);

}  // namespace mig::test
