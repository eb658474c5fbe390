// The salespeople job: a code and a name per user.
#include "jobs/JobList.h"

namespace mig {

namespace {

constexpr const char* kCountSql[] = {"select COUNT(*) AS TOTAL from USUARIOS"};
// Names just the two columns the mapping needs, in the order kSourceFields declares them. With no
// WHERE in either statement, the count covers the same users.
constexpr const char* kSql[] = {"select codigo, descricao from USUARIOS"};
constexpr SourceFieldDecl kSourceFields[] = {
    {"CODIGO", SourceKind::Integer, 0},
    {"DESCRICAO", SourceKind::Text, 40},
};
constexpr QueryDecl kQuery{"VENDEDOR", kSql, kSourceFields};

// The whole layout is declared, though only CODIGO and NOME have a step. NOME holds 30 bytes where
// the source DESCRICAO allows 40.
constexpr LegacyFieldDecl kLegacyFields[] = {
    {"CODIGO", LegacyKind::Text, 6},     {"NOME", LegacyKind::Text, 30},
    {"ENDERECO", LegacyKind::Text, 40},  {"BAIRRO", LegacyKind::Text, 30},
    {"CIDADE", LegacyKind::Text, 35},    {"UF", LegacyKind::Text, 2},
    {"CEP", LegacyKind::Text, 9},        {"CPF", LegacyKind::Text, 14},
    {"CGC", LegacyKind::Text, 18},       {"FONE", LegacyKind::Text, 30},
    {"FAX", LegacyKind::Text, 30},       {"COMISSAO", LegacyKind::Float, 0},
    {"COMISSAO1", LegacyKind::Float, 0},
};
constexpr TableDecl kTable{"S_VENDEDOR", "AUTOMACAO", "Acadvend.DB", kLegacyFields};

// User 42 becomes 000042. A code of seven digits is not shortened by the padding and exceeds the
// six bytes of CODIGO.
constexpr MappingStep kSteps[] = {
    {"CODIGO", Rule::Code, "CODIGO"},
    {"NOME", Rule::Text, "DESCRICAO"},
};
constexpr TableWrite kWrites[] = {{&kTable, kSteps}};

}  // namespace

const Job kVendedorJob{
    .id = JobId::Vendedor,
    .cliName = "vendedor",
    .caption = "VENDEDOR",
    .button = "Button2",
    .gauge = "Gauge2",
    .walk = Walk::CopyRows,
    .countSql = kCountSql,
    .source = &kQuery,
    .tables = kWrites,
};

}  // namespace mig
