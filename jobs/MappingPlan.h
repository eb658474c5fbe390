// A row mapping written as a table: for each legacy field in the order the job writes it, the
// rule that makes its value from the source row. The fields are looked up once per run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/RowMapping.h"
#include "settings/Settings.h"

namespace mig {

enum class Rule {
    Code,         // source integer in decimal, padded by CompletaCodigo
    Text,         // source read as text
    TrimmedText,  // source read as text, trimmed
    Cep,          // FormataCep(SoNumeros(source))
    Document,     // FormataCpfCnpj(SoNumeros(source))
    DateText,     // source date in the short date format; NULL stays empty
    Filiation,    // source, "/", second source
    NameJoin,     // source and second source trimmed and upper-cased, joined by one blank
    GroupCode,    // source read as text, padded by CompletaCodigo, trimmed
    Float,        // source read as a floating number
    TextToFloat,  // source read as text, converted with the regional decimal separator
    Tributo,      // tax treatment text chosen from the two known literals
    Fixed,        // a fixed text
    DayIfAny,     // the day of a date or timestamp (its date part) or of a text in the short date
                  // format; NULL, a blank text or a text that is no date leaves the field as it was
};

struct MappingStep {
    const char* legacyField;
    Rule rule;
    const char* source = nullptr;  // or the fixed text
    const char* secondSource = nullptr;
};

class PlannedMapping : public RowMapping {
  public:
    PlannedMapping(LegacyTable& table, std::span<const MappingStep> steps,
                   const Regional& regional);
    void bind(SqlQuery& source) override;
    // A value the field cannot take throws LegacyError naming the table and the field.
    void writeRow() override;

  private:
    struct Bound {
        const MappingStep* step;
        LegacyField* legacy;
        SqlField* source = nullptr;
        SqlField* secondSource = nullptr;
    };
    // Writes one field; a text that is not a number throws ConversionError.
    void writeStep(const Bound& b);
    // Tells the observer what a NULL source becomes in the field.
    static void tellNull(LossObserver& observer, const Bound& b);
    static LegacyError fieldError(LegacyErrorKind kind, const Bound& b, const std::string& why);
    std::vector<Bound> bound_;
    const Regional& regional_;
    // Source texts are read into these; they keep their capacity from row to row.
    std::string text_, second_;
};

// What the tax row's TRIBUTO receives for a TRIBUTACAO text, compared whole and byte for byte
// (the text itself when it is neither known literal).
std::string_view tributoFor(std::string_view tributacao);

}  // namespace mig
