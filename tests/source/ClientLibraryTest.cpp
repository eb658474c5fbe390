// Client libraries that cannot serve: each is named with the file found, why it cannot serve and
// what to install, instead of the loader's bare words ("not a valid Win32 application").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/PathText.h"
#include "settings/DataError.h"
#include "settings/Settings.h"
#include "source/FirebirdLibrary.h"
#include "tests/support/Environment.h"
#include "tests/support/TempDir.h"

namespace mig {
namespace {

namespace fs = std::filesystem;

std::string messageOf(const std::string& vendorLib) {
    try {
        firebirdMaster(vendorLib);
    } catch (const DataError& e) {
        return e.what();
    }
    return "(loaded)";
}

void putLittleEndian(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value,
                     int count) {
    for (int i = 0; i < count; ++i)
        bytes[at + static_cast<std::size_t>(i)] = (value >> (8 * i)) & 0xFF;
}

// A library built for 32-bit x86, as the loader of this platform sees it: on Windows a DLL with
// one section of code (a 32-bit fbclient.dll of a 32-bit Firebird installation); elsewhere an
// ELF header of class 32.
std::vector<unsigned char> library32() {
#ifdef _WIN32
    std::vector<unsigned char> dll(0x400, 0);
    dll[0] = 'M';
    dll[1] = 'Z';
    putLittleEndian(dll, 0x3C, 0x40, 4);  // where the PE header is
    const std::size_t pe = 0x40, optional = pe + 24, section = optional + 0xE0;
    dll[pe] = 'P';
    dll[pe + 1] = 'E';
    putLittleEndian(dll, pe + 4, 0x014C, 2);             // machine: x86
    putLittleEndian(dll, pe + 6, 1, 2);                  // one section
    putLittleEndian(dll, pe + 20, 0xE0, 2);              // size of the 32-bit optional header
    putLittleEndian(dll, pe + 22, 0x2102, 2);            // an executable 32-bit DLL
    putLittleEndian(dll, optional, 0x010B, 2);           // PE32
    putLittleEndian(dll, optional + 4, 0x200, 4);        // size of code
    putLittleEndian(dll, optional + 16, 0x1000, 4);      // entry point
    putLittleEndian(dll, optional + 20, 0x1000, 4);      // base of code
    putLittleEndian(dll, optional + 28, 0x10000000, 4);  // image base
    putLittleEndian(dll, optional + 32, 0x1000, 4);      // section alignment
    putLittleEndian(dll, optional + 36, 0x200, 4);       // file alignment
    putLittleEndian(dll, optional + 40, 4, 2);           // operating system 4.0
    putLittleEndian(dll, optional + 48, 4, 2);           // subsystem 4.0
    putLittleEndian(dll, optional + 56, 0x2000, 4);      // size of the image
    putLittleEndian(dll, optional + 60, 0x200, 4);       // size of the headers
    putLittleEndian(dll, optional + 68, 2, 2);           // subsystem: GUI
    putLittleEndian(dll, optional + 92, 16, 4);          // data directories
    const char name[] = ".text";
    for (std::size_t i = 0; i < 5; ++i) dll[section + i] = static_cast<unsigned char>(name[i]);
    putLittleEndian(dll, section + 8, 0x200, 4);        // virtual size
    putLittleEndian(dll, section + 12, 0x1000, 4);      // virtual address
    putLittleEndian(dll, section + 16, 0x200, 4);       // size in the file
    putLittleEndian(dll, section + 20, 0x200, 4);       // where in the file
    putLittleEndian(dll, section + 36, 0x60000020, 4);  // code, readable, executable
    const unsigned char code[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00};  // return TRUE
    std::copy(std::begin(code), std::end(code), dll.begin() + 0x200);
    return dll;
#else
    std::vector<unsigned char> elf(0x200, 0);
    const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1, 1};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    putLittleEndian(elf, 16, 3, 2);  // a shared object
    putLittleEndian(elf, 18, 3, 2);  // for x86
    putLittleEndian(elf, 20, 1, 4);
    return elf;
#endif
}

void writeBytes(const fs::path& file, const std::vector<unsigned char>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

::testing::AssertionResult mentions(const std::string& message,
                                    const std::vector<std::string>& parts) {
    for (const std::string& part : parts)
        if (message.find(part) == std::string::npos)
            return ::testing::AssertionFailure()
                   << "\"" << message << "\" lacks \"" << part << "\"";
    return ::testing::AssertionSuccess();
}

const std::string kInstall = "Install the 64-bit client of Firebird 3 or later (" +
                             std::string(kDefaultVendorLib) + ") and name it in VendorLib.";

TEST(ClientLibrary, ALibraryOfTheOtherWordSizeIsNamedWithWhatToInstall) {
    ASSERT_EQ(sizeof(void*), 8u) << "the cases are written for a 64-bit program";
    test::TempDir tmp("client-32");
    // In a folder outside the code page: the message names it as it is.
    const fs::path folder = tmp / base::pathFromUtf8("Firebird S\xC3\xA3o Paulo");
    const fs::path file = folder / kDefaultVendorLib;
    writeBytes(file, library32());
    EXPECT_EQ(libraryWordSize(file), 32);
    EXPECT_TRUE(mentions(messageOf(base::utf8OfPath(file)),
                         {"\"" + base::utf8OfPath(file) + "\" (setting VendorLib)",
                          "is a 32-bit library, and this program is 64-bit", kInstall}));
#ifdef _WIN32
    // Found by its bare name on PATH, as an installation of 32-bit Firebird puts it there.
    test::EnvGuard env;
    const std::optional<std::string> path = test::environmentValue("PATH");
    env.set("PATH", base::utf8OfPath(folder) + (path ? ";" + *path : std::string()));
    EXPECT_TRUE(mentions(messageOf(kDefaultVendorLib),
                         {"\"" + base::utf8OfPath(file) + "\" (setting VendorLib)",
                          "is a 32-bit library", kInstall}));
#endif
}

TEST(ClientLibrary, AClientOlderThanFirebird3OrNoClientAtAllIsNamedAsSuch) {
    const std::string old = MIGRACAO_OLD_CLIENT;
    EXPECT_TRUE(mentions(messageOf(old), {"(setting VendorLib) is a Firebird client older than "
                                          "version 3: it has no fb_get_master_interface",
                                          "gds32", kInstall}));
#ifdef _WIN32
    const char* notAClient = "kernel32.dll";
#else
    const char* notAClient = "libc.so.6";
#endif
    EXPECT_TRUE(mentions(messageOf(notAClient),
                         {"(setting VendorLib) is not a Firebird 3 client library", kInstall}));
}

// A client library found where it was named, that cannot be loaded because a library it needs
// (its runtime) is not there: the message names the file found and what is missing, not only the
// loader's "module could not be found".
TEST(ClientLibrary, AClientWhoseOwnRuntimeIsMissingIsNamedAsFound) {
    const std::string client = MIGRACAO_CLIENT_NEEDING_RUNTIME;
    ASSERT_TRUE(fs::is_regular_file(base::pathFromUtf8(client))) << client;
    const std::string message = messageOf(client);
    EXPECT_TRUE(mentions(message, {"Cannot load the Firebird client library \"" + client +
                                   "\" (setting VendorLib)"}));
#ifdef _WIN32
    EXPECT_TRUE(mentions(message, {": " + client +
                                   " was found, but a library it needs is missing "
                                   "(error 126)"}));
#else
    // The loader names the library it lacks.
    EXPECT_TRUE(mentions(message, {"libclientruntime.so"}));
#endif
}

TEST(ClientLibrary, WordSizeOfLibraries) {
    test::TempDir tmp("client-word-size");
    EXPECT_EQ(libraryWordSize(base::pathFromUtf8(MIGRACAO_OLD_CLIENT)), 64);
    const fs::path text = tmp / "notes.txt";
    writeBytes(text, std::vector<unsigned char>(100, 'x'));
    EXPECT_EQ(libraryWordSize(text), 0);
    EXPECT_EQ(libraryWordSize(tmp / "missing.dll"), 0);
    std::vector<unsigned char> cut = library32();
    cut.resize(0x30);  // a header cut short
    const fs::path short32 = tmp / "cut.dll";
    writeBytes(short32, cut);
    EXPECT_EQ(libraryWordSize(short32), 0);
}

}  // namespace
}  // namespace mig
