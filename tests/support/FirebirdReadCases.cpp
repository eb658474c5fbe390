/*
 * Holds a table of single-value reads from a Firebird database and runs it against whatever
 * connection it is given. A case carries its SQL, the declared field kind, the accessor to use and
 * the expected value; checkReadCases opens a query for it, reads the column V and compares. The
 * expected texts depend on the formats of readCaseRegional, which checkReadCases does not apply
 * itself, so the caller has to set the connection up with them. The expected values also depend on
 * the fixture rows, so the table and those rows have to change together.
 */
#include "tests/support/FirebirdReadCases.h"

#include <gtest/gtest.h>

namespace mig::test {

namespace {

// Goes through the same calendar functions as the program, so the expected dates use its day
// numbering and no day numbers have to be written out.
double day(int y, int m, int d) {
    return ordinalToDateTime(civilToOrdinal(CivilDate{y, m, d}));
}

// The column is named V because checkReadCases declares and reads a field of just that name. The
// rest holds the table and a condition that should leave one row, as only the first is read.
std::string from(const std::string& column, const std::string& rest) {
    return "select " + column + " as V from " + rest;
}

}  // namespace

// These formats show in the expected texts: 4 July 1961 is 04/07/1961, and 1500.5 is 1500,5.
// Changing one here means changing those texts.
Regional readCaseRegional() {
    Regional r;
    r.shortDateFormat = "dd/MM/yyyy";
    r.dateSeparator = '/';
    r.longTimeFormat = "hh:mm:ss";
    r.decimalSeparator = ',';
    return r;
}

// Returns a table built on the first call and kept for the life of the program, so the reference
// stays valid. In a case only one of the last two members counts: text for AsString, number for
// the other reads; the unused one is left empty or 0.
const std::vector<ReadCase>& readCases() {
    using K = SourceKind;
    // Three customers cover most of the cases: the first has mainly filled fields, the second
    // mainly NULL ones, the third the texts with blanks or of full length.
    const std::string c1 = "clientes where codigo = 1";
    const std::string c2 = "clientes where codigo = 2";
    const std::string c3 = "clientes where codigo = 3";
    // Accented letters are written as Windows-1252 byte escapes. A hex escape takes in every hex
    // digit that follows it, so a letter from a to f right after one needs the literal split. The
    // binary case gives its length of 3 because its first byte is zero, where a plain C string
    // would end. The long memo has 30000 + 30000 + 3 = 60003 characters, with different ends so
    // that a lost or repeated part shows. The timestamp 14:05:09 is 50709 seconds, added to the
    // day as 50709 / 86400.
    static const std::vector<ReadCase> cases = {
        {"integer as text", from("codigo", "grupos where codigo = 42"), K::Integer, Read::AsString,
         "42", 0},
        {"negative integer as text", from("codigo", "grupos where codigo = -5"), K::Integer,
         Read::AsString, "-5", 0},
        {"integer", from("codigo", "grupos where codigo = 1234567"), K::Integer, Read::AsInteger,
         "", 1234567},
        {"NULL integer as text", from("vendedor", c2), K::Integer, Read::AsString, "", 0},
        {"NULL integer", from("vendedor", c2), K::Integer, Read::AsInteger, "", 0},
        {"smallint as text", from("dia_acerto", c1), K::Smallint, Read::AsString, "10", 0},
        {"smallint", from("dia_acerto", c1), K::Smallint, Read::AsInteger, "", 10},
        {"NULL smallint", from("dia_acerto", c2), K::Smallint, Read::AsInteger, "", 0},
        {"count", "select count(*) as V from clientes", K::Largeint, Read::AsInteger, "", 3},
        {"count as text", "select count(*) as V from clientes", K::Largeint, Read::AsString, "3",
         0},
        {"Windows-1252 bytes pass through", from("nome", c1), K::Text, Read::AsString,
         "Jos\xE9 Concei\xE7\xE3o Ara\xFAjo", 0},
        {"text at its full length, not cut", from("fantasia", c3), K::Text, Read::AsString,
         std::string(75, 'F'), 0},
        {"blanks around a text stay", from("contato", c3), K::Text, Read::AsString,
         "  com brancos  ", 0},
        {"NULL text", from("fantasia", c2), K::Text, Read::AsString, "", 0},
        {"fixed text filled with blanks", from("uf", c3), K::FixedText, Read::AsString, "P ", 0},
        {"fixed text", from("numero", "especie where descricao = 'Cheque pr\xE9-datado'"),
         K::FixedText, Read::AsString, "2 ", 0},
        {"date as text", from("nascimento", "cli_adicionais where codigo = 1"), K::Date,
         Read::AsString, "04/07/1961", 0},
        {"date", from("nascimento", "cli_adicionais where codigo = 1"), K::Date, Read::AsDateTime,
         "", day(1961, 7, 4)},
        {"day zero", from("nascimento", "cli_adicionais where codigo = 3"), K::Date,
         Read::AsDateTime, "", 0},
        {"the first day of year 1", from("data_cadastro", "cli_adicionais where codigo = 3"),
         K::Date, Read::AsString, "01/01/0001", 0},
        {"the first day of year 1 as a date",
         from("data_cadastro", "cli_adicionais where codigo = 3"), K::Date, Read::AsDateTime, "",
         day(1, 1, 1)},
        {"NULL date as text", from("ultima_venda", "cli_adicionais where codigo = 3"), K::Date,
         Read::AsString, "", 0},
        {"NULL date is day zero", from("ultima_venda", "cli_adicionais where codigo = 3"), K::Date,
         Read::AsDateTime, "", 0},
        {"timestamp at midnight shows the date only",
         from("ultima_venda", "est_adicionais where codigo = 1"), K::Timestamp, Read::AsString,
         "29/02/2024", 0},
        {"timestamp with a time", from("ultima_venda", "est_adicionais where codigo = 2"),
         K::Timestamp, Read::AsString, "01/03/2024 14:05:09", 0},
        {"timestamp", from("ultima_venda", "est_adicionais where codigo = 2"), K::Timestamp,
         Read::AsDateTime, "", day(2024, 3, 1) + (14 * 3600 + 5 * 60 + 9) / 86400.0},
        {"NULL timestamp", from("ultima_venda", "est_adicionais where codigo = 3"), K::Timestamp,
         Read::AsString, "", 0},
        {"numeric as text", from("limite_credito", c1), K::Numeric, Read::AsString, "1500,5", 0},
        {"numeric", from("limite_credito", c1), K::Numeric, Read::AsFloat, "", 1500.5},
        {"smallest negative numeric", from("a_receber", c1), K::Numeric, Read::AsString,
         "-0,00000001", 0},
        {"smallest negative numeric as float", from("a_receber", c1), K::Numeric, Read::AsFloat, "",
         -1e-8},
        {"largest numeric(15,8)", from("recebido", c1), K::Numeric, Read::AsString,
         "92233720368,54775807", 0},
        {"largest numeric(15,8) to the nearest double", from("recebido", c1), K::Numeric,
         Read::AsFloat, "", 92233720368.54775807},
        {"zero numeric", from("atrasado", c1), K::Numeric, Read::AsString, "0", 0},
        {"NULL numeric as text", from("limite_credito", c2), K::Numeric, Read::AsString, "", 0},
        {"NULL numeric", from("limite_credito", c2), K::Numeric, Read::AsFloat, "", 0},
        {"memo whole, line breaks and accents", from("observacoes", c1), K::Memo, Read::AsString,
         "Cliente desde 1998.\nPrefere entrega \xE0 tarde; n\xE3o aceita cheque.", 0},
        {"memo longer than a read buffer", from("observacoes", c2), K::Memo, Read::AsString,
         std::string(30000, 'x') + std::string(30000, 'y') + "fim", 0},
        {"empty memo", from("observacoes", c3), K::Memo, Read::AsString, "", 0},
        {"binary blob with a zero byte", from("foto", c1), K::Blob, Read::AsString,
         std::string("\x00\xFF\x10", 3), 0},
        {"NULL blob", from("foto", c2), K::Blob, Read::AsString, "", 0},
    };
    return cases;
}

void checkReadCases(SqlConnection& connection) {
    for (const ReadCase& c : readCases()) {
        // Every failure below, also one reported by the catch, carries the description and SQL of
        // its case, which the shared lines of this loop could not tell.
        SCOPED_TRACE(c.what + ": " + c.sql);
        // A new query for each case, so no SQL or declared field is left over from the one before.
        SqlQuery query(connection, "Q");
        query.addSql(c.sql);
        // Declared before the query is opened, with the kind the case expects the column to have.
        query.declareField("V", c.kind);
        try {
            query.open();
            // Without a row there is no value to compare, so the check comes before the field is
            // read.
            ASSERT_FALSE(query.eof());
            SqlField& f = query.fieldByName("V");
            switch (c.read) {
                case Read::AsString:
                    // Compares whole strings, so trailing blanks and zero bytes count: the fixed
                    // text P followed by a blank differs from P alone.
                    EXPECT_EQ(f.asString(), c.text);
                    break;
                case Read::AsInteger:
                    // The expected number is kept as a double, which holds every 32-bit integer
                    // exactly, so the cast loses nothing.
                    EXPECT_EQ(f.asInteger(), static_cast<int>(c.number));
                    break;
                case Read::AsFloat:
                    // Exact on purpose: for 92233720368.54775807 the compiler rounds the literal
                    // to the nearest double, and the read has to give that same double.
                    EXPECT_EQ(f.asFloat(), c.number);
                    break;
                case Read::AsDateTime:
                    // Allows a few units in the last place, because a time of day such as 50709 /
                    // 86400 has no exact binary fraction.
                    EXPECT_DOUBLE_EQ(f.asDateTime(), c.number);
                    break;
            }
        } catch (const std::exception& e) {
            // An exception counts as a failure of this case only, and the loop goes on with the
            // next.
            ADD_FAILURE() << e.what();
        }
    }
}

}  // namespace mig::test
