// The platform's own file calls behind File (one implementation file per platform).
#pragma once

#include <memory>

#include "paradox/FileIo.h"

namespace pdx::platform {

std::unique_ptr<File> openPlatformFile(const std::filesystem::path& path, File::Mode mode);

}  // namespace pdx::platform
