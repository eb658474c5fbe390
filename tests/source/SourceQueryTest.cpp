// Queries on the source database: result names, persistent fields, walking, reopening, and
// errors that leave the connection usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <firebird/Interface.h>

#include "base/Messages.h"
#include "source/FirebirdLibrary.h"
#include "source/SourceQuery.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/FirebirdReadCases.h"

namespace mig {
namespace {

::testing::AssertionResult contains(const std::string& text, const std::string& part) {
    // The failure carries both strings, so an EXPECT_TRUE around this call prints the whole text
    // instead of a bare false.
    if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" lacks \"" << part << "\"";
}

// Runs f and hands back the text of the DataError it throws. Another exception type passes through
// and fails the test. When f throws nothing the caller gets "(no error)", which then shows up in
// the failure output of contains.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DataError& e) {
        return e.what();
    }
    return "(no error)";
}

// Appends a three-table join without ordering, so a caller can add its own last line. The left
// joins keep clients that lack an address or an additional row, and a client comes back once per
// address row. The pieces end without a blank or line break: the statement relies on addSql to
// keep them apart.
void addClientsJoin(SqlQuery& q) {
    q.addSql("select c. *, e.*, a.*  from clientes c");
    q.addSql("left join cli_enderecos e on  ( e.codigo = c.codigo)");
    q.addSql("left join cli_adicionais a on  ( a.codigo = c.codigo)");
}

TEST(SourceQuery, RepeatedColumnNamesGetNumberedByPosition) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "MANUTENCAO");
    addClientsJoin(q);
    q.addSql("order by c.codigo, e.endereco");
    q.open();
    // ASSERT, not EXPECT: the positions read below go up to 54 and make no sense if the join gives
    // fewer columns.
    ASSERT_EQ(q.fieldCount(), 69u);
    // The first column of a name keeps it plain and later ones get _1, _2 in order of position.
    // The count runs per name, not per table: UF_1 is the second UF, just as CODIGO_1 is the
    // second CODIGO.
    EXPECT_EQ(q.field(0).name(), "CODIGO");
    EXPECT_EQ(q.field(31).name(), "CODIGO_1");
    EXPECT_EQ(q.field(37).name(), "UF_1");
    EXPECT_EQ(q.field(54).name(), "CODIGO_2");

    // Client 1 has two address rows, client 2 none, client 3 one: four rows.
    std::vector<std::string> rows;
    // The lookup of "codigo_1" in lower case shows that field names match without regard to case.
    // Client 2 has no joined rows, so its CODIGO_1, UF_1 and CODIGO_2 are NULL and read as empty
    // text, which gives "2||SC||". Client 3 keeps the blank that pads its two-character UF: "P ".
    for (; !q.eof(); q.next())
        rows.push_back(q.fieldByName("CODIGO").asString() + "|" +
                       q.fieldByName("codigo_1").asString() + "|" + q.fieldByName("UF").asString() +
                       "|" + q.fieldByName("UF_1").asString() + "|" +
                       q.fieldByName("CODIGO_2").asString());
    EXPECT_EQ(rows,
              (std::vector<std::string>{"1|1|RS|RS|1", "1|1|RS|RS|1", "2||SC||", "3|3|P ||3"}));
}

TEST(SourceQuery, PersistentFieldsAreCheckedAtOpen) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    {
        SqlQuery q(connection, "CLIENTES");
        addClientsJoin(q);
        // The declarations must agree with the kinds the statement returns, and open is where they
        // are compared. CODIGO_1 can be declared although no table has such a column, because the
        // names are matched after repeated ones have been numbered.
        q.declareField("CODIGO", SourceKind::Integer);
        q.declareField("UF", SourceKind::FixedText, 2);
        q.declareField("LIMITE_CREDITO", SourceKind::Numeric);
        q.declareField("OBSERVACOES", SourceKind::Memo);
        q.declareField("FOTO", SourceKind::Blob);
        q.declareField("CODIGO_1", SourceKind::Integer);
        q.declareField("CEP", SourceKind::Text, 9);
        q.declareField("NASCIMENTO", SourceKind::Date);
        q.open();
        // Eight declared fields out of the 69 columns that the same join gives when nothing is
        // declared.
        EXPECT_EQ(q.fieldCount(), 8u);
        EXPECT_EQ(q.fieldByName("UF").asString(), "RS");
        // Only declared fields exist, as with persistent fields.
        EXPECT_TRUE(contains(messageOf([&] { q.fieldByName("NOME"); }),
                             "Query CLIENTES: field NOME not found"));
    }
    // One wrong declaration and the text it must produce. The message is looked for as a part of
    // the error, so some rows leave out the query prefix and check the field and the two types
    // alone.
    struct Case {
        const char* what;
        const char* field;
        SourceKind kind;
        const char* message;
    };
    const Case cases[] = {
        {"missing column", "NAO_EXISTE", SourceKind::Text,
         "Query CLIENTES: field NAO_EXISTE not found"},
        {"integer declared as text", "CODIGO", SourceKind::Text,
         "Query CLIENTES: type mismatch for field CODIGO, expecting text, actual INTEGER"},
        {"smallint declared as integer", "ATIVO", SourceKind::Integer,
         "type mismatch for field ATIVO, expecting integer, actual SMALLINT"},
        {"date declared as timestamp", "NASCIMENTO", SourceKind::Timestamp,
         "type mismatch for field NASCIMENTO, expecting timestamp, actual DATE"},
        {"memo declared as blob", "OBSERVACOES", SourceKind::Blob,
         "type mismatch for field OBSERVACOES, expecting blob, actual BLOB SUB_TYPE TEXT"},
        {"numeric declared as integer", "LIMITE_CREDITO", SourceKind::Integer,
         "expecting integer, actual NUMERIC(18,8)"},
        {"text declared as date", "NOME", SourceKind::Date, "expecting date, actual VARCHAR(75)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new query for each case, so that a wrong declaration from one case cannot cause the
        // error of the next.
        SqlQuery q(connection, "CLIENTES");
        addClientsJoin(q);
        // This declaration is right. The message must therefore name the second field, which shows
        // that the check goes on past a field that matches.
        q.declareField("CODIGO_2", SourceKind::Integer);
        q.declareField(c.field, c.kind);
        EXPECT_TRUE(contains(messageOf([&] { q.open(); }), c.message));
        // A refused declaration leaves the query closed, even though the statement itself is
        // valid.
        EXPECT_FALSE(q.active());
    }
    // The failed opens left the connection usable.
    SqlQuery ok(connection, "GRUPOS");
    ok.addSql("select codigo, descricao from grupos where codigo = 7");
    ok.declareField("CODIGO", SourceKind::Integer);
    ok.declareField("DESCRICAO", SourceKind::Text, 75);
    ok.open();
    EXPECT_EQ(ok.fieldByName("DESCRICAO").asString(), "Higiene e Limpeza");
}

TEST(SourceQuery, WalksForwardToEofAndFirstRunsTheStatementAgain) {
    test::FirebirdDatabase db({}, "CREATE SEQUENCE RUNS;\n");
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "MANUTENCAO");
    // Every row fetched draws the next sequence value: the values show what was fetched when.
    q.addSql("select codigo, gen_id(runs, 1) as FETCH_NO from grupos");
    q.addSql("where codigo in (1, 7, 42) order by codigo");
    // Opening already fetches the first row, which is why its fields can be read with no call to
    // next and FETCH_NO is 1.
    q.open();
    EXPECT_EQ(q.fieldByName("FETCH_NO").asInteger(), 1);
    q.first();  // still on the first row: nothing happens
    q.next();
    EXPECT_EQ(q.fieldByName("CODIGO").asInteger(), 7);
    EXPECT_EQ(q.fieldByName("FETCH_NO").asInteger(), 2);
    q.first();  // moved past the first row: the statement runs again
    EXPECT_EQ(q.fieldByName("CODIGO").asInteger(), 1);
    // The value 3 proves two things: the row was fetched again instead of being kept, and only two
    // rows had been fetched before. Had the query read one row ahead, the third row would have
    // drawn 3 and this one would show 4.
    EXPECT_EQ(q.fieldByName("FETCH_NO").asInteger(), 3);

    std::vector<int> codes;
    // The loop starts on the row that first left current, so code 1 is collected again along with
    // the two after it.
    for (; !q.eof(); q.next()) codes.push_back(q.fieldByName("CODIGO").asInteger());
    EXPECT_EQ(codes, (std::vector<int>{1, 7, 42}));
    q.next();  // at the end it stays there
    EXPECT_TRUE(q.eof());

    SqlQuery empty(connection, "VAZIA");
    empty.addSql("select codigo from grupos where codigo = 999");
    empty.open();
    // An empty result is not an error: open succeeds, eof holds at once, and a field read without
    // a current row gives empty text.
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.fieldByName("CODIGO").asString(), "");
}

TEST(SourceQuery, ChangedStatementRunsOnTheSameQuery) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "MANUTENCAO");
    q.addSql("select count(*) as TOTAL from grupos");
    q.open();
    // The reference is kept across close, clearSql and the next open. The query must therefore
    // keep the same field object for a name that comes back, or this reference would dangle.
    SqlField& total = q.fieldByName("TOTAL");
    EXPECT_EQ(total.asInteger(), 5);
    // The query is closed before its text is replaced. Closing does not drop the text, so clearSql
    // is needed too, or the new line would be added to the old statement.
    q.close();
    q.clearSql();
    q.addSql("SELECT count(*) as TOTAL FROM CADASTRO_ESTOQUE");
    q.open();
    EXPECT_EQ(total.asInteger(), 9);  // a field taken before stays good
    q.close();
    q.clearSql();
    q.addSql("select codigo from grupos");
    q.open();
    // The new statement has no TOTAL. The old reference can still be called, but reading it raises
    // an error naming the field, while a new lookup by name reports the field as not found.
    EXPECT_TRUE(contains(messageOf([&] { total.asInteger(); }), "field TOTAL"));
    EXPECT_TRUE(contains(messageOf([&] { q.fieldByName("TOTAL"); }),
                         "Query MANUTENCAO: field TOTAL not found"));
}

// The attachment tells the client that the database's name and the texts it carries are UTF-8:
// without it the Windows client reads them in the system's code page, and a database under a
// folder such as São Paulo is not found.
TEST(SourceQuery, TheAttachmentsNamesAreUtf8) {
    Firebird::IMaster* master = firebirdMaster(kDefaultVendorLib);
    Firebird::IUtil* util = master->getUtilInterface();
    // Nothing is attached here: the databases need not exist, because only the parameter block
    // built for them is examined. One is a local path with a non-ASCII letter in UTF-8 (C3 A3),
    // the other a server path in plain ASCII; the UTF-8 flag must be present for both.
    for (const char* database :
         {"/dados/S\xC3\xA3o Paulo/LOJA.FDB", "servidor:C:\\Dados\\LOJA.FDB"}) {
        SCOPED_TRACE(database);
        ConnectionParams params;
        params.database = database;
        params.userName = "SYSDBA";
        const std::vector<unsigned char> dpb = attachParameters(master, params);
        Firebird::IStatus* raw = master->getStatus();
        // This wrapper records errors in the status instead of throwing them, so the state has to
        // be looked at after the call.
        Firebird::CheckStatusWrapper st(raw);
        // Given an existing block, the builder parses it, and the tags can then be searched
        // without relying on their order in the bytes.
        Firebird::IXpbBuilder* read = util->getXpbBuilder(
            &st, Firebird::IXpbBuilder::DPB, dpb.data(), static_cast<unsigned>(dpb.size()));
        ASSERT_FALSE(st.getState() & Firebird::IStatus::STATE_ERRORS);
        EXPECT_TRUE(read->findFirst(&st, isc_dpb_utf8_filename));
        EXPECT_TRUE(read->findFirst(&st, isc_dpb_user_name));
        // These interfaces are not reference counted: each object is released by its own dispose.
        // The status goes last, since the builder calls report into it.
        read->dispose();
        raw->dispose();
    }
}

TEST(SourceQuery, ErrorsCarryTheClientTextAndLeaveTheConnectionUsable) {
    test::FirebirdDatabase db;
    {
        ConnectionParams params = db.embeddedParams();
        params.vendorLib = "nonexist";
        // Building the connection loads nothing yet. The bad library name shows only when open is
        // called, so that is the call wrapped in messageOf.
        SqlConnection connection(params, test::readCaseRegional());
        const std::string msg = messageOf([&] { connection.open(); });
        EXPECT_TRUE(contains(msg, "Cannot load the Firebird client library \"nonexist\""));
        EXPECT_TRUE(contains(msg, "VendorLib"));
        EXPECT_FALSE(connection.connected());
        // Parameters can be replaced on a connection that failed to open, so a corrected setting
        // needs no new object.
        connection.setParams(db.embeddedParams());  // the right library: the next try works
        connection.open();
        EXPECT_TRUE(connection.connected());
    }
    {
        // A missing file: the engine's own text. Once the file is there, open again works.
        const auto later = db.folder() / "later.fdb";
        ConnectionParams params = db.embeddedParams();
        params.database = later.string();
        SqlConnection connection(params, test::readCaseRegional());
        SqlQuery q(connection, "GRUPOS");
        q.addSql("select count(*) as N from grupos");
        // The connection was never opened by hand: opening the query connects it, and the failure
        // to attach comes out of the query's open.
        const std::string msg = messageOf([&] { q.open(); });
        EXPECT_TRUE(contains(msg, "I/O error during \"open\" operation for file"));
        EXPECT_TRUE(contains(msg, "later.fdb"));
        EXPECT_TRUE(contains(msg, "No such file or directory"));
        EXPECT_FALSE(connection.connected());
        // The same query then opens with its statement unchanged. The copy holds the same five
        // groups, so a count of 5 shows that the new file was really read.
        std::filesystem::copy_file(db.path(), later);
        q.open();
        EXPECT_EQ(q.fieldByName("N").asInteger(), 5);
    }
    {
        // Not a database at all.
        ConnectionParams params = db.embeddedParams();
        // The file exists but is plain SQL text, so the engine gets past opening it and refuses
        // its contents, a different error from that of a missing file.
        params.database = (test::fixturesDir() / "schema.sql").string();
        SqlConnection connection(params, test::readCaseRegional());
        EXPECT_TRUE(contains(messageOf([&] { connection.open(); }), "is not a valid database"));
    }
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery bad(connection, "PRODUTO");
    bad.addSql("SELECT * FROM NAOEXISTE");
    const std::string msg = messageOf([&] { bad.open(); });
    EXPECT_TRUE(contains(msg, "Query PRODUTO: "));
    // The server's message comes in several parts; they are joined by line breaks and each further
    // part starts with a dash.
    EXPECT_TRUE(contains(msg, "Table unknown\n-NAOEXISTE"));
    EXPECT_FALSE(bad.active());
    // After a failed open the query is inactive, so its text can be replaced directly and the same
    // object used again.
    bad.clearSql();
    bad.addSql("SELECT * FROM CADASTRO_ESTOQUE");
    bad.open();
    EXPECT_FALSE(bad.eof());

    // Reading a field as a kind it does not convert to names the query and the field.
    EXPECT_TRUE(contains(messageOf([&] { bad.fieldByName("NOME").asInteger(); }),
                         "Query PRODUTO, field NOME: "));
}

// A Brazilian operator reads our words in Portuguese around the client library's and the
// server's own text, which stays as they give it.
TEST(SourceQuery, ErrorsReadInPortugueseAroundTheServersOwnText) {
    // The language is shared by the whole process. Restoring English in a destructor also covers a
    // test that ends early through an exception, since later tests compare English texts. Being
    // declared first, the guard is destroyed last, after the connections and queries of this test.
    struct PortugueseGuard {
        PortugueseGuard() { base::setLanguage(base::Language::Portuguese); }
        ~PortugueseGuard() { base::setLanguage(base::Language::English); }
    } portuguese;
    test::FirebirdDatabase db;
    {
        ConnectionParams params = db.embeddedParams();
        params.vendorLib = "nonexist";
        SqlConnection connection(params, test::readCaseRegional());
        EXPECT_TRUE(contains(messageOf([&] { connection.open(); }),
                             "Não foi possível carregar a biblioteca cliente do Firebird "
                             "\"nonexist\" (configuração VendorLib): "));
    }
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery bad(connection, "PRODUTO");
    bad.addSql("SELECT * FROM NAOEXISTE");
    const std::string msg = messageOf([&] { bad.open(); });
    EXPECT_TRUE(contains(msg, "Consulta PRODUTO: "));
    // Only the prefix changes with the language; this part is the same text as in the English
    // test.
    EXPECT_TRUE(contains(msg, "Table unknown\n-NAOEXISTE"));
    bad.clearSql();
    bad.addSql("SELECT * FROM CADASTRO_ESTOQUE");
    bad.open();
    EXPECT_TRUE(contains(messageOf([&] { bad.fieldByName("NAOEXISTE"); }),
                         "Consulta PRODUTO: campo NAOEXISTE não encontrado"));
}

TEST(SourceQuery, ConnectionCloseClosesItsQueries) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "GRUPOS");
    q.addSql("select codigo from grupos");
    q.open();
    // The query is still open here and nobody closes it: the connection has to know its queries
    // and close them itself.
    connection.close();
    EXPECT_FALSE(q.active());
    EXPECT_FALSE(connection.connected());
    // The statement survived the close, so the query needs no new addSql before it connects and
    // runs again.
    q.open();  // connects again
    EXPECT_TRUE(connection.connected());
    EXPECT_FALSE(q.eof());
}

// The embedded engine's page cache has a fixed small size: with the engine's default of 2,048
// pages the process grew by 16 MiB between a small source and a large one.
TEST(SourceQuery, EmbeddedConnectionKeepsASmallPageCache) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "MANUTENCAO");
    // The value comes from the engine's monitoring table, so this checks the cache in effect and
    // not merely the parameter that was sent.
    q.addSql("select mon$page_buffers as PAGES from mon$database");
    q.open();
    EXPECT_EQ(q.fieldByName("PAGES").asInteger(), 256);
}

// appendString adds to what the buffer holds exactly the text asString gives: texts as stored,
// CHAR with its blanks, nothing for NULL, other kinds through their text.
TEST(SourceQuery, AppendStringAddsTheTextOfAsString) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    SqlQuery q(connection, "MANUTENCAO");
    // The letter is the single byte E3, not a UTF-8 pair, and it must come back unchanged. The
    // letter o after it is no hexadecimal digit, so the escape ends where it should.
    q.addSql("select cast('p\xE3o' as varchar(10)) as VC, cast('ab' as char(4)) as CH,");
    q.addSql("cast(null as varchar(5)) as NV, cast('' as varchar(5)) as EV,");
    q.addSql("cast(12.5 as numeric(9,2)) as NU, cast(7 as integer) as I from rdb$database");
    q.open();
    const struct {
        const char* field;
        const char* text;
    } cases[] = {{"VC", "p\xE3o"}, {"CH", "ab  "}, {"NV", ""},
                 {"EV", ""},       {"NU", "12,5"}, {"I", "7"}};
    for (const auto& c : cases) {
        // The buffer starts with text in it, so replacing instead of appending would be noticed.
        // For NV and EV it must stay exactly "prefix|".
        std::string buffer = "prefix|";
        q.fieldByName(c.field).appendString(buffer);
        EXPECT_EQ(buffer, std::string("prefix|") + c.text) << c.field;
        EXPECT_EQ(q.fieldByName(c.field).asString(), c.text) << c.field;
    }
}

}  // namespace
}  // namespace mig
