// The products job (a product record and a tax row per stock item) and the product update,
// end to end, both writing the one legacy product table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paradox/Table.h"
#include "settings/DateTime.h"
#include "tests/support/JobHarness.h"

namespace mig::test {
namespace {

using Strings = std::vector<std::string>;

std::string product(int code, const std::string& columns, const std::string& values) {
    return "INSERT INTO CADASTRO_ESTOQUE (CODIGO" + columns + ") VALUES (" + std::to_string(code) +
           values + ");\n";
}

std::string ordinal(int y, int m, int d) {
    return std::to_string(civilToOrdinal({y, m, d}));
}

// Field values of the record whose key field (first field) is key.
std::string valueOf(const JobHarness& h, const std::string& table, const std::string& keyField,
                    const std::string& key, const std::string& field) {
    const Strings keys = h.column(table, keyField);
    const Strings values = h.column(table, field);
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return values[i];
    return "<no record " + key + ">";
}

const std::string kSubstituicao = "Substitui\xE7\xE3o tribut\xE1ria";

std::string productRows() {
    const std::string cols =
        ", BARRAS, GRUPO, NOME, DESCRICAO, UND_V, QTD_ESTOQUE, QTD_MINIMO, PRECO_CUSTO, "
        "PRECO_CONSUMIDOR, ST, ICMS, TRIBUTACAO";
    std::string sql;
    sql += product(1, cols,
                   ", ' 789100 ', 7, '  caf\xE9 torrado ', ' mo\xED"
                   "do fino ', 'UN', 12.5, 2, "
                   "3.25, 5.5, '060', 17, '" +
                       kSubstituicao + "'");
    sql += product(2, cols,
                   ", '2', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                   "'Normal'");
    sql += product(3, cols,
                   ", '3', 1234567, 'nome de produto com quarenta caracteres..', "
                   "'e uma descricao longa', 'KG', 1, 0, 0, 0, '000', 12, 'normal'");
    sql += product(4, cols, ", '4', 1, 'a', 'b', 'CX', 0, 0, 0, 0, '040', 0, NULL");
    sql += product(5, cols,
                   ", 'ABC', 1, 'x', '', 'PC', 0, 0, 0, 0, '010', 7, '" + kSubstituicao + " '");
    return sql;
}

TEST(ProductsJob, WritesAProductAndItsTaxRowPerItem) {
    JobHarness h(productRows());
    const RunSummary summary = h.run(JobId::Produtos);
    EXPECT_EQ(summary.rowsRead, 5);
    EXPECT_EQ(summary.recordsWritten, 10);
    EXPECT_TRUE(h.problems("Acadprod.DB").empty());
    EXPECT_TRUE(h.problems("Aprdtrib.DB").empty());

    struct Expect {
        const char* code;
        const char* field;
        std::string value;
    };
    const Expect products[] = {
        {"789100", "GRUPO", "000007"},
        {"789100", "NOME",
         "CAF\xE9 TORRADO MO\xED"
         "DO FINO"},                   // accented letters stay lower
        {"789100", "UNIDADE", "UN "},  // fixed text keeps its blank
        {"789100", "FORNECEDOR", "000001"},
        {"789100", "SALDO_ATU", "12.5"},
        {"789100", "SALDO_INI", "12.5"},
        {"789100", "EST_MINIMO", "2"},
        {"789100", "PRECO_CUST", "3.25"},
        {"789100", "PRECO_VEND", "5.5"},
        {"789100", "ATIVO", "Ativo"},
        {"789100", "LOCALIZACAO", "<null>"},
        {"789100", "ULTM_COMPRA", "<null>"},
        {"2", "GRUPO", "000000"},
        {"2", "NOME", " "},
        {"2", "SALDO_ATU", "0"},
        {"2", "PRECO_VEND", "0"},
        {"3", "GRUPO", "123456"},
        {"3", "NOME",
         std::string("NOME DE PRODUTO COM QUARENTA CARACTERES.. E UMA DESCRICAO LONGA")
             .substr(0, 60)},
        {"ABC", "NOME", "X "},
    };
    for (const Expect& e : products)
        EXPECT_EQ(valueOf(h, "Acadprod.DB", "CODIGO", e.code, e.field), e.value)
            << e.code << " " << e.field;

    const Expect taxes[] = {
        {"789100", "UF", "RS"},
        {"789100", "PERC_ICM", "17"},
        {"789100", "PERC_ICM1", "17"},
        {"789100", "COD_STRIB", "060"},
        {"789100", "TRIBUTO", "Subst. Tribut\xE1ria"},
        {"789100", "REDU_ICM", "<null>"},
        {"2", "TRIBUTO", "Tributado"},
        {"2", "PERC_ICM", "0"},
        {"3", "TRIBUTO", "normal"},  // other case: copied as read
        {"4", "TRIBUTO", "<null>"},
        {"ABC", "TRIBUTO", (kSubstituicao + " ").substr(0, 21)},  // trailing blank: no match
    };
    for (const Expect& e : taxes)
        EXPECT_EQ(valueOf(h, "Aprdtrib.DB", "COD_PROD", e.code, e.field), e.value)
            << e.code << " " << e.field;
}

TEST(ProductsJob, ADuplicateBarCodeStopsAfterTheFirstItemWhole) {
    JobHarness h(product(1, ", BARRAS, NOME", ", '10', 'um'") +
                 product(2, ", BARRAS, NOME", ", '10', 'dois'"));
    try {
        h.run(JobId::Produtos);
        FAIL() << "the duplicate was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Key violation in Acadprod: CODIGO 10 is already there (source row 2, "
                     "product 10)");
    }
    EXPECT_EQ(h.column("Acadprod.DB", "NOME"), (Strings{"UM "}));
    EXPECT_EQ(h.column("Aprdtrib.DB", "COD_PROD"), (Strings{"10"}));
    EXPECT_TRUE(h.problems("Acadprod.DB").empty());
    EXPECT_TRUE(h.problems("Aprdtrib.DB").empty());
}

TEST(ProductsJob, ATaxRowThatFailsTakesItsProductBackAndTheRowsBeforeItStay) {
    JobHarness h(product(1, ", BARRAS, NOME", ", '10', 'um'") +
                 product(2, ", BARRAS, NOME", ", '20', 'dois'") +
                 product(3, ", BARRAS, NOME", ", '30', 'tres'"));
    {
        // A tax row left without its product: the second item's tax row collides with it.
        auto tax = pdx::Table::open(h.legacyFolder() / "Aprdtrib.DB");
        pdx::Record r = tax->blankRecord();
        r.setText(tax->fieldIndex("COD_PROD"), "20");
        r.setText(tax->fieldIndex("UF"), "RS");  // the key is (COD_PROD, UF)
        tax->insert(r);
    }
    try {
        h.run(JobId::Produtos);
        FAIL() << "the duplicate tax row was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(
            e.what(),
            "Key violation in Aprdtrib: COD_PROD 20, UF RS is already there (source row 2, "
            "product 20)");
    }
    EXPECT_EQ(h.column("Acadprod.DB", "NOME"), (Strings{"UM "}));
    EXPECT_EQ(h.column("Aprdtrib.DB", "COD_PROD"), (Strings{"10", "20"}));
    EXPECT_TRUE(h.problems("Acadprod.DB").empty());
    EXPECT_TRUE(h.problems("Aprdtrib.DB").empty());
}

TEST(ProductUpdate, UpdatesLocationAndDatesOfTheProductsFound) {
    JobHarness h(productRows() +
                 // found, with a date and a timestamp at 14:30 (still that day)
                 "INSERT INTO ESTOQUE VALUES (1, ' 789100 ', ' Prateleira 3 ');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (1, '2024-02-29', '2024-03-01 14:30:00');\n"
                 // found, NULL location and dates
                 "INSERT INTO ESTOQUE VALUES (2, '2', NULL);\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (2, NULL, NULL);\n"
                 // not found: no such code, and a code that differs only in case
                 "INSERT INTO ESTOQUE VALUES (3, '999', 'Nenhum');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (3, '2020-01-01', NULL);\n"
                 "INSERT INTO ESTOQUE VALUES (4, 'abc', 'Caixa');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (4, '2020-01-01', NULL);\n"
                 // two rows for one code: the last location stands, each last date
                 "INSERT INTO ESTOQUE VALUES (5, '3', 'Primeiro');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (5, '2019-12-31', '2019-12-31 08:00:00');\n"
                 "INSERT INTO ESTOQUE VALUES (6, '3', 'Segundo');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (6, NULL, '2021-06-15 00:00:00');\n"
                 // a stock item without additional data is not walked
                 "INSERT INTO ESTOQUE VALUES (7, '4', 'Nunca');\n");
    h.run(JobId::Produtos);
    h.progress.advances = 0;
    const RunSummary summary = h.run(JobId::Atualiza);
    EXPECT_EQ(summary.rowsRead, 6);
    EXPECT_EQ(summary.recordsWritten, 4);
    EXPECT_EQ(h.progress.maximum, 5);  // counted on the products' source
    EXPECT_EQ(h.progress.progress, 5);
    EXPECT_EQ(h.progress.advances, 6);
    EXPECT_TRUE(h.problems("Acadprod.DB").empty());

    struct Expect {
        const char* code;
        const char* field;
        std::string value;
    };
    const Expect cases[] = {
        {"789100", "LOCALIZACAO", "Prateleira 3"},
        {"789100", "ULTM_COMPRA", ordinal(2024, 2, 29)},
        {"789100", "ULTM_VENDA", ordinal(2024, 3, 1)},
        {"789100", "NOME",
         "CAF\xE9 TORRADO MO\xED"
         "DO FINO"},  // the rest stays
        {"2", "LOCALIZACAO", "<null>"},
        {"2", "ULTM_COMPRA", "<null>"},
        {"ABC", "LOCALIZACAO", "<null>"},
        {"3", "LOCALIZACAO", "Segundo"},
        {"3", "ULTM_COMPRA", ordinal(2019, 12, 31)},
        {"3", "ULTM_VENDA", ordinal(2021, 6, 15)},
        {"4", "LOCALIZACAO", "<null>"},
    };
    for (const Expect& e : cases)
        EXPECT_EQ(valueOf(h, "Acadprod.DB", "CODIGO", e.code, e.field), e.value)
            << e.code << " " << e.field;

    // Running again on the same source leaves the table as it was.
    const auto before = h.read("Acadprod.DB").records;
    h.run(JobId::Atualiza);
    EXPECT_EQ(h.read("Acadprod.DB").records, before);
    EXPECT_TRUE(h.problems("Acadprod.DB").empty());
}

// A sale before day zero keeps its own day: the date part of a timestamp is taken toward
// zero, so 29/12/1899 at 06:00 (-1.25) is still the 29th.
TEST(ProductUpdate, ATimestampBeforeDayZeroKeepsItsDay) {
    JobHarness h(product(1, ", BARRAS, NOME", ", '10', 'um'") +
                 product(2, ", BARRAS, NOME", ", '11', 'dois'") +
                 "INSERT INTO ESTOQUE VALUES (1, '10', 'A');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (1, '1899-12-29', '1899-12-29 06:00:00');\n"
                 "INSERT INTO ESTOQUE VALUES (2, '11', 'B');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (2, '1800-01-01', '1800-01-01 23:59:59');\n");
    h.run(JobId::Produtos);
    h.run(JobId::Atualiza);
    EXPECT_EQ(h.column("Acadprod.DB", "ULTM_COMPRA"),
              (Strings{ordinal(1899, 12, 29), ordinal(1800, 1, 1)}));
    EXPECT_EQ(h.column("Acadprod.DB", "ULTM_VENDA"),
              (Strings{ordinal(1899, 12, 29), ordinal(1800, 1, 1)}));
}

TEST(ProductUpdate, BothAliasesOnOneFolderShareOneTable) {
    JobHarness h(product(1, ", BARRAS, NOME", ", '10', 'um'") +
                 "INSERT INTO ESTOQUE VALUES (1, '10', 'Corredor 1');\n"
                 "INSERT INTO EST_ADICIONAIS VALUES (1, '2023-05-05', NULL);\n");
    // The update's alias reaches the same folder by another path.
    Settings other = h.settings();
    other.aliasAutomac = h.legacyFolder() / "." / "";
    Session second(other);

    h.run(JobId::Produtos);
    RecordingProgress progress;
    CountingPump pump;
    second.runJob(JobId::Atualiza, progress, pump);

    EXPECT_TRUE(h.problems("Acadprod.DB").empty());
    EXPECT_EQ(h.column("Acadprod.DB", "LOCALIZACAO"), (Strings{"Corredor 1"}));
    EXPECT_EQ(h.column("Acadprod.DB", "ULTM_COMPRA"), (Strings{ordinal(2023, 5, 5)}));
    EXPECT_EQ(h.column("Acadprod.DB", "NOME"), (Strings{"UM "}));
}

}  // namespace
}  // namespace mig::test
