#include "source/FirebirdLibrary.h"

#include <firebird/Interface.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "base/Messages.h"
#include "base/PathText.h"
#include "settings/DataError.h"
#include "settings/Settings.h"

namespace mig {

namespace {

constexpr int kProgramWordSize = static_cast<int>(sizeof(void*) * 8);

// The library as the operator can find it: where it was found, else the setting's value.
std::string libraryShown(const std::string& vendorLib, const std::filesystem::path& found) {
    return found.empty() ? vendorLib : base::utf8OfPath(found);
}

std::string whatToInstall() {
    return base::format(msg::InstallFirebirdClient,
                        {{"bits", kProgramWordSize}, {"library", kDefaultVendorLib}});
}

// A library of the other word size (a 32-bit fbclient.dll for this 64-bit program) cannot be
// loaded at all; the loader's own words for it ("not a valid Win32 application") name neither
// the file nor the cure.
void refuseOtherWordSize(const std::string& vendorLib, const std::filesystem::path& found) {
    if (found.empty()) return;
    const int bits = libraryWordSize(found);
    if (bits == 0 || bits == kProgramWordSize) return;
    throw DataError(
        base::format(msg::ClientLibraryOtherWordSize, {{"library", libraryShown(vendorLib, found)},
                                                       {"bits", bits},
                                                       {"program_bits", kProgramWordSize},
                                                       {"what_to_do", whatToInstall()}}));
}

std::uint32_t littleEndian(const unsigned char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

int libraryWordSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char head[64] = {};
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return 0;
    if (head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return head[4] == 1 ? 32 : head[4] == 2 ? 64 : 0;  // EI_CLASS
    if (head[0] != 'M' || head[1] != 'Z') return 0;
    // The PE header: its signature, then the machine the code is for.
    unsigned char pe[6] = {};
    in.seekg(littleEndian(head + 0x3C, 4));
    if (!in.read(reinterpret_cast<char*>(pe), sizeof pe)) return 0;
    if (pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) return 0;
    switch (littleEndian(pe + 4, 2)) {
        case 0x014C:  // x86
        case 0x01C4:  // ARM Thumb-2
            return 32;
        case 0x8664:  // x64
        case 0xAA64:  // ARM64
            return 64;
        default:
            return 0;
    }
}

Firebird::IMaster* firebirdMaster(const std::string& vendorLib) {
    static std::mutex mutex;
    static std::map<std::string, Firebird::IMaster*> loaded;
    const std::lock_guard<std::mutex> lock(mutex);
    if (auto it = loaded.find(vendorLib); it != loaded.end()) return it->second;

    std::string error;
    void* library = openSharedLibrary(vendorLib, error);
    if (!library) {
        refuseOtherWordSize(vendorLib, sharedLibraryFile(vendorLib));
        throw DataError(base::format(msg::ClientLibraryCannotLoad,
                                     {{"library", vendorLib}, {"reason", error}}));
    }
    using MasterFn = Firebird::IMaster* (*)();
    auto fn = reinterpret_cast<MasterFn>(sharedLibrarySymbol(library, "fb_get_master_interface"));
    if (!fn) {
        const std::filesystem::path found = loadedLibraryFile(library);
        refuseOtherWordSize(vendorLib, found);
        // The clients before Firebird 3 (a gds32.dll or fbclient.dll of an old installation)
        // have the classic calls only.
        if (sharedLibrarySymbol(library, "isc_attach_database") != nullptr)
            throw DataError(base::format(
                msg::ClientLibraryBeforeFirebird3,
                {{"library", libraryShown(vendorLib, found)}, {"what_to_do", whatToInstall()}}));
        throw DataError(base::format(
            msg::ClientLibraryNotFirebird3,
            {{"library", libraryShown(vendorLib, found)}, {"what_to_do", whatToInstall()}}));
    }
    Firebird::IMaster* master = fn();
    if (!master)
        throw DataError(base::format(msg::ClientLibraryDidNotStart, {{"library", vendorLib}}));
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
    return base::format(msg::EmbeddedLockFolderOfAnotherUser,
                        {{"error", message}, {"folder", folder}});
#endif
}

}  // namespace mig
