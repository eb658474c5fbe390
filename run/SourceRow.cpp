/*
 * Turns the current source row into what messages need: its trimmed code, its place in UTF-8, and
 * the column and noun that identify the rows of a job.
 */
#include "jobs/Formatting.h"
#include "legacy/LegacyText.h"
#include "run/RunObserver.h"

namespace mig {

std::string SourceRow::key() const {
    if (code == nullptr || code->isNull()) return {};
    try {
        return std::string(trimText(code->asString()));
    } catch (const std::exception&) {
        return {};  // the message says where without it (and a run's end never throws here)
    }
}

RowPlace SourceRow::place() const {
    // A row without a readable code still gets a place: its number and noun, with an empty code.
    return RowPlace{number, noun, windows1252ToUtf8(key())};
}

SourceRowName sourceRowName(JobId job) {
    switch (job) {
        case JobId::Grupos:
            return {"CODIGO", &msg::RowKindGroup};
        case JobId::Vendedor:
            return {"CODIGO", &msg::RowKindSalesperson};
        case JobId::Clientes:
            return {"CODIGO", &msg::RowKindClient};
        case JobId::Fornecedores:
            return {"CODIGO", &msg::RowKindSupplier};
        case JobId::Tipo:
            return {"NUMERO", &msg::RowKindPaymentKind};
        case JobId::Produtos:
        case JobId::Atualiza:
            return {"BARRAS", &msg::RowKindProduct};
    }
    // Reached only by a JobId with no case above; no column then identifies the row.
    return {nullptr, &msg::RowKindRow};
}

}  // namespace mig
