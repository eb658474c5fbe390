#include "jobs/MappingPlan.h"

#include <cmath>
#include <optional>

#include "base/Messages.h"
#include "jobs/Formatting.h"
#include "legacy/LegacyText.h"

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

std::string_view tributoFor(std::string_view tributacao) {
    // "Substituição tributária" in Windows-1252.
    constexpr std::string_view kSubstituicao = "Substitui\xE7\xE3o tribut\xE1ria";
    if (tributacao == kSubstituicao) return "Subst. Tribut\xE1ria";
    if (tributacao == "Normal") return "Tributado";
    return tributacao;
}

namespace {

// The field's text in buffer, in place of what it held.
std::string& readInto(std::string& buffer, const SqlField& field) {
    buffer.clear();
    field.appendString(buffer);
    return buffer;
}

// The day a source column gives: a date or timestamp column by its date part (a sale at 14:30
// is still that day; before day zero too: -1.25 is 29/12/1899 at 06:00), a text by the short
// date format. Nothing for NULL, a blank text or a text that is not one date.
std::optional<TDateTime> dayOf(const SqlField& field, std::string& text, const Regional& regional) {
    if (field.isNull()) return std::nullopt;
    if (field.kind() == SourceKind::Date || field.kind() == SourceKind::Timestamp)
        return ordinalToDateTime(dateTimeToOrdinal(field.asDateTime()));
    const std::string_view day = trimText(readInto(text, field));
    TDateTime value = 0;
    if (day.empty() || !regional.parseDate(day, value)) return std::nullopt;
    return value;
}

}  // namespace

void PlannedMapping::writeRow() {
    for (const Bound& b : bound_) {
        try {
            writeStep(b);
        } catch (const LegacyError&) {
            throw;
        } catch (const ConversionError& e) {
            throw fieldError(LegacyErrorKind::BadNumber, b, e.what());
        } catch (const DataError& e) {
            // A source value its read cannot convert (a text that is no whole number, ...).
            const Rule rule = b.step->rule;
            const bool number = rule == Rule::Code || rule == Rule::Float;
            throw fieldError(number ? LegacyErrorKind::BadNumber : LegacyErrorKind::BadValue, b,
                             e.what());
        }
    }
}

void PlannedMapping::writeStep(const Bound& b) {
    LegacyField& out = *b.legacy;
    // What the table's layout loses is told as the value goes in; a NULL source only here.
    if (LossObserver* observer = out.table().lossObserver();
        observer != nullptr && b.source != nullptr && b.source->isNull() &&
        (b.secondSource == nullptr || b.secondSource->isNull()))
        tellNull(*observer, b);
    switch (b.step->rule) {
        case Rule::Code:
            out.setAsString(CompletaCodigo(std::to_string(b.source->asInteger())));
            break;
        case Rule::Text:
            out.setAsString(readInto(text_, *b.source));
            break;
        case Rule::TrimmedText:
            out.setAsString(trimText(readInto(text_, *b.source)));
            break;
        case Rule::Cep:
            out.setAsString(FormataCep(SoNumeros(readInto(text_, *b.source))));
            break;
        case Rule::Document:
            out.setAsString(FormataCpfCnpj(SoNumeros(readInto(text_, *b.source))));
            break;
        case Rule::DateText:
            // A missing date stays empty: the text of day zero would be a made-up date.
            out.setAsString(b.source->isNull() ? std::string()
                                               : regional_.formatDate(b.source->asDateTime()));
            break;
        case Rule::Filiation:
            readInto(text_, *b.source).push_back('/');
            b.secondSource->appendString(text_);
            out.setAsString(text_);
            break;
        case Rule::NameJoin:
            text_.clear();
            appendUpperAscii(text_, trimText(readInto(second_, *b.source)));
            text_.push_back(' ');
            appendUpperAscii(text_, trimText(readInto(second_, *b.secondSource)));
            out.setAsString(text_);
            break;
        case Rule::GroupCode:
            out.setAsString(trimText(CompletaCodigo(readInto(text_, *b.source))));
            break;
        case Rule::Float:
            out.setAsFloat(b.source->asFloat());
            break;
        case Rule::TextToFloat:
            out.setAsFloat(textToFloat(readInto(text_, *b.source), regional_.decimalSeparator));
            break;
        case Rule::Tributo:
            out.setAsString(tributoFor(readInto(text_, *b.source)));
            break;
        case Rule::Fixed:
            out.setAsString(b.step->source);
            break;
        case Rule::DayIfAny:
            // Day zero is never written.
            if (const std::optional<TDateTime> day = dayOf(*b.source, text_, regional_))
                out.setAsDateTime(*day);
            break;
    }
}

LegacyError PlannedMapping::fieldError(LegacyErrorKind kind, const Bound& b,
                                       const std::string& why) {
    const LegacyField& out = *b.legacy;
    const std::string table = out.table().tableName();
    // The reason holds the source value in Windows-1252; messages are UTF-8.
    return LegacyError(
        kind,
        base::format(
            kind == LegacyErrorKind::BadNumber ? msg::NotANumberForField : msg::BadValueForField,
            {{"table", table}, {"field", out.name()}, {"reason", mixedTextToUtf8(why)}}),
        table, out.name());
}

void PlannedMapping::tellNull(LossObserver& observer, const Bound& b) {
    LegacyField& out = *b.legacy;
    switch (b.step->rule) {
        case Rule::Code:
            observer.nullWritten(out, CompletaCodigo("0"));
            return;
        case Rule::GroupCode:
            observer.nullWritten(out, trimText(CompletaCodigo("")));
            return;
        case Rule::Float:
            observer.nullWritten(out, "0");
            return;
        case Rule::Filiation:
            observer.nullWritten(out, "/");
            return;
        case Rule::DateText:     // stays empty: nothing is made up
        case Rule::DayIfAny:     // leaves the field as it was
        case Rule::TextToFloat:  // an empty text is not a number: the row fails instead
        case Rule::Fixed:
            return;
        case Rule::Text:
        case Rule::TrimmedText:
        case Rule::Cep:
        case Rule::Document:
        case Rule::Tributo:
            observer.nullWritten(out, "");
            return;
        case Rule::NameJoin:  // the joining blank
            observer.nullWritten(out, " ");
            return;
    }
}

}  // namespace mig
