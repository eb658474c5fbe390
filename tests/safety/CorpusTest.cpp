// The fuzz corpus as regression inputs: each damaged or hostile table family opens, scans and
// checks with at most a clear EngineError, never a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fuzz/ReadTables.h"
#include "tests/support/TempDir.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

void readEvery(const fs::path& corpus) {
    ASSERT_TRUE(fs::is_directory(corpus)) << corpus;
    TempDir dir("corpus");
    for (const auto& e : fs::directory_iterator(corpus)) {
        SCOPED_TRACE(e.path().filename().string());
        std::ifstream in(e.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        pdx::fuzz::writeFamily(bytes.data(), bytes.size(), dir / "family");
        const std::string refused = pdx::fuzz::readFamily(dir / "family");
        if (!refused.empty()) {
            EXPECT_NE(refused.find("T."), std::string::npos) << refused;
        }
    }
}

TEST(FuzzCorpus, EveryInputReadsOrIsRefusedWithTheFileNamed) {
    readEvery(fs::path(MIGRACAO_SOURCE_DIR) / "tests/safety/corpus");
}

}  // namespace
}  // namespace mig::test
