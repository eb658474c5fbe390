// migracao-cli --check, --keep-going and --report on one source that holds a bit of every
// trouble: a client twice, a client the legacy table already has, a bar code the table's sort
// order cannot place, a payment kind that is not a number, texts too long for their fields and
// letters the table's code page lacks.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "paradox/Table.h"
#include "tests/support/CsvText.h"
#include "tests/support/Environment.h"
#include "tests/support/JobHarness.h"
#include "tests/support/Process.h"
#include "tests/support/TableFiles.h"

namespace mig::test {
namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<std::vector<std::string>>;

const std::filesystem::path kCli = buildProgram("cli/migracao-cli");

std::filesystem::path writeIni(const JobHarness& h, const std::filesystem::path& file) {
    const Settings s = h.settings();
    std::ofstream out(file);
    out << "[SQLConnection1]\nDatabase=" << s.connection.database
        << "\nUser_Name=SYSDBA\nRoleName=\n\n[Aliases]\nAUTOMACAO=" << s.aliasAutomacao.string()
        << "\nAUTOMAC=" << s.aliasAutomac.string()
        << "\n\n[Regional]\nShortDateFormat=dd/MM/yyyy\nDateSeparator=/\nDecimalSeparator=\",\"\n";
    return file;
}

// Every file of the folder with its bytes: a check must leave them all as they were.
std::map<std::string, std::string> folderBytes(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(folder).string()] = readFileBytes(entry.path());
        else
            files[entry.path().lexically_relative(folder).string()] = "<folder>";
    return files;
}

Rows readReport(const std::filesystem::path& file) {
    Rows rows = parseCsv(readFileBytes(file));
    EXPECT_FALSE(rows.empty());
    if (!rows.empty()) {
        EXPECT_EQ(rows.front(),
                  (Strings{"job", "source_row", "source_key", "table", "field", "kind", "detail"}));
        rows.erase(rows.begin());
    }
    return rows;
}

// (job, source_key, table, field, kind) of the report's lines of the kinds that fail a row.
Rows failures(const Rows& report) {
    Rows out;
    for (const auto& r : report)
        if (r.size() == 7 && r[5] != "cut" && r[5] != "replaced_char")
            out.push_back({r[0], r[2], r[3], r[4], r[5]});
    std::sort(out.begin(), out.end());
    return out;
}

const Rows kFailingRows = {
    {"clientes", "5", "Acadclie", "CODIGO", "key_violation"},  // the second of the same client
    {"clientes", "7", "Acadclie", "CODIGO", "key_violation"},  // already in the table
    {"produtos", "30", "Aprdtrib", "COD_PROD,UF", "key_violation"},  // its tax row only
    {"produtos", "ab1", "Acadprod", "CODIGO", "unplaceable_key"},
    {"tipo", "AB", "AcadTPagto", "Codigo", "bad_number"},
};

const std::string kLongName(75, 'N');

class CheckThenKeepGoing : public ::testing::Test {
  protected:
    static std::string rows() {
        auto client = [](int code, const std::string& name) {
            return "INSERT INTO CLIENTES (CODIGO, NOME, UF, FIS_JUR, TIPO, CONCEDER_CREDITO, "
                   "ATIVO) VALUES (" +
                   std::to_string(code) + ", '" + name + "', 'RS', 'F', 'C', 0, 1);\n";
        };
        return client(1, "Ana") + client(5, "Dois Endere\xE7os") +
               "INSERT INTO CLI_ENDERECOS (CODIGO, CIDADE) VALUES (5, 'Canoas');\n"
               "INSERT INTO CLI_ENDERECOS (CODIGO, CIDADE) VALUES (5, 'Esteio');\n" +
               client(7, "Sete") + client(8, kLongName) + client(9, "Jo\xE3o da Concei\xE7\xE3o") +
               "INSERT INTO CADASTRO_ESTOQUE (CODIGO, BARRAS, NOME) VALUES (1, '10', 'um');\n"
               "INSERT INTO CADASTRO_ESTOQUE (CODIGO, BARRAS, NOME) VALUES (2, 'ab1', 'dois');\n"
               "INSERT INTO CADASTRO_ESTOQUE (CODIGO, BARRAS, NOME) VALUES (3, '30', 'tres');\n"
               "INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n"
               "INSERT INTO ESPECIE VALUES ('AB', 'Vale', 0);\n"
               "INSERT INTO ESPECIE VALUES ('02', 'Cheque', 0);\n";
    }
    static LegacyTableOptions tables() {
        LegacyTableOptions o;
        o.driver = "intl";  // code page 437, a sort order that places digits, A-Z and blanks
        return o;
    }

    void SetUp() override {
        // The legacy tables hold client 7 already, and a tax row of product 30 without it.
        auto clients = pdx::Table::open(h.legacyFolder() / "Acadclie.DB");
        pdx::Record r = clients->blankRecord();
        r.setText(clients->fieldIndex("CODIGO"), "000007");
        r.setText(clients->fieldIndex("NOME"), "Sete de antes");
        clients->insert(r);
        auto taxes = pdx::Table::open(h.legacyFolder() / "Aprdtrib.DB");
        pdx::Record t = taxes->blankRecord();
        t.setText(taxes->fieldIndex("COD_PROD"), "30");
        t.setText(taxes->fieldIndex("UF"), "RS");
        taxes->insert(t);
    }

    std::vector<std::string> args(std::vector<std::string> more) {
        std::vector<std::string> a{"--config", ini.string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    JobHarness h{rows(), tables()};
    TempDir dir{"check"};
    std::filesystem::path ini = writeIni(h, dir / "migracao.ini");
};

TEST_F(CheckThenKeepGoing, TheCheckListsEveryFindingAndChangesNothing) {
    const auto before = folderBytes(h.legacyFolder());
    const auto report = dir / "check.csv";
    const ProcessResult r = runProgram(
        kCli, args({"--check", "--report", report.string(), "clientes", "produtos", "tipo"}));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(folderBytes(h.legacyFolder()), before) << "no byte, journal or backup may appear";

    const Rows lines = readReport(report);
    EXPECT_EQ(failures(lines), kFailingRows);
    // What the layouts lose: the long name cut to 50, and the letters code page 437 lacks.
    const auto has = [&lines](const Strings& prefix, const std::string& inDetail) {
        return std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.size() == 7 && l[0] == prefix[0] && l[2] == prefix[1] && l[3] == prefix[2] &&
                   l[4] == prefix[3] && l[5] == prefix[4] &&
                   l[6].find(inDetail) != std::string::npos;
        });
    };
    EXPECT_TRUE(has({"clientes", "8", "Acadclie", "NOME", "cut"},
                    "'" + kLongName + "' -> '" + kLongName.substr(0, 50) + "'"));
    EXPECT_TRUE(has({"clientes", "9", "Acadclie", "NOME", "replaced_char"},
                    "'Jo\xC3\xA3o da Concei\xC3\xA7\xC3\xA3o' -> 'Joao da Concei\xC3\xA7"
                    "ao' "
                    "(\xC3\xA3 as a)"));
    // The key violation names the key and what is there; the row's number is its own column.
    EXPECT_TRUE(has({"clientes", "7", "Acadclie", "CODIGO", "key_violation"},
                    "Key violation in Acadclie: CODIGO 000007 is already there"));

    EXPECT_NE(r.out.find("clientes: 6 rows checked, 2 would fail"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Rows that would fail: 5 (3 key violations, 1 key not placeable, "
                         "1 value that is not a number)"),
              std::string::npos)
        << r.out;
    // A NULL source value the job writes as a made-up value.
    EXPECT_NE(r.out.find("GRUPO 3 (as '000000')"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("clientes, Acadclie.NOME: 1 value cut to the field's size"),
              std::string::npos)
        << r.out;

    // Without a report file, the terminal lists every row that would fail.
    const ProcessResult plain = runProgram(kCli, args({"--check", "tipo"}));
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(plain.out.find("tipo: would fail at source row 2, payment kind AB: Not a number in "
                             "AcadTPagto: field Codigo: 'AB' is not a valid floating point value"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(folderBytes(h.legacyFolder()), before);
}

// The shops' layout under their drivers: the check calls "not placeable" only the names the
// driver's order leaves out (ü, which the ANSI drivers' tables sort as two letters), and none
// of the accented or mixed-case names it places.
TEST(CheckIndexedNames, OnlyWhatStaysRefusedIsNotPlaceable) {
    const Strings names{"Jos\xE9 da Concei\xE7\xE3o Ara\xFAjo",
                        "S\xF3 a m\xE3"
                        "e",
                        "ana",
                        "Ana",
                        "M\xFCller",
                        "Ant\xF4nio",
                        "\xC1GUA MINERAL S\xC3O JO\xC3O"};
    std::string sql;
    for (std::size_t i = 0; i < names.size(); ++i)
        sql +=
            "INSERT INTO CLIENTES (CODIGO, NOME, UF, FIS_JUR, TIPO, CONCEDER_CREDITO, ATIVO) "
            "VALUES (" +
            std::to_string(i + 1) + ", '" + names[i] + "', 'SP', 'F', 'C', 0, 1);\n";
    const struct {
        const char* driver;
        Rows failing;
    } cases[] = {
        {"ANSIINTL", {{"clientes", "5", "Acadclie", "NOME", "unplaceable_key"}}},
        {"ANSII850", {{"clientes", "5", "Acadclie", "NOME", "unplaceable_key"}}},
        {"DBWINUS0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        LegacyTableOptions tables;
        tables.driver = c.driver;
        tables.indexes = {{"Acadclie", "NOME"}};
        JobHarness h(sql, tables);
        TempDir dir{"check-names"};
        const auto report = dir / "check.csv";
        const ProcessResult r =
            runProgram(kCli, {"--config", writeIni(h, dir / "migracao.ini").string(), "--check",
                              "--report", report.string(), "clientes"});
        EXPECT_EQ(r.exitCode, c.failing.empty() ? 0 : 1) << r.out << r.err;
        EXPECT_EQ(failures(readReport(report)), c.failing);
    }
}

TEST_F(CheckThenKeepGoing, KeepGoingWritesEveryOtherRowAndReportsTheSkippedOnes) {
    const auto report = dir / "run.csv";
    const ProcessResult r = runProgram(
        kCli, args({"--keep-going", "--report", report.string(), "clientes", "produtos", "tipo"}));
    EXPECT_EQ(r.exitCode, 3) << "rows were skipped\n" << r.out << r.err;
    EXPECT_NE(r.out.find("clientes: 6 rows read, 4 records written, 2 rows skipped"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(failures(readReport(report)), kFailingRows);

    Strings clients = h.column("Acadclie.DB", "CODIGO");
    EXPECT_EQ(clients, (Strings{"000001", "000005", "000007", "000008", "000009"}));
    // Product 30's tax row fails, which takes the product back: the tax row there is the old one.
    EXPECT_EQ(h.column("Acadprod.DB", "CODIGO"), (Strings{"10"}));
    EXPECT_EQ(h.column("Aprdtrib.DB", "COD_PROD"), (Strings{"10", "30"}));
    EXPECT_NE(r.out.find("produtos: 3 rows read, 2 records written, 2 rows skipped"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(h.column("AcadTPagto.DB", "Codigo"), (Strings{"1", "2"}));
    for (const char* table : {"Acadclie.DB", "Acadprod.DB", "Aprdtrib.DB", "AcadTPagto.DB"})
        EXPECT_TRUE(h.problems(table).empty()) << table;

    // Without --keep-going the run stops at the first failing row, as it always has.
    const ProcessResult again = runProgram(kCli, args({"tipo"}));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("Key violation in AcadTPagto: Codigo 1 is already there (source row "
                             "1, payment kind 01)"),
              std::string::npos)
        << again.err;
}

TEST(MigracaoCliCheck, ARefusedTableFailsTheCheckAndAMissingSourceStopsIt) {
    JobHarness h("INSERT INTO ESPECIE VALUES ('01', 'Dinheiro', 0);\n");
    TempDir dir("check");
    const auto ini = writeIni(h, dir / "migracao.ini");
    std::filesystem::remove(h.legacyFolder() / "AcadTPagto.DB");
    const auto report = dir / "r.csv";

    const ProcessResult refused = runProgram(
        kCli, {"--config", ini.string(), "--check", "--report", report.string(), "tipo"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    const Rows lines = readReport(report);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][5], "refused_table");
    EXPECT_EQ(lines[0][3], "AcadTPagto");
    // Named by the legacy folder, not by the copies the check ran on.
    EXPECT_NE(lines[0][6].find(h.legacyFolder().string()), std::string::npos) << lines[0][6];

    std::ofstream(dir / "none.ini")
        << "[SQLConnection1]\nDatabase=" << (dir / "none.fdb").string()
        << "\n[Aliases]\nAUTOMACAO=" << h.legacyFolder().string() << "\n";
    const ProcessResult noSource =
        runProgram(kCli, {"--config", (dir / "none.ini").string(), "--check", "grupos"});
    EXPECT_EQ(noSource.exitCode, 2) << noSource.out << noSource.err;
    EXPECT_NE(noSource.err.find("none.fdb"), std::string::npos) << noSource.err;
}

// The report for Excel: the same findings as the CSV for programs, which it leaves as it is,
// with a byte order mark, ';' between cells, CRLF line ends, and keys that would read as
// formulas kept as their text.
TEST(MigracaoCliCheck, TheReportForExcelHasItsMarkItsSeparatorAndNoFormulas) {
    JobHarness h(
        "INSERT INTO ESPECIE VALUES ('=1', 'Vale', 0);\n"
        "INSERT INTO ESPECIE VALUES ('@;', 'Vale', 0);\n");
    TempDir dir("check");
    const auto ini = writeIni(h, dir / "migracao.ini");
    const auto csv = dir / "r.csv";
    const auto excel = dir / "r-excel.csv";

    const ProcessResult r =
        runProgram(kCli, {"--config", ini.string(), "--check", "--report", csv.string(),
                          "--report-excel", excel.string(), "tipo"});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    const Rows lines = readReport(csv);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][2], "=1");  // the programs' report keeps the value

    const std::string text = readFileBytes(excel);
    std::vector<std::string> excelLines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "a line without CRLF: " << text.substr(at);
        excelLines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(excelLines.size(), 3u) << text;
    EXPECT_EQ(excelLines[0], "\xEF\xBB\xBFjob;source_row;source_key;table;field;kind;detail");
    // The keys as ="text": Excel shows the text, never a number or a formula.
    EXPECT_TRUE(
        excelLines[1].starts_with("tipo;1;\"=\"\"=1\"\"\";AcadTPagto;Codigo;bad_number;Not a "))
        << excelLines[1];
    EXPECT_TRUE(
        excelLines[2].starts_with("tipo;2;\"=\"\"@;\"\"\";AcadTPagto;Codigo;bad_number;\"Not a "))
        << excelLines[2];
    // The summary lists the failures as it does with a report for programs.
    EXPECT_NE(r.out.find("Rows that would fail: 2 (2 values that are not numbers)"),
              std::string::npos)
        << r.out;
}

// The legacy system's tables may be named in any case: a check copies every file of the family
// whatever its case, or the copy would lack the table or its index.
TEST(MigracaoCliCheck, TablesNamedInAnotherCaseAreCopiedWhole) {
    JobHarness h(
        "INSERT INTO GRUPOS VALUES (1, 'Bebidas');\n"
        "INSERT INTO GRUPOS VALUES (2, 'Limpeza');\n");
    TempDir dir("check");
    const auto ini = writeIni(h, dir / "migracao.ini");
    for (const char* ext : {".DB", ".PX", ".MB"})
        if (std::filesystem::exists(h.legacyFolder() / ("Acadgprd" + std::string(ext))))
            std::filesystem::rename(h.legacyFolder() / ("Acadgprd" + std::string(ext)),
                                    h.legacyFolder() / ("ACADGPRD" + std::string(ext)));
    const ProcessResult r = runProgram(kCli, {"--config", ini.string(), "--check", "grupos"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("grupos: 2 rows checked, 0 would fail"), std::string::npos) << r.out;
}

// The product update's findings name the source row they come from.
TEST(MigracaoCliCheck, TheUpdatesFindingsNameTheirSourceRow) {
    LegacyTableOptions tables;
    tables.driver = "intl";  // code page 437, which lacks the a with a tilde
    JobHarness h(
        "INSERT INTO ESTOQUE VALUES (1, '10', 'Corredor 1');\n"
        "INSERT INTO EST_ADICIONAIS VALUES (1, NULL, NULL);\n"
        "INSERT INTO ESTOQUE VALUES (2, '11', 'S\xE3o Jorge');\n"
        "INSERT INTO EST_ADICIONAIS VALUES (2, NULL, NULL);\n",
        tables);
    {
        auto products = pdx::Table::open(h.legacyFolder() / "Acadprod.DB");
        for (const char* code : {"10", "11"}) {
            pdx::Record r = products->blankRecord();
            r.setText(products->fieldIndex("CODIGO"), code);
            products->insert(r);
        }
    }
    TempDir dir("check");
    const auto ini = writeIni(h, dir / "migracao.ini");
    const auto report = dir / "check.csv";
    const ProcessResult r = runProgram(
        kCli, {"--config", ini.string(), "--check", "--report", report.string(), "atualiza"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    const Rows lines = readReport(report);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 7u);
    EXPECT_EQ(lines[0][5], "replaced_char");
    EXPECT_EQ(lines[0][4], "LOCALIZACAO");
    EXPECT_EQ(lines[0][1], "2") << lines[0][6];
}

#ifndef _WIN32
// A program started in the background with a few more environment variables, its output going
// to a file; the test signals it and waits for it. Killed when the test leaves early.
class Background {
  public:
    Background(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& moreEnvironment, const std::filesystem::path& output)
        : output_(output) {
        std::vector<std::string> argStrings{program.string()};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<std::string> envStrings(moreEnvironment);
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (auto& a : argStrings) argv.push_back(a.data());
        for (auto& e : envStrings) envp.push_back(e.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
    }
    ~Background() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    void signal(int sig) const { kill(pid_, sig); }
    // The wait status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    std::string output() const { return readFileBytes(output_); }

  private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};

bool appears(const std::filesystem::path& file) {
    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::filesystem::exists(file);
}

// The check's own folders (migracao-check-*) under a temporary folder.
std::vector<std::string> checkFolders(const std::filesystem::path& tmp) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp))
        if (e.path().filename().string().rfind("migracao-check-", 0) == 0)
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A check held at a write of its run (after its copies), so that it is at work when the test
// interrupts it, with TMPDIR a folder of the test's own.
class HeldCheck : public ::testing::Test {
  protected:
    Background start(const char* job) {
        std::filesystem::create_directories(tmp);
        return Background(buildProgram("cli/migracao-cli-with-hooks"),
                          {"--config", ini.string(), "--check", job},
                          {"TMPDIR=" + tmp.string(), "MIGRACAO_PAUSE_AT_WRITE=" + pauseAt(job),
                           "MIGRACAO_PAUSE_FILE=" + paused.string()},
                          dir / "output.txt");
    }
    // The copies write each file of the job's tables once (they are below 1 MiB): the write
    // after them is the run's.
    std::string pauseAt(const std::string& job) const {
        const std::string table = job == "grupos" ? "acadgprd" : "acadclie";
        long writes = 0;
        for (const auto& e : std::filesystem::directory_iterator(h.legacyFolder())) {
            std::string stem = e.path().stem().string();
            std::transform(stem.begin(), stem.end(), stem.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (stem == table && std::filesystem::file_size(e.path()) > 0) ++writes;
        }
        return std::to_string(writes);
    }

    JobHarness h{
        "INSERT INTO GRUPOS VALUES (1, 'Um');\n"
        "INSERT INTO GRUPOS VALUES (2, 'Dois');\n"
        "INSERT INTO GRUPOS VALUES (3, 'Tres');\n"};
    TempDir dir{"check-held"};
    std::filesystem::path ini = [this] {
        writeIni(h, dir / "migracao.ini");
        std::ofstream(dir / "migracao.ini", std::ios::app) << "\n[Safety]\nCommitRows=1\n";
        return dir / "migracao.ini";
    }();
    std::filesystem::path tmp = dir / "tmp";
    std::filesystem::path paused = dir / "paused";
};

// Ctrl+C, a closed terminal or a kill: the check stops, removes its copies of the tables (they
// hold clients' documents) and ends by the signal, as it was asked to. Let go at once, it stops
// at its next row; held, it is ended after a few seconds, its copies removed all the same.
TEST_F(HeldCheck, AnInterruptedCheckRemovesItsCopiesOfTheTables) {
    const auto before = folderBytes(h.legacyFolder());
    struct Case {
        int sig;
        bool letGo;  // the check goes on from where it was held
        const char* says;
    };
    const Case cases[] = {
        {SIGINT, true, "stopped on request, and its copies of the tables were removed"},
        {SIGTERM, true, "stopped on request, and its copies of the tables were removed"},
        {SIGHUP, true, "stopped on request, and its copies of the tables were removed"},
        {SIGINT, false, "without waiting for its job, and its copies of the tables were removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.letGo ? ", let go" : ", held"));
        Background check = start("grupos");
        ASSERT_TRUE(appears(paused)) << check.output();
        EXPECT_EQ(checkFolders(tmp).size(), 1u);
        check.signal(c.sig);
        if (c.letGo) {
            // Once the signal is surely in, the check goes on to its next row.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::filesystem::remove(paused);
        }
        const int status = check.wait();
        std::filesystem::remove(paused);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
        EXPECT_NE(check.output().find(c.says), std::string::npos) << check.output();
        EXPECT_TRUE(checkFolders(tmp).empty());
        EXPECT_EQ(folderBytes(h.legacyFolder()), before);
    }
}

// Copies a check stopped by force left behind go at the next start of the program; those of a
// check still at work stay, as do folders the program did not make.
TEST_F(HeldCheck, StaleCopiesGoAtTheNextStartButNotThoseInUse) {
    namespace fs = std::filesystem;
    Background check = start("grupos");
    ASSERT_TRUE(appears(paused)) << check.output();
    const std::vector<std::string> inUse = checkFolders(tmp);
    ASSERT_EQ(inUse.size(), 1u);

    const auto made = [&](const std::string& name, bool lockFile) {
        fs::create_directories(tmp / name / "folder-1");
        std::ofstream(tmp / name / "folder-1" / "Acadclie.DB") << "a client's document";
        if (lockFile) std::ofstream(tmp / name / "IN-USE.LCK");
        return tmp / name;
    };
    made("migracao-check-11-1", true);  // its program was killed: its lock file is held by none
    // Of an older version (no lock file), untouched for two hours.
    const fs::path old = made("migracao-check-12-2", false);
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& e : fs::recursive_directory_iterator(old))
        fs::last_write_time(e.path(), twoHoursAgo);
    fs::last_write_time(old, twoHoursAgo);
    // Without a lock file, but changed lately: maybe a program making it right now.
    made("migracao-check-13-3", false);
    made("migracao-check-notes", true);  // not a name the program gives
    made("outra-14-4", true);

    const auto startAgain = [&] {
        EnvGuard env;
        env.set("TMPDIR", tmp.string());
        return runProgram(kCli, {"--config", (dir / "none.ini").string(), "grupos"});
    };
    const ProcessResult next = startAgain();
    EXPECT_EQ(next.exitCode, 1) << next.err;
    std::vector<std::string> expected = {"migracao-check-13-3", "migracao-check-notes", inUse[0]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(checkFolders(tmp), expected);
    EXPECT_TRUE(fs::exists(tmp / "outra-14-4"));

    // Killed, the check could not remove its copies; the next start does.
    check.signal(SIGKILL);
    check.wait();
    EXPECT_EQ(checkFolders(tmp), expected);
    startAgain();
    EXPECT_EQ(checkFolders(tmp),
              (std::vector<std::string>{"migracao-check-13-3", "migracao-check-notes"}));
}
#endif

}  // namespace
}  // namespace mig::test
