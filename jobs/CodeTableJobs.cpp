/*
 * Holds the constant tables for three copies of the same shape. Each has a count statement, a row
 * statement with its source fields, a legacy layout, and steps that tie the two sides together by
 * field name. The arrays stay private to this file, and the constants at its end expose them
 * through spans without copying. Names must therefore agree across the query, the field lists and
 * the steps.
 */
#include "jobs/CodeTableJobs.h"


namespace mig {

namespace {

constexpr const char* kGruposCountLines[] = {"select count(*) as TOTAL from grupos"};
constexpr const char* kGruposSql[] = {"select codigo, descricao from grupos"};
// DESCRICAO may hold 75 characters here, but its legacy field below holds 30.
constexpr SourceFieldDecl kGruposFields[] = {
    {"CODIGO", SourceKind::Integer, 0},
    {"DESCRICAO", SourceKind::Text, 75},
};
constexpr LegacyFieldDecl kGrupoFields[] = {
    {"CODIGO", LegacyKind::Text, 6},      {"DESCRICAO", LegacyKind::Text, 30},
    {"Vendedor", LegacyKind::Float, 0},   {"Promotor", LegacyKind::Float, 0},
    {"Supervisor", LegacyKind::Float, 0}, {"Diretorio", LegacyKind::Text, 60},
    {"Obs", LegacyKind::Memo, 1},
};

constexpr const char* kVendedorCountLines[] = {"select COUNT(*) AS TOTAL from USUARIOS"};
// The salespeople are taken from the users table; its DESCRICAO becomes the legacy NOME.
constexpr const char* kVendedorSql[] = {"select codigo, descricao from USUARIOS"};
constexpr SourceFieldDecl kVendedorFields[] = {
    {"CODIGO", SourceKind::Integer, 0},
    {"DESCRICAO", SourceKind::Text, 40},
};
constexpr LegacyFieldDecl kVendedorLegacyFields[] = {
    {"CODIGO", LegacyKind::Text, 6},    {"NOME", LegacyKind::Text, 30},
    {"ENDERECO", LegacyKind::Text, 40}, {"BAIRRO", LegacyKind::Text, 30},
    {"CIDADE", LegacyKind::Text, 35},   {"UF", LegacyKind::Text, 2},
    {"CEP", LegacyKind::Text, 9},       {"CPF", LegacyKind::Text, 14},
    {"CGC", LegacyKind::Text, 18},      {"FONE", LegacyKind::Text, 30},
    {"FAX", LegacyKind::Text, 30},      {"COMISSAO", LegacyKind::Float, 0},
    {"COMISSAO1", LegacyKind::Float, 0},
};

constexpr const char* kTipoCountLines[] = {"SELECT count(*) as TOTAL FROM ESPECIE"};
constexpr const char* kTipoSql[] = {"SELECT * FROM ESPECIE"};
// VINCULADO is declared because the star returns it, though no step copies it.
constexpr SourceFieldDecl kTipoFields[] = {
    {"NUMERO", SourceKind::FixedText, 2},
    {"DESCRICAO", SourceKind::Text, 25},
    {"VINCULADO", SourceKind::Smallint, 0},
};
constexpr LegacyFieldDecl kTipoLegacyFields[] = {
    {"Codigo", LegacyKind::Float, 0},
    {"Tipo", LegacyKind::Text, 30},
    {"Baixa", LegacyKind::Text, 3},
};

// Only the code and the name are mapped; the other fields of the legacy layout have no step.
constexpr MappingStep kGruposSteps[] = {
    {"CODIGO", Rule::Code, "CODIGO"},
    {"DESCRICAO", Rule::Text, "DESCRICAO"},
};
constexpr MappingStep kVendedorSteps[] = {
    {"CODIGO", Rule::Code, "CODIGO"},
    {"NOME", Rule::Text, "DESCRICAO"},
};
// NUMERO is text of 2 characters while Codigo is a float, hence a conversion where the other two
// jobs use Rule::Code.
constexpr MappingStep kTipoSteps[] = {
    {"Codigo", Rule::TextToFloat, "NUMERO"},
    {"Tipo", Rule::Text, "DESCRICAO"},
};

}  // namespace

// The header declares these names extern, which gives the constants external linkage; without
// that, a const at namespace scope would be visible in this file alone.
const std::span<const char* const> kGruposCount{kGruposCountLines};
const QueryDecl kGruposQuery{"GRUPOS", kGruposSql, kGruposFields};
const TableDecl kGrupoTable{"S_GRUPO", "AUTOMACAO", "Acadgprd.DB", kGrupoFields};
const std::span<const MappingStep> kGruposMapping{kGruposSteps};

const std::span<const char* const> kVendedorCount{kVendedorCountLines};
const QueryDecl kVendedorQuery{"VENDEDOR", kVendedorSql, kVendedorFields};
const TableDecl kVendedorTable{"S_VENDEDOR", "AUTOMACAO", "Acadvend.DB", kVendedorLegacyFields};
const std::span<const MappingStep> kVendedorMapping{kVendedorSteps};

const std::span<const char* const> kTipoCount{kTipoCountLines};
const QueryDecl kTipoQuery{"TIPO", kTipoSql, kTipoFields};
const TableDecl kTipoTable{"S_TIPO", "AUTOMACAO", "AcadTPagto.DB", kTipoLegacyFields};
const std::span<const MappingStep> kTipoMapping{kTipoSteps};

}  // namespace mig
