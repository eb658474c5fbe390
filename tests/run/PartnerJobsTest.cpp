// The clients and suppliers jobs end to end: joins with address and additional-data rows,
// punctuated documents, dates as text, crossed names, texts cut to the legacy sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/JobHarness.h"

namespace mig::test {
namespace {

using Strings = std::vector<std::string>;

// A source text as a legacy field of that size keeps it.
std::string cut(const std::string& text, std::size_t size) {
    return text.substr(0, size);
}

std::string client(int code, const std::string& columns, const std::string& values) {
    return "INSERT INTO CLIENTES (CODIGO, NOME, UF, FIS_JUR, TIPO, CONCEDER_CREDITO, ATIVO" +
           columns + ") VALUES (" + std::to_string(code) + values + ");\n";
}

// The value of one field of the record whose CODIGO is code.
std::string fieldOf(const JobHarness& h, const std::string& table, const std::string& code,
                    const std::string& field) {
    const Strings codes = h.column(table, "CODIGO");
    const Strings values = h.column(table, field);
    for (std::size_t i = 0; i < codes.size(); ++i)
        if (codes[i] == code) return values[i];
    return "<no record " + code + ">";
}

class ClientsJob : public ::testing::Test {
  protected:
    static std::string rows() {
        std::string sql;
        // A client with everything.
        sql += client(42, ", FANTASIA, CONTATO, CNPJ, CPF, IE, RG, TELEFONE, FAX, CELULAR",
                      ", 'Jos\xE9 Concei\xE7\xE3o Ara\xFAjo', 'RS', 'F', 'C', 1, 0, "
                      "'Mercadinho S\xE3o Jo\xE3o de nome comprido demais', "
                      "'\xC2ngela Contato Com Um Nome Maior Que Trinta', "
                      "'12.345.678/0001-95', '123.456.789-09', '1234567890123456789', "
                      "'12345678901234', '(51) 3333-4444', '(51) 3333-4445', '(51)99999-8888'");
        sql +=
            "INSERT INTO CLI_ENDERECOS (CODIGO, ENDERECO, BAIRRO, CEP, CIDADE, UF) VALUES "
            "(42, 'Avenida Borges de Medeiros, 1500, sala 12, fundos', "
            "'Centro Hist\xF3rico de Porto Alegre', '90020 025', "
            "'Santa Vit\xF3ria do Palmar, distrito de Curral Alto', 'SC');\n";
        sql +=
            "INSERT INTO CLI_ADICIONAIS (CODIGO, NASCIMENTO, DATA_CADASTRO, NOME_MAE, NOME_PAI, "
            "CONJUGE) VALUES (42, '1980-05-17', '2001-01-02', 'Maria', NULL, "
            "'C\xF4njuge com um nome de mais de quarenta letras');\n";
        // A client without address or additional-data rows, with empty documents.
        sql += client(2, ", CNPJ, CPF",
                      ", 'Sem Endere\xE7o', 'SC', 'J', 'A', 0, 1, NULL, "
                      "'00000000000'");
        // Long code, a CNPJ of fourteen digits in the CPF column, only the father's name.
        sql += client(1234567, ", CNPJ, CPF",
                      ", 'C\xF3"
                      "digo Longo', 'PR', 'F', 'C', 0, 1, "
                      "'sem digitos', '12345678000100'");
        sql += "INSERT INTO CLI_ENDERECOS (CODIGO, CEP) VALUES (1234567, '1234-567');\n";
        sql += "INSERT INTO CLI_ADICIONAIS (CODIGO, NOME_PAI) VALUES (1234567, 'Pai');\n";
        return sql;
    }
};

TEST_F(ClientsJob, MapsEveryFieldOfAFullClient) {
    JobHarness h(rows());
    h.run(JobId::Clientes);
    EXPECT_EQ(h.progress.maximum, 3);
    EXPECT_TRUE(h.problems("Acadclie.DB").empty());

    struct Expect {
        const char* field;
        std::string value;
    };
    const Expect full[] = {
        {"NOME", "Jos\xE9 Concei\xE7\xE3o Ara\xFAjo"},
        {"FANTASIA", cut("Mercadinho S\xE3o Jo\xE3o de nome comprido demais", 30)},
        {"CONTATO", cut("\xC2ngela Contato Com Um Nome Maior Que Trinta", 30)},
        {"ENDERECO", cut("Avenida Borges de Medeiros, 1500, sala 12, fundos", 40)},
        {"BAIRRO", cut("Centro Hist\xF3rico de Porto Alegre", 20)},
        {"CIDADE", cut("Santa Vit\xF3ria do Palmar, distrito de Curral Alto", 35)},
        {"UF", "RS"},  // the client's own state, not the address row's
        {"CEP", "90020-025"},
        {"FONE", "(51) 3333-4444"},
        {"FAX", "(51) 3333-4445"},
        {"CELULAR", "(51)99999-8888"},
        {"CGC", "12.345.678/0001-95"},
        {"CPF", "123.456.789-09"},
        {"INSCRICAO", cut("1234567890123456789", 15)},
        {"CI", cut("12345678901234", 10)},
        {"DATA_NASC", "17/05/1980"},
        {"DATA_FICHA", "02/01/2001"},
        {"FILIACAO", "Maria/"},
        {"CONJUGE", cut("C\xF4njuge com um nome de mais de quarenta letras", 40)},
        {"PRACA", "000001"},
        {"VENDEDOR", "000001"},
        {"TIPO_ATIV", "000001"},
        {"ATIVO", "A"},
        {"SEXO", "<null>"},
        {"NUM_DEPEND", "<null>"},
        {"ICM_IPI", "<null>"},
    };
    for (const Expect& e : full)
        EXPECT_EQ(fieldOf(h, "Acadclie.DB", "000042", e.field), e.value) << e.field;
}

TEST_F(ClientsJob, MissingRowsAndOddDocumentsGiveEmptyFields) {
    JobHarness h(rows());
    h.run(JobId::Clientes);
    struct Expect {
        const char* code;
        const char* field;
        const char* value;
    };
    const Expect cases[] = {
        // No address or additional data: empty address, empty dates (not day zero), "/".
        {"000002", "ENDERECO", "<null>"},
        {"000002", "CEP", "<null>"},
        {"000002", "DATA_NASC", "<null>"},
        {"000002", "DATA_FICHA", "<null>"},
        {"000002", "FILIACAO", "/"},
        {"000002", "CGC", "<null>"},  // NULL document
        {"000002", "CPF", "<null>"},  // eleven zeros
        // The code is cut to six characters; a CEP of seven digits is dropped.
        {"123456", "CEP", "<null>"},
        {"123456", "CGC", "<null>"},          // no digits at all
        {"123456", "CPF", "12.345.678/000"},  // CNPJ form cut to 14
        {"123456", "FILIACAO", "/Pai"},
        {"123456", "NOME",
         "C\xF3"
         "digo Longo"},
    };
    for (const Expect& e : cases)
        EXPECT_EQ(fieldOf(h, "Acadclie.DB", e.code, e.field), e.value) << e.code << " " << e.field;
}

TEST(ClientsJobTwoAddresses, AKeyedTableTakesTheFirstAndRefusesTheSecond) {
    const std::string rows = client(5, "", ", 'Dois Endere\xE7os', 'RS', 'F', 'C', 0, 1") +
                             "INSERT INTO CLI_ENDERECOS (CODIGO, CIDADE) VALUES (5, 'Canoas');\n"
                             "INSERT INTO CLI_ENDERECOS (CODIGO, CIDADE) VALUES (5, 'Esteio');\n";
    JobHarness keyed(rows);
    try {
        keyed.run(JobId::Clientes);
        FAIL() << "the second record was accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(),
                     "Key violation in Acadclie: CODIGO 000005 is already there (source row 2, "
                     "client 5)");
    }
    EXPECT_EQ(keyed.progress.maximum, 2);
    EXPECT_EQ(keyed.column("Acadclie.DB", "CODIGO"), (Strings{"000005"}));
    EXPECT_TRUE(keyed.problems("Acadclie.DB").empty());

    LegacyTableOptions unkeyed;
    unkeyed.keyed = false;
    JobHarness both(rows, unkeyed);
    both.run(JobId::Clientes);
    Strings cities = both.column("Acadclie.DB", "CIDADE");
    std::sort(cities.begin(), cities.end());
    EXPECT_EQ(cities, (Strings{"Canoas", "Esteio"}));
}

// The shops' layout: Acadclie with a secondary index on NOME, under each language driver of
// the Brazilian applications' tables. Every client is written (names with accents, small
// letters and shared prefixes), and the index holds them in the driver's order (the checker's
// word, which the oracle tests hold against Firebird's collations). A name that ties with
// another but for case and accents (JOÃO, João, Joao) goes where the driver's comparison puts it.
TEST(ClientsJobIndexedNames, WritesEveryNameUnderEachDriver) {
    const Strings names{"Jos\xE9 da Concei\xE7\xE3o Ara\xFAjo",
                        "S\xF3 a m\xE3"
                        "e",
                        "Jos\xE9",
                        "JOS\xC9",
                        "Jose",
                        "Ana",
                        "ana",
                        "An\xE1lia",
                        "Ant\xF4nio Gon\xE7\x61lves",
                        "\xC9rica",
                        "o'Brien",
                        "Concei\xE7\xE3o",
                        "\xC1GUA MINERAL S\xC3O JO\xC3O",
                        "JO\xC3O",
                        "Jo\xE3o",
                        "Joao",
                        "JOAO"};
    auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    for (const char* driver : {"ANSIINTL", "ANSII850", "DBWINUS0"}) {
        SCOPED_TRACE(driver);
        std::string sql;
        for (std::size_t i = 0; i < names.size(); ++i)
            sql += client(static_cast<int>(i + 1), "",
                          ", " + quoted(names[i]) + ", 'SP', 'F', 'C', 0, 1");
        LegacyTableOptions tables;
        tables.driver = driver;
        tables.indexes = {{"Acadclie", "NOME"}};
        JobHarness h(sql, tables);
        Strings expected = names;
        h.run(JobId::Clientes);
        EXPECT_EQ(h.problems("Acadclie.DB"), Strings{});
        Strings written = h.column("Acadclie.DB", "NOME");
        std::sort(written.begin(), written.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(written, expected);
    }
}

TEST(SuppliersJob, CrossesTheNamesAndCopiesPostalCodeAndCnpjAsStored) {
    std::string rows =
        "INSERT INTO FORNECEDORES (CODIGO, NOME, FANTASIA, CONTATO, CNPJ, IE, UF, TELEFONE, FAX, "
        "ATIVO) VALUES (42, 'Distribuidora de Alimentos Ga\xFA"
        "cha Limitada Sociedade', "
        "'Ga\xFA"
        "cha Alimentos e Bebidas do Sul', 'Representante com nome bem longo demais', "
        "'1234567890123456789', '096/1234567', 'RS', '(51) 3333-0000', '(51) 3333-0001', 1);\n"
        "INSERT INTO FOR_ADICIONAIS (CODIGO, EMAIL, SITE) VALUES (42, 'vendas@gaucha.com.br', "
        "'www.gaucha.com.br');\n"
        "INSERT INTO FOR_ENDERECOS (CODIGO, ENDERECO, BAIRRO, CEP, CIDADE, UF) VALUES (42, "
        "'Rua Volunt\xE1rios da P\xE1tria, 2000, pavilh\xE3o 3', 'Navegantes', '90230010', "
        "'Porto Alegre', 'SC');\n"
        // No additional data, no address, an empty trade name.
        "INSERT INTO FORNECEDORES (CODIGO, NOME, FANTASIA, UF, ATIVO) VALUES (1234567, "
        "'Raz\xE3o Social Apenas', '', 'SP', 1);\n";
    JobHarness h(rows);
    h.run(JobId::Fornecedores);
    EXPECT_TRUE(h.problems("Acadforn.DB").empty());

    struct Expect {
        const char* code;
        const char* field;
        std::string value;
    };
    const Expect cases[] = {
        {"000042", "NOME",
         cut("Ga\xFA"
             "cha Alimentos e Bebidas do Sul",
             30)},
        {"000042", "RAZAO_SOCIAL",
         cut("Distribuidora de Alimentos Ga\xFA"
             "cha Limitada Sociedade",
             40)},
        {"000042", "ENDERECO", cut("Rua Volunt\xE1rios da P\xE1tria, 2000, pavilh\xE3o 3", 40)},
        {"000042", "BAIRRO", "Navegantes"},
        {"000042", "CIDADE", "Porto Alegre"},
        {"000042", "UF", "RS"},
        {"000042", "CEP", "90230010"},
        {"000042", "CGC", cut("1234567890123456789", 18)},
        {"000042", "INSCRICAO", "096/1234567"},
        {"000042", "FONE", "(51) 3333-0000"},
        {"000042", "FAX", "(51) 3333-0001"},
        {"000042", "EMAIL", "vendas@gaucha.com.br"},
        {"000042", "PAGINA", "www.gaucha.com.br"},
        {"000042", "REPRESENTANTE", cut("Representante com nome bem longo demais", 35)},
        {"000042", "ATIVIDADE", "000001"},
        {"000042", "CX_POSTAL", "<null>"},
        {"123456", "NOME", "<null>"},  // the legal name does not stand in for the trade name
        {"123456", "RAZAO_SOCIAL", "Raz\xE3o Social Apenas"},
        {"123456", "ENDERECO", "<null>"},
        {"123456", "EMAIL", "<null>"},
        {"123456", "PAGINA", "<null>"},
    };
    for (const Expect& e : cases)
        EXPECT_EQ(fieldOf(h, "Acadforn.DB", e.code, e.field), e.value) << e.code << " " << e.field;
}

}  // namespace
}  // namespace mig::test
