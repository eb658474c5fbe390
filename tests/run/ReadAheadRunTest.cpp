// Runs whose source is read ahead on a thread of its own: the same tables as a run that fetches
// each row itself, a failing fetch or post that stops the run at its row with the rows before it
// kept, and a reader that ends with its run however the run ends, leaving the connection to the
// next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "jobs/JobList.h"
#include "legacy/LegacyTable.h"
#include "run/RunObserver.h"
#include "tests/support/JobHarness.h"

namespace mig::test {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Rows 1..count of a table of a code and a name.
std::string rowsOf(const char* table, int count) {
    return "SET TERM ^ ;\n"
           "EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN\n"
           "  WHILE (I <= " +
           std::to_string(count) + ") DO BEGIN INSERT INTO " + table +
           " VALUES (:I, 'Nome ' || :I); I = I + 1; END\n"
           "END^\n"
           "SET TERM ; ^\n";
}

std::string codes(int from, int to) {
    std::string all;
    for (int i = from; i <= to; ++i) {
        std::string code = std::to_string(i);
        all += std::string(6 - code.size(), '0') + code + " ";
    }
    return all;
}

std::string joined(const Strings& values) {
    std::string all;
    for (const std::string& v : values) all += v + " ";
    return all;
}

// The harness's settings with the read-ahead on or off.
Session sessionOf(const JobHarness& h, bool readAhead) {
    Settings s = h.settings();
    s.performance.readAhead = readAhead;
    return Session(s);
}

std::string errorOf(Session& session, JobId job, Progress& progress, MessagePump& pump) {
    try {
        session.runJob(job, progress, pump);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// A groups source whose row failAt cannot be fetched: its description divides by zero.
std::string groupsFailingAt(int rows, int failAt) {
    return "DROP TABLE GRUPOS;\n"
           "CREATE TABLE GRUPO_ROWS (CODIGO INTEGER NOT NULL PRIMARY KEY, DESCRICAO "
           "VARCHAR(75));\n"
           "CREATE VIEW GRUPOS (CODIGO, DESCRICAO) AS SELECT CODIGO, IIF(1 / (CODIGO - " +
           std::to_string(failAt) + ") IS NULL, NULL, DESCRICAO) FROM GRUPO_ROWS;\n" +
           rowsOf("GRUPO_ROWS", rows);
}

TEST(ReadAheadRun, AFailingFetchStopsTheRunAtItsRowWithTheRowsBeforeItKept) {
    for (const int failAt : {5, 300}) {  // in the reader's first ring, and past it
        std::map<bool, std::string> errors;
        for (const bool readAhead : {false, true}) {
            SCOPED_TRACE("row " + std::to_string(failAt) + (readAhead ? ", read ahead" : ""));
            JobHarness h(groupsFailingAt(400, failAt));
            Session session = sessionOf(h, readAhead);
            errors[readAhead] = errorOf(session, JobId::Grupos, h.progress, h.pump);
            EXPECT_EQ(joined(h.column("Acadgprd.DB", "CODIGO")), codes(1, failAt - 1));
            EXPECT_EQ(h.progress.progress, failAt - 1);
            EXPECT_TRUE(h.problems("Acadgprd.DB").empty());
        }
        EXPECT_EQ(errors[true], errors[false]) << "the message is the same either way";
        EXPECT_NE(errors[true].find("Query GRUPOS: arithmetic exception"), std::string::npos)
            << errors[true];
    }
}

// The groups table with one record of its own, keyed 000400.
void holdGroup400(const JobHarness& h) {
    const TableDecl& decl = *kGruposJob.tables[0].table;
    Aliases aliases;
    aliases.set(decl.alias, h.legacyFolder());
    LegacyTable table(aliases, decl.component, decl.alias, decl.fileName);
    applyTableDecl(table, decl);
    table.open();
    table.insert();
    table.fieldByName("CODIGO").setAsString("000400");
    table.post();
    table.close();
}

TEST(ReadAheadRun, AFailingPostEndsTheReaderAndTheNextRunHasTheConnection) {
    JobHarness h(rowsOf("GRUPOS", 1000) + rowsOf("USUARIOS", 300));
    holdGroup400(h);
    EXPECT_EQ(errorOf(h.session(), JobId::Grupos, h.progress, h.pump),
              "Key violation in Acadgprd: CODIGO 000400 is already there (source row 400, group "
              "400)");
    EXPECT_EQ(joined(h.column("Acadgprd.DB", "CODIGO")), codes(1, 400));
    const RunSummary next = h.run(JobId::Vendedor);
    EXPECT_EQ(next.recordsWritten, 300);
}

// A pump that ends the run the first time it lets events through, as a closed window would.
class StoppingPump : public MessagePump {
  public:
    void processMessages() override { throw std::runtime_error("stopped from the window"); }
};

TEST(ReadAheadRun, ARunStoppedFromTheEventPassEndsTheReader) {
    JobHarness h(rowsOf("GRUPOS", 1000) + rowsOf("USUARIOS", 300));
    StoppingPump stopping;
    EXPECT_EQ(errorOf(h.session(), JobId::Grupos, h.progress, stopping), "stopped from the window");
    EXPECT_EQ(joined(h.column("Acadgprd.DB", "CODIGO")), codes(1, 1))
        << "the events pass after the first row";
    const RunSummary next = h.run(JobId::Vendedor);
    EXPECT_EQ(next.recordsWritten, 300);
}

// Watches which source row a run is on (the run's own row, told at its start).
class RowWatch : public RunObserver {
  public:
    void runStarted(const SourceRow& at) override { row = &at; }
    bool rowFailed(const LegacyError&) override { return false; }
    void runEnded(const SourceRow&, const RunSummary&) override {}
    void textCut(const LegacyField&, std::string_view, std::string_view) override {}
    void charsReplaced(const LegacyField&, std::string_view, std::string_view) override {}
    void nullWritten(const LegacyField&, std::string_view) override {}
    const SourceRow* row = nullptr;
};

// A pump that notes the row the run was on, and the gauge, each time it let events through.
class NotingPump : public MessagePump {
  public:
    NotingPump(const RowWatch& watch, const RecordingProgress& progress)
        : watch_(watch), progress_(progress) {}
    void processMessages() override {
        rows.push_back(watch_.row->number);
        gauge.push_back(progress_.progress);
    }
    std::vector<long> rows;
    std::vector<int> gauge;

  private:
    const RowWatch& watch_;
    const RecordingProgress& progress_;
};

// The count may still be on its way after the first row (it runs aside), but the gauge shows
// every row by the last row's event pass.
TEST(ReadAheadRun, EventsPassAfterTheFirstAndTheLastRow) {
    JobHarness h(rowsOf("GRUPOS", 2000));
    RowWatch watch;
    NotingPump pump(watch, h.progress);
    h.session().runJob(JobId::Grupos, h.progress, pump, &watch);
    ASSERT_GE(pump.rows.size(), 2u);
    EXPECT_LE(pump.rows.size(), 2000u);
    EXPECT_EQ(pump.rows.front(), 1);
    EXPECT_EQ(pump.rows.back(), 2000);
    EXPECT_EQ(pump.gauge.back(), 2000);
    EXPECT_EQ(h.progress.maximum, 2000);
}

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Notes where each run ended.
class EndWatch : public RowWatch {
  public:
    void runEnded(const SourceRow& at, const RunSummary& outcome) override {
        endedAtRow = at.number;
        kept = outcome.recordsWritten;
    }
    long endedAtRow = -1;
    long kept = -1;
};

// The count comes first in a job: a count that fails (its table is gone) while the rows' own
// statement works ends the job before anything is committed, with the count taken aside (the
// first commit, after row 1 here, waits for it) as without the read-ahead.
TEST(ReadAheadRun, ACountThatFailsEndsTheJobWithNothingWritten) {
    std::string rows = "DROP TABLE CADASTRO_ESTOQUE;\n";
    for (int i = 1; i <= 300; ++i) {
        const std::string n = std::to_string(i);
        rows += "INSERT INTO ESTOQUE VALUES (" + n + ", '" + n + "', 'Corredor " + n + "');\n";
        rows += "INSERT INTO EST_ADICIONAIS VALUES (" + n + ", '2024-01-02', NULL);\n";
    }
    std::map<bool, std::string> errors;
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead ? "read ahead, the count aside" : "the count first");
        JobHarness h(rows, {}, true);  // over the server: the count attaches on its own
        const TableDecl& decl = *kAtualizaJob.tables[0].table;
        {
            Aliases aliases;
            aliases.set(decl.alias, h.legacyFolder());
            LegacyTable table(aliases, decl.component, decl.alias, decl.fileName);
            applyTableDecl(table, decl);
            table.open();
            for (int i = 1; i <= 300; ++i) {
                table.insert();
                table.fieldByName("CODIGO").setAsString(std::to_string(i));
                table.post();
            }
            table.close();
        }
        const std::string before = bytesOf(h.legacyFolder() / decl.fileName);
        Settings settings = h.settings();
        settings.performance.readAhead = readAhead;
        settings.safety.commitRows = 1;  // a commit after every row
        Session session(settings);
        EndWatch watch;
        try {
            session.runJob(JobId::Atualiza, h.progress, h.pump, &watch);
            ADD_FAILURE() << "the job ended without error";
        } catch (const std::exception& e) {
            errors[readAhead] = e.what();
        }
        EXPECT_TRUE(bytesOf(h.legacyFolder() / decl.fileName) == before) << "something was kept";
        EXPECT_EQ(watch.endedAtRow, 0) << "ended before its first row";
        EXPECT_EQ(watch.kept, 0);
        EXPECT_TRUE(h.problems(decl.fileName).empty());
    }
    EXPECT_NE(errors[true].find("CADASTRO_ESTOQUE"), std::string::npos) << errors[true];
    EXPECT_EQ(errors[true], errors[false]) << "the message is the same either way";
}

// Every job over the same generated rows, with and without the read-ahead: the same files, byte
// for byte (their creation stamp aside).
TEST(ReadAheadRun, TheTablesAreTheSameWithAndWithoutIt) {
    std::string generate = bytesOf(fixturesDir() / "generate.sql");
    for (auto at = generate.find("@ROWS@"); at != std::string::npos; at = generate.find("@ROWS@"))
        generate.replace(at, 6, "600");
    LegacyTableOptions tables;
    tables.keyed = false;  // generated clients may have two address rows
    std::map<bool, std::map<std::string, std::string>> files;
    for (const bool readAhead : {false, true}) {
        JobHarness h(generate, tables);
        Session session = sessionOf(h, readAhead);
        for (const Job* job : jobList()) session.runJob(job->id, h.progress, h.pump);
        for (const auto& entry : fs::directory_iterator(h.legacyFolder())) {
            if (!entry.is_regular_file()) continue;
            std::string bytes = bytesOf(entry.path());
            // The tables' creation stamp (0x60 of a .DB header) says when the harness made them.
            if (entry.path().extension() == ".DB" && bytes.size() >= 0x64)
                bytes.replace(0x60, 4, 4, '\0');
            files[readAhead][entry.path().filename().string()] = std::move(bytes);
        }
    }
    ASSERT_EQ(files[true].size(), files[false].size());
    for (const auto& [name, bytes] : files[false]) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(files[true][name] == bytes);
    }
}

}  // namespace
}  // namespace mig::test
