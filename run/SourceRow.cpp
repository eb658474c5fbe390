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

std::string SourceRow::where() const {
    std::string text = "source row " + std::to_string(number);
    if (const std::string k = key(); !k.empty())
        text += ", " + std::string(noun) + " " + windows1252ToUtf8(k);
    return text;
}

SourceRowName sourceRowName(JobId job) {
    switch (job) {
        case JobId::Grupos:
            return {"CODIGO", "group"};
        case JobId::Vendedor:
            return {"CODIGO", "salesperson"};
        case JobId::Clientes:
            return {"CODIGO", "client"};
        case JobId::Fornecedores:
            return {"CODIGO", "supplier"};
        case JobId::Tipo:
            return {"NUMERO", "payment kind"};
        case JobId::Produtos:
        case JobId::Atualiza:
            return {"BARRAS", "product"};
    }
    return {nullptr, "row"};
}

}  // namespace mig
