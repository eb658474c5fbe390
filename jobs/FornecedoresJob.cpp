// The suppliers job: suppliers joined with their additional data and address rows.
#include "jobs/JobList.h"

namespace mig {

namespace {

// Repeats both joins of the row statement, because a supplier with two address rows comes out as
// two rows; counting FORNECEDORES alone would then give a TOTAL below the rows read. Change the
// joins in both statements together.
constexpr const char* kCountSql[] = {
    "SELECT COUNT(*) AS TOTAL FROM FORNECEDORES F",
    "LEFT JOIN FOR_ADICIONAIS FA ON (F.CODIGO = FA.CODIGO)",
    "LEFT JOIN FOR_ENDERECOS FE ON (F.CODIGO = FE.CODIGO)",
};

// LEFT JOIN keeps a supplier that has no additional or address row; the columns from that side are
// then NULL. CODIGO is in all three tables, so the result holds it three times.
constexpr const char* kSql[] = {
    "SELECT F.*, FA.*,  FE.*  FROM FORNECEDORES F",
    "LEFT JOIN FOR_ADICIONAIS FA ON (F.CODIGO = FA.CODIGO)",
    "LEFT JOIN FOR_ENDERECOS FE ON (F.CODIGO = FE.CODIGO)",
};

using K = SourceKind;
// Follows the column order of the select: FORNECEDORES, then FOR_ADICIONAIS from CODIGO_1, then
// FOR_ENDERECOS from CODIGO_2. The suffixes tell repeated names apart, so the mapping's UF is the
// supplier's own and not UF_1 of the address row.
constexpr SourceFieldDecl kSourceFields[] = {
    {"CODIGO", K::Integer, 0},
    {"NOME", K::Text, 75},
    {"FANTASIA", K::Text, 75},
    {"CONTATO", K::Text, 75},
    {"CNPJ", K::Text, 19},
    {"CPF", K::Text, 14},
    {"IE", K::Text, 19},
    {"RG", K::Text, 14},
    {"UF", K::FixedText, 2},
    {"TELEFONE", K::Text, 14},
    {"FAX", K::Text, 14},
    {"CELULAR", K::Text, 14},
    {"DIA_ACERTO", K::Smallint, 0},
    {"A_PAGAR", K::Numeric, 0},
    {"ATRASADO", K::Numeric, 0},
    {"PAGO", K::Numeric, 0},
    {"JUROS", K::Numeric, 0},
    {"OBSERVACOES", K::Memo, 0},
    {"ATIVO", K::Smallint, 0},
    {"OPERADOR", K::Integer, 0},
    {"CODIGO_1", K::Integer, 0},
    {"EMAIL", K::Text, 50},
    {"SITE", K::Text, 50},
    {"ULTIMA_COMPRA", K::Date, 0},
    {"DATA_CADASTRO", K::Date, 0},
    {"TELEFONE_RECADO", K::Text, 14},
    {"CODIGO_2", K::Integer, 0},
    {"ENDERECO", K::Text, 100},
    {"COMPLEMENTO", K::Text, 50},
    {"BAIRRO", K::Text, 50},
    {"CEP", K::Text, 9},
    {"CIDADE", K::Text, 50},
    {"UF_1", K::FixedText, 2},
    {"PAIS", K::Text, 50},
    {"NUMERO", K::Text, 10},
};

using L = LegacyKind;
// No step fills CX_POSTAL and OBS. Some widths are tighter than the source: NOME takes 30 bytes
// where FANTASIA can bring 75, and ENDERECO 40 where the source allows 100.
constexpr LegacyFieldDecl kLegacyFields[] = {
    {"CODIGO", L::Text, 6},
    {"NOME", L::Text, 30},
    {"RAZAO_SOCIAL", L::Text, 40},
    {"ENDERECO", L::Text, 40},
    {"BAIRRO", L::Text, 20},
    {"CIDADE", L::Text, 35},
    {"UF", L::Text, 2},
    {"CEP", L::Text, 9},
    {"CX_POSTAL", L::Text, 5},
    {"CGC", L::Text, 18},
    {"INSCRICAO", L::Text, 20},
    {"FONE", L::Text, 30},
    {"FAX", L::Text, 30},
    {"REPRESENTANTE", L::Text, 35},
    {"OBS", L::Memo, 1},
    {"ATIVIDADE", L::Text, 6},
    {"EMAIL", L::Text, 60},
    {"PAGINA", L::Text, 60},
};

// The legacy NOME takes the trade name and RAZAO_SOCIAL the legal name; postal code and CNPJ
// go as they are stored.
constexpr MappingStep kSteps[] = {
    {"CODIGO", Rule::Code, "CODIGO"},
    {"NOME", Rule::Text, "FANTASIA"},
    {"RAZAO_SOCIAL", Rule::Text, "NOME"},
    {"ENDERECO", Rule::Text, "ENDERECO"},
    {"BAIRRO", Rule::Text, "BAIRRO"},
    {"CIDADE", Rule::Text, "CIDADE"},
    {"UF", Rule::Text, "UF"},
    {"CEP", Rule::Text, "CEP"},
    {"CGC", Rule::Text, "CNPJ"},
    {"INSCRICAO", Rule::Text, "IE"},
    {"FONE", Rule::Text, "TELEFONE"},
    {"FAX", Rule::Text, "FAX"},
    {"EMAIL", Rule::Text, "EMAIL"},
    {"PAGINA", Rule::Text, "SITE"},
    {"REPRESENTANTE", Rule::Text, "CONTATO"},
    {"ATIVIDADE", Rule::Fixed, "000001"},
};

constexpr QueryDecl kQuery{"FORNECEDORES", kSql, kSourceFields};
constexpr TableDecl kTable{"S_FORNECEDOR", "AUTOMACAO", "Acadforn.DB", kLegacyFields};
constexpr TableWrite kWrites[] = {{&kTable, kSteps}};

}  // namespace

// CopyRows makes one record per joined row, so a supplier with two address rows yields two records
// with the same CODIGO.
const Job kFornecedoresJob{
    .id = JobId::Fornecedores,
    .cliName = "fornecedores",
    .caption = "FORNECEDORES",
    .button = "Button4",
    .gauge = "Gauge4",
    .walk = Walk::CopyRows,
    .countSql = kCountSql,
    .source = &kQuery,
    .tables = kWrites,
};

}  // namespace mig
