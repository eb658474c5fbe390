// The folder check shared by every platform.
#include "paradox/Lock.h"

#include <cctype>
#include <system_error>

#include "base/Messages.h"
#include "paradox/Error.h"

namespace pdx {

namespace fs = std::filesystem;

void checkFolderFree(const fs::path& folder) {
    std::error_code ec;
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (name != "PDOXUSRS.LCK" && name != "PARADOX.LCK") continue;
        if (heldByAnotherProgram(it->path()))
            throw EngineError(base::format(
                msg::LegacySystemUsesFolder,
                {{"folder", dir.string()}, {"lock_file", it->path().filename().string()}}));
    }
}

}  // namespace pdx
