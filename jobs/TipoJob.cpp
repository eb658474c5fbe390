// The payment kinds job: a number and a description per kind.
#include "jobs/JobList.h"

namespace mig {

namespace {

constexpr const char* kCountSql[] = {"SELECT count(*) as TOTAL FROM ESPECIE"};
constexpr const char* kSql[] = {"SELECT * FROM ESPECIE"};
// NUMERO is text here although the legacy Codigo is a number, which is why its step has to convert
// it.
constexpr SourceFieldDecl kSourceFields[] = {
    {"NUMERO", SourceKind::FixedText, 2},
    {"DESCRICAO", SourceKind::Text, 25},
    {"VINCULADO", SourceKind::Smallint, 0},
};
constexpr QueryDecl kQuery{"TIPO", kSql, kSourceFields};

// No step fills Baixa, and VINCULADO from the source is not carried over.
constexpr LegacyFieldDecl kLegacyFields[] = {
    {"Codigo", LegacyKind::Float, 0},
    {"Tipo", LegacyKind::Text, 30},
    {"Baixa", LegacyKind::Text, 3},
};
constexpr TableDecl kTable{"S_TIPO", "AUTOMACAO", "AcadTPagto.DB", kLegacyFields};

// A NUMERO of "05" or "5 " is written as 5. An empty or non-numeric one makes textToFloat throw,
// and writeRow turns that into a LegacyError that names the table and Codigo.
constexpr MappingStep kSteps[] = {
    {"Codigo", Rule::TextToFloat, "NUMERO"},
    {"Tipo", Rule::Text, "DESCRICAO"},
};
constexpr TableWrite kWrites[] = {{&kTable, kSteps}};

}  // namespace

const Job kTipoJob{
    .id = JobId::Tipo,
    .cliName = "tipo",
    .caption = "TIPO DE PAGAMENTO",
    .button = "Button5",
    .gauge = "Gauge5",
    .walk = Walk::CopyRows,
    .countSql = kCountSql,
    .source = &kQuery,
    .tables = kWrites,
};

}  // namespace mig
