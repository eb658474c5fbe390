// The conversion run and the three code-table jobs, end to end: a real Firebird source, real
// Paradox tables, read back by pxlib and held against the engine's checker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/Formatting.h"
#include "jobs/JobList.h"
#include "jobs/MappingPlan.h"
#include "legacy/LegacyError.h"
#include "paradox/Table.h"
#include "paradox/hooks/FaultInjection.h"
#include "run/ConversionRun.h"
#include "tests/support/JobHarness.h"

namespace mig::test {
namespace {

using Strings = std::vector<std::string>;

std::string groupRows(int count) {
    std::string sql;
    for (int i = 1; i <= count; ++i)
        sql += "INSERT INTO GRUPOS VALUES (" + std::to_string(i) + ", 'Grupo " + std::to_string(i) +
               "');\n";
    return sql;
}

TEST(GroupsJob, PadsCodesAndCutsNamesToTheLegacySizes) {
    JobHarness h(
        "INSERT INTO GRUPOS VALUES (7, 'Bebidas');\n"
        "INSERT INTO GRUPOS VALUES (42, 'A\xE7\xFA"
        "car e Caf\xE9 com nome bem mais comprido que trinta');\n"
        "INSERT INTO GRUPOS VALUES (1234567, NULL);\n"
        "INSERT INTO GRUPOS VALUES (-5, 'Negativo');\n");
    const RunSummary summary = h.run(JobId::Grupos);
    EXPECT_EQ(summary.rowsRead, 4);
    EXPECT_EQ(summary.recordsWritten, 4);

    // Keyed on the code: the records stand in code order.
    EXPECT_EQ(h.column("Acadgprd.DB", "CODIGO"), (Strings{"0000-5", "000007", "000042", "123456"}));
    EXPECT_EQ(h.column("Acadgprd.DB", "DESCRICAO"), (Strings{"Negativo", "Bebidas",
                                                             "A\xE7\xFA"
                                                             "car e Caf\xE9 com nome bem mai",
                                                             "<null>"}));
    EXPECT_EQ(h.column("Acadgprd.DB", "Vendedor"),
              (Strings{"<null>", "<null>", "<null>", "<null>"}));
    EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
}

TEST(SalespeopleJob, CopiesUsersAsSalespeople) {
    JobHarness h(
        "INSERT INTO USUARIOS VALUES (15, 'Vendedora com um nome de trinta e cinco');\n"
        "INSERT INTO USUARIOS VALUES (2, NULL);\n");
    h.run(JobId::Vendedor);
    EXPECT_EQ(h.column("Acadvend.DB", "CODIGO"), (Strings{"000002", "000015"}));
    EXPECT_EQ(h.column("Acadvend.DB", "NOME"),
              (Strings{"<null>", "Vendedora com um nome de trint"}));
    EXPECT_EQ(h.column("Acadvend.DB", "COMISSAO"), (Strings{"<null>", "<null>"}));
}

TEST(PaymentKindsJob, ConvertsTheCodeToANumber) {
    JobHarness h(
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n"
        "INSERT INTO ESPECIE VALUES ('7', 'Nome de vinte e cinco ch', 1);\n");
    h.run(JobId::Tipo);
    EXPECT_EQ(h.column("AcadTPagto.DB", "Codigo"), (Strings{"1", "7"}));
    EXPECT_EQ(h.column("AcadTPagto.DB", "Tipo"), (Strings{"Dinheiro", "Nome de vinte e cinco ch"}));
    EXPECT_EQ(h.column("AcadTPagto.DB", "Baixa"), (Strings{"<null>", "<null>"}));
}

TEST(PaymentKindsJob, ACodeThatIsNotANumberEndsTheRunAndLeavesNothingPending) {
    JobHarness h(
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n"
        "INSERT INTO ESPECIE VALUES ('02', 'Cheque', 0);\n"
        "INSERT INTO ESPECIE VALUES ('AB', 'Vale', 0);\n");
    try {
        h.run(JobId::Tipo);
        FAIL() << "the run did not fail";
    } catch (const std::exception& e) {
        // The table, the field and the source row with its code, around the platform's text.
        EXPECT_STREQ(e.what(),
                     "Not a number in AcadTPagto: field Codigo: 'AB' is not a valid floating "
                     "point value (source row 3, payment kind AB)");
    }
    EXPECT_EQ(h.progress.maximum, 3);
    EXPECT_EQ(h.progress.progress, 2);
    EXPECT_EQ(h.column("AcadTPagto.DB", "Codigo"), (Strings{"1", "2"}));
    EXPECT_TRUE(h.problems("AcadTPagto.DB").empty());

    // The failed row was cancelled: the next run meets the first code again, not a
    // half-written record.
    try {
        h.run(JobId::Tipo);
        FAIL() << "the second run did not fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Key violation in AcadTPagto: Codigo 1 is already there (source row 1, "
                     "payment kind 01)");
    }
    EXPECT_EQ(h.column("AcadTPagto.DB", "Codigo"), (Strings{"1", "2"}));
}

// A row that fails after some of its fields were written is cancelled by the run itself: the
// next record inserted into the same open table does not post it first.
TEST(ConversionRun, ARowThatFailsAfterWritingAFieldIsCancelled) {
    JobHarness h(
        "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n"
        "INSERT INTO ESPECIE VALUES ('AB', 'Vale', 0);\n");
    // The payment kinds' fields the other way round: the name is written, then the code fails.
    constexpr MappingStep kNameFirst[] = {
        {"Tipo", Rule::Text, "DESCRICAO"},
        {"Codigo", Rule::TextToFloat, "NUMERO"},
    };
    const Job& job = kTipoJob;
    const TableDecl& decl = *job.tables[0].table;
    const Regional regional = testRegional();
    SqlConnection connection(h.settings().connection, regional);
    SqlQuery manutencao(connection, "MANUTENCAO");
    SqlQuery tipo(connection, job.source->component);
    applyQueryDecl(tipo, *job.source);
    Aliases aliases;
    aliases.set(decl.alias, h.legacyFolder());
    LegacyTable table(aliases, decl.component, decl.alias, decl.fileName);
    applyTableDecl(table, decl);
    PlannedMapping mapping(table, kNameFirst, regional);

    ConversionRun run(manutencao, h.progress, h.pump);
    EXPECT_THROW(run.copyRows(job.countSql, tipo, table, mapping), LegacyError);
    EXPECT_EQ(table.state(), LegacyTable::State::Browse);

    table.insert();
    table.fieldByName("Codigo").setAsFloat(9);
    table.fieldByName("Tipo").setAsString("Pix");
    table.post();
    table.close();
    EXPECT_EQ(h.column("AcadTPagto.DB", "Codigo"), (Strings{"1", "9"}));
    EXPECT_EQ(h.column("AcadTPagto.DB", "Tipo"), (Strings{"Dinheiro", "Pix"}));
}

// A run built without commit points commits where a settings file that says nothing puts them:
// one number for both, not a second default that drifts from the first.
TEST(ConversionRun, CommitsByDefaultWhereTheSettingsDo) {
    const SafetySettings settings;
    EXPECT_EQ(CommitPoints{}.rows, settings.commitRows);
    EXPECT_EQ(CommitPoints{}.millis, settings.commitMillis);
}

TEST(ConversionRun, EmptySourceGivesAnEmptyGaugeAndNoRecords) {
    JobHarness h("");
    const RunSummary summary = h.run(JobId::Grupos);
    EXPECT_EQ(summary.rowsRead, 0);
    EXPECT_EQ(h.progress.maximum, 0);
    EXPECT_EQ(h.progress.percent(), 0);
    EXPECT_TRUE(h.read("Acadgprd.DB").records.empty());
    EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
}

TEST(ConversionRun, TenRowsFillTheGaugeAndLetEventsThrough) {
    JobHarness h(groupRows(10));
    h.run(JobId::Grupos);
    EXPECT_EQ(h.progress.maximum, 10);
    EXPECT_EQ(h.progress.percent(), 100);
    EXPECT_GE(h.pump.calls, 2) << "after the first and the last row";
    EXPECT_LE(h.pump.calls, 10);
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 10u);
}

TEST(ConversionRun, RunningAgainIntoAKeyedTableFailsOnTheFirstKeyEveryTime) {
    JobHarness h(groupRows(10));
    h.run(JobId::Grupos);
    for (int attempt = 0; attempt < 2; ++attempt) {
        h.progress.shownPercents.clear();
        try {
            h.run(JobId::Grupos);
            FAIL() << "the run did not fail";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(),
                         "Key violation in Acadgprd: CODIGO 000001 is already there (source row "
                         "1, group 1)");
        }
        // The gauge starts again from 0 and shows the failing run as it stands.
        ASSERT_FALSE(h.progress.shownPercents.empty());
        EXPECT_EQ(h.progress.shownPercents.front(), 0);
        EXPECT_EQ(h.progress.progress, 0);
    }
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 10u);
    EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
}

TEST(ConversionRun, RunningAgainIntoAnUnkeyedTableCopiesEveryRowAgain) {
    LegacyTableOptions unkeyed;
    unkeyed.keyed = false;
    JobHarness h(groupRows(10), unkeyed);
    h.run(JobId::Grupos);
    h.run(JobId::Grupos);
    EXPECT_EQ(h.progress.percent(), 100);
    EXPECT_EQ(h.read("Acadgprd.DB").records.size(), 20u);
    EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
}

TEST(ConversionRun, AConnectionThatFailsWritesNothingAndLeavesTheGaugeAlone) {
    JobHarness h(groupRows(3));
    Settings broken = h.settings();
    broken.connection.database = (h.legacyFolder() / "missing.fdb").string();
    Session session(broken);
    RecordingProgress progress;
    CountingPump pump;
    try {
        session.runJob(JobId::Grupos, progress, pump);
        FAIL() << "the run did not fail";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("missing.fdb"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(progress.shownPercents.empty());
    EXPECT_TRUE(h.read("Acadgprd.DB").records.empty());
}

// A commit that fails undoes every row since the commit before it. Whichever write fails (at
// the commit every 10 rows, or at the one after a failing row), the error says which rows were
// not kept, and the table holds exactly the rows it says. Row 17 fails: 1234567 is cut to the
// key 123456 of row 5.
TEST(ConversionRun, ACommitThatFailsSaysAfterWhichSourceRowNothingWasKept) {
    std::string rows;
    for (int i = 1; i <= 25; ++i)
        rows += "INSERT INTO GRUPOS VALUES (" +
                std::to_string(i == 5    ? 123456
                               : i == 17 ? 1234567
                                         : i) +
                ", 'Grupo');\n";
    JobHarness h(rows);
    const std::string keyViolation =
        "Key violation in Acadgprd: CODIGO 123456 is already there (source row 17, group "
        "1234567)";
    const std::string noneKept =
        "No record written to Acadgprd in this run was kept, because a commit failed: ";
    const std::string tenKept =
        "The records written to Acadgprd after source row 10 were not kept, because a commit "
        "failed: ";
    bool failedAtACommitOfTheRows = false, failedAtTheCommitAfterTheRow = false;
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 1000) << "the run never got past its writes";
        SCOPED_TRACE("write " + std::to_string(n) + " fails");
        TempDir dir("commit-fails");
        for (const auto& e : std::filesystem::directory_iterator(h.legacyFolder()))
            if (e.is_regular_file())
                std::filesystem::copy_file(e.path(), dir / e.path().filename());
        Settings settings = h.settings();
        settings.aliasAutomacao = settings.aliasAutomac = dir.path();
        settings.safety.backup = false;
        settings.safety.commitRows = 10;
        settings.safety.commitMillis = 600000;
        std::string message;
        {
            Session session(settings);
            RecordingProgress progress;
            CountingPump pump;
            pdx::FaultInjection::failWriteAfter(n);
            try {
                session.runJob(JobId::Grupos, progress, pump);
            } catch (const std::exception& e) {
                message = e.what();
            }
            pdx::FaultInjection::reset();
        }
        std::size_t kept = 0;
        {
            auto table = pdx::Table::open(dir / "Acadgprd.DB");  // rolls a failed commit back
            kept = table->recordCount();
        }
        EXPECT_TRUE(pdx::checkTable(dir / "Acadgprd.DB").ok());
        if (message == keyViolation) {
            EXPECT_EQ(kept, 16u) << "the rows before the failing one are kept";
            break;
        }
        if (kept == 0) {
            EXPECT_EQ(message.rfind(noneKept, 0), 0u) << message;
            failedAtACommitOfTheRows = true;
        } else {
            ASSERT_EQ(kept, 10u) << message;
            // The row's own error, then the rows its commit lost.
            EXPECT_EQ(message.rfind(keyViolation + ". " + tenKept, 0), 0u) << message;
            failedAtTheCommitAfterTheRow = true;
        }
    }
    EXPECT_TRUE(failedAtACommitOfTheRows);
    EXPECT_TRUE(failedAtTheCommitAfterTheRow);
}

}  // namespace
}  // namespace mig::test
