#include "jobs/MappingPlan.h"

#include "jobs/Formatting.h"

namespace mig {

PlannedMapping::PlannedMapping(LegacyTable& table, std::span<const MappingStep> steps,
                               const Regional& regional)
    : regional_(regional) {
    bound_.reserve(steps.size());
    for (const MappingStep& step : steps)
        bound_.push_back(Bound{&step, &table.fieldByName(step.legacyField)});
}

void PlannedMapping::bind(SqlQuery& source) {
    for (Bound& b : bound_) {
        const bool readsSource = b.step->rule != Rule::Fixed;
        b.source = readsSource ? &source.fieldByName(b.step->source) : nullptr;
        b.secondSource = b.step->secondSource ? &source.fieldByName(b.step->secondSource) : nullptr;
    }
}

std::string tributoFor(const std::string& tributacao) {
    // "Substituição tributária" in Windows-1252.
    static const std::string kSubstituicao = "Substitui\xE7\xE3o tribut\xE1ria";
    if (tributacao == kSubstituicao) return "Subst. Tribut\xE1ria";
    if (tributacao == "Normal") return "Tributado";
    return tributacao;
}

void PlannedMapping::writeRow() {
    for (const Bound& b : bound_) {
        LegacyField& out = *b.legacy;
        switch (b.step->rule) {
            case Rule::Code:
                out.setAsString(CompletaCodigo(std::to_string(b.source->asInteger())));
                break;
            case Rule::Text:
                out.setAsString(b.source->asString());
                break;
            case Rule::TrimmedText:
                out.setAsString(trimText(b.source->asString()));
                break;
            case Rule::Cep:
                out.setAsString(FormataCep(SoNumeros(b.source->asString())));
                break;
            case Rule::Document:
                out.setAsString(FormataCpfCnpj(SoNumeros(b.source->asString())));
                break;
            case Rule::DateText:
                // A missing date stays empty: the text of day zero would be a made-up date.
                out.setAsString(b.source->isNull() ? std::string()
                                                   : regional_.formatDate(b.source->asDateTime()));
                break;
            case Rule::Filiation:
                out.setAsString(b.source->asString() + "/" + b.secondSource->asString());
                break;
            case Rule::NameJoin:
                out.setAsString(upperAscii(trimText(b.source->asString())) + " " +
                                upperAscii(trimText(b.secondSource->asString())));
                break;
            case Rule::GroupCode:
                out.setAsString(trimText(CompletaCodigo(b.source->asString())));
                break;
            case Rule::Float:
                out.setAsFloat(b.source->asFloat());
                break;
            case Rule::TextToFloat:
                out.setAsFloat(textToFloat(b.source->asString(), regional_.decimalSeparator));
                break;
            case Rule::Tributo:
                out.setAsString(tributoFor(b.source->asString()));
                break;
            case Rule::Fixed:
                out.setAsString(b.step->source);
                break;
        }
    }
}

}  // namespace mig
