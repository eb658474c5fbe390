// The Firebird client library, loaded at connect time from the VendorLib setting rather than
// linked, so that the program starts (and says why it cannot connect) on a machine without it.
#pragma once

#include <filesystem>
#include <string>

namespace Firebird {
class IMaster;
}

namespace mig {

// The master interface of the client library named by vendorLib (a file name searched the
// platform's way, or a path). The library stays loaded until the process ends: it runs threads
// and exit handlers of its own. Throws DataError when it cannot be loaded or cannot serve,
// naming the library found, why it cannot serve (missing, of the other word size, a client
// older than Firebird 3, not a Firebird client) and what to install.
Firebird::IMaster* firebirdMaster(const std::string& vendorLib);

// 32 or 64 for a Windows (PE) or ELF library of that word size, 0 for any other file or one
// that cannot be read.
int libraryWordSize(const std::filesystem::path& file);

// True when a connection string names a database file opened in this process by the embedded
// engine: no "host:" or "host/port:" in front (a drive letter does not count), no \\host\ and
// no protocol:// prefix.
bool isLocalDatabasePath(const std::string& database);

// The embedded engine's message when it cannot use its lock folder ("operating system directive
// access failed -Permission denied -/tmp/firebird/") with the cause and the cure added: the
// folder (FIREBIRD_LOCK, else /tmp/firebird) belongs to another user, usually a Firebird server
// or a run as root. Any other message comes back as it was.
std::string explainEmbeddedFailure(const std::string& message);

// The configuration an attachment through the embedded engine carries (isc_dpb_config):
// - Providers: the engine in this process; without it the dispatcher would fall back silently to
//   a loopback connection to a server that has the file open.
// - DefaultDbCachePages: 256 pages (2 MiB at 8 KiB pages) in place of the engine's 2,048. A job
//   reads its tables front to back once, and the index pages of its joins stay among the most
//   recently used, so a larger cache saves no reads; it only fills up as the rows go by, and the
//   process would need 16 MiB more for a large table than for a small one.
//   (isc_dpb_num_buffers does not bound it: the embedded engine ignores it.)
inline constexpr const char* kEmbeddedAttachConfig = "Providers=Engine12\nDefaultDbCachePages=256";

// While it lives, the calling thread takes text as UTF-8 where the client library asks the
// platform for the system's character set. The client turns a database's name between UTF-8 and
// that set; a program in the C locale (migracao-cli and the tests never set one) has ASCII
// there, and a folder such as São Paulo failed with "Cannot transliterate character between
// character sets". File names on POSIX systems are UTF-8 bytes. Nothing to do on Windows, where
// the client asks the system's code page and the names go through its wide calls.
class Utf8ClientTexts {
  public:
    Utf8ClientTexts();
    ~Utf8ClientTexts();
    Utf8ClientTexts(const Utf8ClientTexts&) = delete;
    Utf8ClientTexts& operator=(const Utf8ClientTexts&) = delete;

  private:
    void* previous_ = nullptr;
};

// The platform's dynamic loader (one platform file each). openSharedLibrary returns null and
// fills error on failure.
void* openSharedLibrary(const std::string& name, std::string& error);
void* sharedLibrarySymbol(void* library, const char* symbol);
// The file the loader takes for name: name itself when it is a path, else the first file of that
// name on the loader's search path where the platform's search can be followed (Windows);
// empty when not known.
std::filesystem::path sharedLibraryFile(const std::string& name);
// The file a loaded library came from; empty when not known.
std::filesystem::path loadedLibraryFile(void* library);

}  // namespace mig
