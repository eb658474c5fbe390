// A table family's files and their names. The family of NAME.DB is every file beside it whose name
// is NAME in any case: NAME.PX (primary index), NAME.MB (memos), NAME.Xnn/.XGn with NAME.Ynn/.YGn
// (secondary indexes, n in hexadecimal) and NAME.MJ (our rollback journal). The journal and the
// table both decide from these names which files a post may write: one rule, kept here, so that
// no index file can be written outside the journal.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pdx {

// True for the files of a table family (.DB, .PX, .MB, .Xnn, .Ynn, .XGn, .YGn; any case). The
// journal (.MJ) is not one: it keeps the family's old bytes.
bool isFamilyFile(const std::filesystem::path& file);

// Files beside dbFile that belong to its secondary indexes (.Xnn/.Ynn/.XGn/.YGn, any case),
// sorted.
std::vector<std::filesystem::path> findSecondaryIndexes(const std::filesystem::path& dbFile);
// The file of dbFile's family with extension ext (".PX", ".MB", ".MJ"), any case; the name with
// dbFile's stem first when it exists; empty path when there is none.
std::filesystem::path findCompanion(const std::filesystem::path& dbFile, const std::string& ext);

// The journal's path for the family of familyFile (NAME.MJ beside NAME.DB, the table's case).
std::filesystem::path journalPathFor(const std::filesystem::path& familyFile);
// An existing journal beside the family, any case; empty when none.
std::filesystem::path findJournal(const std::filesystem::path& familyFile);

// The same text for every file of one family: its folder, made absolute, and its name's stem in
// lower case.
std::string familyKey(const std::filesystem::path& file);
// The same text for one file name in any case (a family's files are told apart by it).
std::string fileNameKey(const std::filesystem::path& file);

}  // namespace pdx
