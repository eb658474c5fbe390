// File: the platform's files, behind the test hooks.
#include "paradox/FileIo.h"

#include "paradox/FileHooks.h"
#include "paradox/PlatformFile.h"

namespace pdx {

std::unique_ptr<File> openPlainFile(const std::filesystem::path& path, File::Mode mode) {
    return hooks::hookFile(platform::openPlatformFile(path, mode));
}

void syncFolder(const std::filesystem::path& folder) {
    platform::syncPlatformFolder(folder);
}

}  // namespace pdx
