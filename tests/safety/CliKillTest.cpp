// migracao-cli killed at points of a real job: the next open finds the legacy table whole, with
// the rows of the commits that returned (a first part of the source's rows) and nothing else.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/safety/SafetyTables.h"
#include "tests/support/JobHarness.h"
#include "tests/support/Process.h"
#include "tests/support/Pxlib.h"
#include "tests/support/TableFiles.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;

TEST(KilledCli, AGruposJobKilledAtSpreadWritesLeavesItsTableWhole) {
    std::string rows;
    for (int i = 1; i <= 60; ++i)
        rows += "INSERT INTO GRUPOS VALUES (" + std::to_string(i) + ", 'Grupo " +
                std::to_string(i) + "');\n";
    JobHarness h(rows);
    const Settings s = h.settings();
    const fs::path cli = buildProgram("cli/migracao-cli-with-hooks");
    int kills = 0;
    constexpr std::size_t kCommitRows = 10;
    for (long n = 0;; n += 3) {
        TempDir dir("cli-kill");
        for (const auto& e : fs::directory_iterator(h.legacyFolder()))
            if (e.is_regular_file()) fs::copy_file(e.path(), dir / e.path().filename());
        const auto before = folderBytes(dir.path());
        {
            std::ofstream(dir / "migracao.ini")
                << "[SQLConnection1]\nDatabase=" << s.connection.database
                << "\nUser_Name=SYSDBA\nRoleName=\n\n[Aliases]\nAUTOMACAO=" << dir.path().string()
                << "\nAUTOMAC=" << dir.path().string() << "\n\n[Safety]\nCommitRows=" << kCommitRows
                << "\nCommitMillis=60000\n";
        }
        setEnv("MIGRACAO_KILL_AT_WRITE", std::to_string(n));
        const ProcessResult r =
            runProgram(cli, {"--config", (dir / "migracao.ini").string(), "grupos"});
        setEnv("MIGRACAO_KILL_AT_WRITE", "");
        if (r.exitCode == 0) break;
        ASSERT_TRUE(r.exitCode == -1 || r.exitCode == 137) << r.err;
        ++kills;
        SCOPED_TRACE("killed at write " + std::to_string(n));
        const fs::path db = dir / "Acadgprd.DB";
        std::size_t count = 0;
        {
            auto table = pdx::Table::open(db);  // rolls back
            count = table->recordCount();
        }
        ASSERT_TRUE(pdx::checkTable(db).ok());
        ASSERT_EQ(readWithPxlib(db).records.size(), count);
        ASSERT_LE(count, 60u);
        ASSERT_EQ(count % kCommitRows, 0u) << count << " rows: part of a commit";
        // Every other legacy table is as it was.
        for (const auto& [name, bytes] : before)
            if (name.rfind("Acadgprd", 0) != 0 && name != "migracao.ini") {
                EXPECT_EQ(readFileBytes(dir / name), bytes) << name;
            }
    }
    std::cout << "  " << kills << " kill points in migracao-cli\n";
    EXPECT_GT(kills, 5);
}

}  // namespace
}  // namespace mig::test
