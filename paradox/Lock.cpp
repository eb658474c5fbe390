// The folder check shared by every platform.
#include "paradox/Lock.h"

#include <system_error>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "paradox/Error.h"

namespace pdx {

namespace fs = std::filesystem;

void checkFolderFree(const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = base::asciiUppered(it->path().filename().string());
        if (name != "PDOXUSRS.LCK" && name != "PARADOX.LCK") continue;
        if (heldByAnotherProgram(it->path()))
            throw EngineError(base::format(
                msg::LegacySystemUsesFolder,
                {{"folder", dir.string()}, {"lock_file", it->path().filename().string()}}));
    }
}

}  // namespace pdx
