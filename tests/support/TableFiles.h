// Copies of Paradox table families for tests that write: NAME.DB with its .PX, .MB, .Xnn,
// .Ynn, .XGn, .YGn, .VAL (every file NAME.*, whatever the case).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace mig::test {

// Copies every file of the folder whose name before the first dot equals the table's, without
// regard to case, into destDir (created when missing), keeping the names. Returns the path of the
// copied .DB file.
std::filesystem::path copyTableFamily(const std::filesystem::path& dbFile,
                                      const std::filesystem::path& destDir);

// The files of a family, sorted by name.
std::vector<std::filesystem::path> tableFamily(const std::filesystem::path& dbFile);

// The whole content of a file (throws std::runtime_error when it cannot be read).
std::string readFileBytes(const std::filesystem::path& file);

}  // namespace mig::test
