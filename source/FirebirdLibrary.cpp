#include "source/FirebirdLibrary.h"

#include <firebird/Interface.h>

#include <cstdlib>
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

std::string explainEmbeddedFailure(const std::string& message) {
#ifdef _WIN32
    return message;
#else
    const char* fromEnvironment = std::getenv("FIREBIRD_LOCK");  // NOLINT: read once per failure
    std::string folder =
        fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : "/tmp/firebird";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (message.find("Permission denied") == std::string::npos ||
        message.find(folder) == std::string::npos)
        return message;
    return message + "\nThe embedded Firebird engine cannot use its lock folder " + folder +
           ", which belongs to another user: it is made by the first program that opens a "
           "database through the engine on this machine, usually a Firebird server or a run as "
           "root. Add this user to the group firebird (usermod -a -G firebird USER, then log in "
           "again) and let the group use the folder (chgrp -R firebird " +
           folder + "; chmod -R g+rwX " + folder +
           "). Setting FIREBIRD_LOCK to a folder of this user's own also works, but only when no "
           "other program (a server, another user) opens the same database at the same time: "
           "engines that share a database through different lock folders can damage it.";
#endif
}

}  // namespace mig
