// The folder check shared by every platform.
#include "paradox/Lock.h"

#include <cctype>
#include <system_error>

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
            throw EngineError(dir.string() + ": the legacy system is using this folder (" +
                              it->path().filename().string() +
                              " is held by another program); close the legacy system on every "
                              "computer that uses this folder and run again");
    }
}

}  // namespace pdx
