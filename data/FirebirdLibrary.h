// The Firebird client library, loaded at connect time from the VendorLib setting rather than
// linked, so that the program starts (and says why it cannot connect) on a machine without it.
#pragma once

#include <string>

namespace Firebird {
class IMaster;
}

namespace mig {

// The master interface of the client library named by vendorLib (a file name searched the
// platform's way, or a path). The library stays loaded until the process ends: it runs threads
// and exit handlers of its own. Throws DataError when it cannot be loaded or lacks the entry.
Firebird::IMaster* firebirdMaster(const std::string& vendorLib);

// True when a connection string names a database file opened in this process by the embedded
// engine: no "host:" or "host/port:" in front (a drive letter does not count), no \\host\ and
// no protocol:// prefix.
bool isLocalDatabasePath(const std::string& database);

// The platform's dynamic loader (one platform file each). openSharedLibrary returns null and
// fills error on failure.
void* openSharedLibrary(const std::string& name, std::string& error);
void* sharedLibrarySymbol(void* library, const char* symbol);

}  // namespace mig
