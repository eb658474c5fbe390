// The one door of every file the engine opens, so that the platform calls stay in one file per
// platform (PlatformFile_posix.cpp, PlatformFile_win32.cpp) and test builds can put their fault
// hooks in front of every file (FileHooks.h). The files of a table family are opened through
// their journal instead (openTableFile in Journal.h), which opens them here.
#pragma once

#include <filesystem>
#include <memory>

#include "paradox/File.h"

namespace pdx {

// Opens a file through the platform (and through the test hooks in test builds), with no
// journal and no lock. Throws EngineError naming the file and the reason. CreateNew fails when
// the file exists.
std::unique_ptr<File> openPlainFile(const std::filesystem::path& path, File::Mode mode);

// Asks the system to put the folder's entries (a file just made in it) on the disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace pdx
