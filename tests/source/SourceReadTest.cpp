// Reads of every field kind through the embedded engine, as a table of cases (the same table
// runs over the server in tests/server).
#include <gtest/gtest.h>

#include "source/SourceQuery.h"
#include "tests/support/FirebirdFixture.h"
#include "tests/support/FirebirdReadCases.h"

namespace mig {
namespace {

TEST(SourceRead, EveryKindReadsAsTheLegacyPlatformDid) {
    test::FirebirdDatabase db;
    SqlConnection connection(db.embeddedParams(), test::readCaseRegional());
    test::checkReadCases(connection);
}

TEST(SourceRead, RegionalFormatsShapeTheTexts) {
    test::FirebirdDatabase db;
    Regional regional;
    regional.shortDateFormat = "yyyy/MM/dd";
    regional.dateSeparator = '.';
    regional.longTimeFormat = "HH'h'mm";
    regional.decimalSeparator = '.';
    SqlConnection connection(db.embeddedParams(), regional);
    SqlQuery q(connection, "Q");
    q.addSql(
        "select c.limite_credito, a.nascimento, e.ultima_venda from clientes c, cli_adicionais a,");
    q.addSql("est_adicionais e where c.codigo = 1 and a.codigo = 1 and e.codigo = 2");
    q.open();
    EXPECT_EQ(q.fieldByName("LIMITE_CREDITO").asString(), "1500.5");
    EXPECT_EQ(q.fieldByName("NASCIMENTO").asString(), "1961.07.04");
    EXPECT_EQ(q.fieldByName("ULTIMA_VENDA").asString(), "2024.03.01 14h05");
}

// A dialect-1 database keeps DATE as a timestamp and NUMERIC(15,8) as a double; the legacy
// platform took both under the declared kinds date and numeric.
TEST(SourceRead, DialectOneDateAndNumeric) {
    test::FirebirdDatabase db({.schema = false, .rows = false, .dialect = 1},
                              "CREATE TABLE T (D DATE, N NUMERIC(15,8), S NUMERIC(4,1));\n"
                              "INSERT INTO T VALUES ('2024-02-29 10:30:00', 0.1, 12.5);\n");
    ConnectionParams params = db.embeddedParams();
    params.sqlDialect = 1;
    SqlConnection connection(params, test::readCaseRegional());
    SqlQuery q(connection, "T");
    q.addSql("select d, n, s from t");
    q.declareField("D", SourceKind::Date);
    q.declareField("N", SourceKind::Numeric);
    q.declareField("S", SourceKind::Numeric);
    q.open();
    EXPECT_EQ(q.fieldByName("D").asString(), "29/02/2024");
    EXPECT_DOUBLE_EQ(q.fieldByName("D").asDateTime(),
                     ordinalToDateTime(civilToOrdinal(CivilDate{2024, 2, 29})));
    EXPECT_EQ(q.fieldByName("N").asString(), "0,1");
    EXPECT_EQ(q.fieldByName("N").asFloat(), 0.1);
    EXPECT_EQ(q.fieldByName("S").asString(), "12,5");
}

}  // namespace
}  // namespace mig
