// The product update: location and last purchase and sale dates of the products already in the
// legacy table, found by their code. The rows are read on MANUTENCAO itself; a row whose code
// finds no product is passed over.
#include "jobs/JobList.h"

namespace mig {

namespace {

constexpr const char* kCountSql[] = {"SELECT count(*) as TOTAL FROM CADASTRO_ESTOQUE"};
constexpr const char* kRowSql[] = {
    " select",
    " e.CODIGO,",
    "  E.BARRAS,",
    "e.LOCALIZACAO,",
    "ea.ULTIMA_COMPRA,",
    "EA.ULTIMA_VENDA",
    "FROM",
    " estoque e, est_ADICIONAIS ea",
    "WHERE",
    "   ea.codigo = e.codigo",
};

using L = LegacyKind;
constexpr LegacyFieldDecl kLegacyFields[] = {
    {"CODIGO", L::Text, 20},
    {"ULTM_COMPRA", L::Date, 0},
    {"ULTM_VENDA", L::Date, 0},
    {"LOCALIZACAO", L::Text, 50},
};
// The product table again, under the other alias, with the fields the update touches.
constexpr TableDecl kTable{"S_PRODUTOS", "AUTOMAC", "Acadprod.DB", kLegacyFields};

// A missing date, or a value that is not a date, leaves the field as it was.
constexpr MappingStep kSteps[] = {
    {"LOCALIZACAO", Rule::TrimmedText, "LOCALIZACAO"},
    {"ULTM_COMPRA", Rule::DayIfAny, "ULTIMA_COMPRA"},
    {"ULTM_VENDA", Rule::DayIfAny, "ULTIMA_VENDA"},
};
constexpr TableWrite kWrites[] = {{&kTable, kSteps}};

}  // namespace

const Job kAtualizaJob{
    .id = JobId::Atualiza,
    .cliName = "atualiza",
    .caption = "ATUALIZA PRODUTOS",
    .button = "Button7",
    .gauge = "Gauge7",
    .walk = Walk::UpdateFound,
    .countSql = kCountSql,
    .source = nullptr,
    .rowSql = kRowSql,
    .tables = kWrites,
    .key = {.legacyField = "CODIGO", .source = "BARRAS"},
};

}  // namespace mig
