// libFuzzer target: a damaged or hostile table family (.DB, .PX, .X02, .Y02, and a journal .MJ
// as a stopped program leaves it) must give a clear error, never a crash, a hang or a read or
// write out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/ReadTables.h"
#include "paradox/JournalFormat.h"

namespace {

std::filesystem::path folder() {
    static const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("migracao-fuzz-" + std::to_string(::getpid()));
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pdx::fuzz::writeFamily(data, size, folder());
    (void)pdx::fuzz::readFamily(folder());
    // The journal reader sees files left by crashes: the same bytes as a journal.
    try {
        (void)pdx::parseJournal(std::span<const std::uint8_t>(data, size));
    } catch (const pdx::EngineError&) {
    }
    return 0;
}
