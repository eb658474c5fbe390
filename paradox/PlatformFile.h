// The platform's own file calls behind File (one implementation file per platform).
#pragma once

#include <memory>

#include "paradox/File.h"

namespace pdx::platform {

std::unique_ptr<File> openPlatformFile(const std::filesystem::path& path, File::Mode mode);
// Puts the folder's entries on the disk (POSIX: fsync of the folder; Windows keeps them).
void syncPlatformFolder(const std::filesystem::path& folder);

}  // namespace pdx::platform
