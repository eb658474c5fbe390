// The programs people run: no hook in front of the files.
#include "paradox/FileHooks.h"

namespace pdx::hooks {

std::unique_ptr<File> hookFile(std::unique_ptr<File> platformFile) {
    return platformFile;
}

}  // namespace pdx::hooks
