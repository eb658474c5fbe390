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

// True for the files of a family made of blocks behind a header (.DB, .PX, .Xnn, .Ynn, .XGn,
// .YGn; any case).
bool isBlockFile(const std::filesystem::path& file);

// What a file made of blocks takes by its header: header size + file blocks x block size.
std::size_t wholeBlocksSize(const std::string& fileBytes);

// The files of the family made of blocks (.DB, .PX, .Xnn, .Ynn, .XGn, .YGn) whose length is not
// their header + fileBlocks x block size, or whose last block holds other bytes than zeros past
// its records or entries (as a table that was only added to has it): one line each, saying how.
// Read from the bytes alone.
std::vector<std::string> wholeBlockFaults(const std::filesystem::path& dbFile);

// Moves a table file's blocks (.DB, .PX, .Xnn, .Ynn) to blocks of blockKiB and a header of
// headerSize bytes (neither smaller than the file's), each block's bytes past those in use
// zeros, and ends the file at the 1 KiB that holds its last byte in use, as the legacy engine
// leaves a few files. Returns whether the file then ends short of its last block.
bool reblockTableFile(const std::filesystem::path& file, int blockKiB, int headerSize);

// The whole content of a file (throws std::runtime_error when it cannot be read).
std::string readFileBytes(const std::filesystem::path& file);

}  // namespace mig::test
