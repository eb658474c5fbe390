// The product groups job: a code and a description per group.
#include "jobs/JobList.h"

namespace mig {

namespace {

constexpr const char* kCountSql[] = {"select count(*) as TOTAL from grupos"};
constexpr const char* kSql[] = {"select codigo, descricao from grupos"};
constexpr SourceFieldDecl kSourceFields[] = {
    {"CODIGO", SourceKind::Integer, 0},
    {"DESCRICAO", SourceKind::Text, 75},
};
constexpr QueryDecl kQuery{"GRUPOS", kSql, kSourceFields};

// Only CODIGO and DESCRICAO have a step; the other five fields are declared as part of the layout.
// DESCRICAO holds 30 bytes where the source column allows 75.
constexpr LegacyFieldDecl kLegacyFields[] = {
    {"CODIGO", LegacyKind::Text, 6},      {"DESCRICAO", LegacyKind::Text, 30},
    {"Vendedor", LegacyKind::Float, 0},   {"Promotor", LegacyKind::Float, 0},
    {"Supervisor", LegacyKind::Float, 0}, {"Diretorio", LegacyKind::Text, 60},
    {"Obs", LegacyKind::Memo, 1},
};
constexpr TableDecl kTable{"S_GRUPO", "AUTOMACAO", "Acadgprd.DB", kLegacyFields};

// Group 7 is written as 000007. The products job pads its GRUPO to the same six characters, so
// both must change together for products to keep matching their group.
constexpr MappingStep kSteps[] = {
    {"CODIGO", Rule::Code, "CODIGO"},
    {"DESCRICAO", Rule::Text, "DESCRICAO"},
};
constexpr TableWrite kWrites[] = {{&kTable, kSteps}};

}  // namespace

// The extern declaration in JobList.h gives this const object external linkage, which jobList
// needs to take its address.
const Job kGruposJob{
    .id = JobId::Grupos,
    .cliName = "grupos",
    .caption = "GRUPOS",
    .button = "Button1",
    .gauge = "Gauge1",
    .walk = Walk::CopyRows,
    .countSql = kCountSql,
    .source = &kQuery,
    .tables = kWrites,
};

}  // namespace mig
