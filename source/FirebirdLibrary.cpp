#include "source/FirebirdLibrary.h"

#include <firebird/Interface.h>

#include <map>
#include <mutex>

#include "settings/DataError.h"

namespace mig {

Firebird::IMaster* firebirdMaster(const std::string& vendorLib) {
    static std::mutex mutex;
    static std::map<std::string, Firebird::IMaster*> loaded;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = loaded.find(vendorLib); it != loaded.end()) return it->second;

    std::string error;
    void* library = openSharedLibrary(vendorLib, error);
    if (!library)
        throw DataError("Cannot load the Firebird client library \"" + vendorLib +
                        "\" (setting VendorLib): " + error);
    using MasterFn = Firebird::IMaster* (*)();
    auto fn = reinterpret_cast<MasterFn>(sharedLibrarySymbol(library, "fb_get_master_interface"));
    if (!fn)
        throw DataError("The library \"" + vendorLib +
                        "\" (setting VendorLib) is not a Firebird 3 client library: it has no "
                        "fb_get_master_interface");
    Firebird::IMaster* master = fn();
    if (!master) throw DataError("The Firebird client library \"" + vendorLib + "\" did not start");
    loaded.emplace(vendorLib, master);
    return master;
}

bool isLocalDatabasePath(const std::string& database) {
    if (database.rfind("\\\\", 0) == 0) return false;  // \\host\path (named pipes)
    const std::size_t colon = database.find(':');
    if (colon == std::string::npos) return true;
    // C:\DADOS.FDB: a drive letter, not a host.
    if (colon == 1) {
        const char c = database[0];
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return false;
}

}  // namespace mig
