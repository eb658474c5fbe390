// The fuzz corpus as regression inputs: each damaged or hostile table family opens, scans and
// checks with at most a clear EngineError, never a crash; the journals a killed program left
// roll back to whole tables.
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
        if (e.path().filename().string().rfind("journal-", 0) == 0) {
            // A whole family with the journal pdxtool append left when it was killed at a
            // write (MIGRACAO_KILL_AT_WRITE) into the family-* inputs: the open rolls it back.
            // A journal that reads as empty (made with an older layout) is no test of the
            // rollback: make the input again the same way.
            EXPECT_EQ(refused, "");
            const auto report = pdx::checkTable(dir / "family" / "T.DB");
            EXPECT_TRUE(report.ok()) << report.problems.front();
            EXPECT_FALSE(fs::exists(dir / "family" / "T.MJ"));
        } else if (!refused.empty()) {
            EXPECT_NE(refused.find("T."), std::string::npos) << refused;
        }
    }
}

TEST(FuzzCorpus, EveryInputReadsOrIsRefusedWithTheFileNamed) {
    readEvery(fs::path(MIGRACAO_SOURCE_DIR) / "tests/safety/corpus");
}

}  // namespace
}  // namespace mig::test
