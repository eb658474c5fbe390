#include "run/ConversionRun.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/Formatting.h"

namespace mig {

int ConversionRun::count(std::span<const char* const> countSql) {
    manutencao_.close();
    manutencao_.clearSql();
    for (const char* line : countSql) manutencao_.addSql(line);
    manutencao_.open();
    return manutencao_.fieldByName("TOTAL").asInteger();
}

void ConversionRun::startGauge(int total) {
    // Each run starts from 0: the progress a finished run left would show 100% at once.
    progress_.reset();
    progress_.setMaximum(total);
}

void ConversionRun::writeRecord(LegacyTable& table, RowMapping& mapping) {
    table.insert();
    try {
        mapping.writeRow();
        table.post();
    } catch (...) {
        table.cancel();
        throw;
    }
}

RunSummary ConversionRun::copyRows(std::span<const char* const> countSql, SqlQuery& source,
                                   LegacyTable& table, RowMapping& mapping) {
    const int total = count(countSql);
    // The statement runs again on every run, so rows added since the last one are seen.
    source.close();
    source.open();
    startGauge(total);
    source.first();
    table.open();
    mapping.bind(source);

    RunSummary summary;
    while (!source.eof()) {
        ++summary.rowsRead;
        writeRecord(table, mapping);
        ++summary.recordsWritten;
        progress_.advance();
        source.next();
        pump_.processMessages();
    }
    return summary;
}

RunSummary ConversionRun::copyProducts(std::span<const char* const> countSql, SqlQuery& source,
                                       LegacyTable& products, RowMapping& productMapping,
                                       LegacyTable& taxRows, RowMapping& taxMapping) {
    const int total = count(countSql);
    source.close();
    source.open();
    startGauge(total);
    source.first();
    products.open();
    productMapping.bind(source);
    taxMapping.bind(source);

    RunSummary summary;
    while (!source.eof()) {
        ++summary.rowsRead;
        writeRecord(products, productMapping);
        ++summary.recordsWritten;
        taxRows.open();
        writeRecord(taxRows, taxMapping);
        ++summary.recordsWritten;
        progress_.advance();
        source.next();
        pump_.processMessages();
    }
    return summary;
}

namespace {

// The day a source column gives: a date or timestamp column by its date part (a sale at 14:30
// is still that day), a text by the short date format. Nothing for NULL, a blank text or a
// text that is not one date.
std::optional<TDateTime> dayOf(const SqlField& field, const Regional& regional) {
    if (field.isNull()) return std::nullopt;
    if (field.kind() == SourceKind::Date || field.kind() == SourceKind::Timestamp)
        return std::floor(field.asDateTime());
    const std::string text(trimText(field.asString()));
    TDateTime value = 0;
    if (text.empty() || !regional.parseDate(text, value)) return std::nullopt;
    return value;
}

}  // namespace

RunSummary ConversionRun::updateProducts(std::span<const char* const> countSql,
                                         std::span<const char* const> rowSql, LegacyTable& products,
                                         const Regional& regional) {
    startGauge(count(countSql));

    manutencao_.close();
    manutencao_.clearSql();
    for (const char* line : rowSql) manutencao_.addSql(line);
    manutencao_.open();
    manutencao_.first();
    products.open();

    SqlField& barras = manutencao_.fieldByName("BARRAS");
    SqlField& localizacao = manutencao_.fieldByName("LOCALIZACAO");
    SqlField& ultimaCompra = manutencao_.fieldByName("ULTIMA_COMPRA");
    SqlField& ultimaVenda = manutencao_.fieldByName("ULTIMA_VENDA");
    LegacyField& legacyLocalizacao = products.fieldByName("LOCALIZACAO");
    LegacyField& legacyCompra = products.fieldByName("ULTM_COMPRA");
    LegacyField& legacyVenda = products.fieldByName("ULTM_VENDA");

    RunSummary summary;
    std::string codeText, locationText;  // keep their capacity from row to row
    while (!manutencao_.eof()) {
        ++summary.rowsRead;
        codeText.clear();
        barras.appendString(codeText);
        locationText.clear();
        localizacao.appendString(locationText);
        const std::string_view code = trimText(codeText);
        const std::string_view location = trimText(locationText);
        const std::optional<TDateTime> purchase = dayOf(ultimaCompra, regional);
        const std::optional<TDateTime> sale = dayOf(ultimaVenda, regional);

        if (products.locate("CODIGO", code)) {
            products.edit();
            try {
                legacyLocalizacao.setAsString(location);
                // A missing date, or a value that is not a date, leaves the field as it was:
                // day zero is never written.
                if (purchase) legacyCompra.setAsDateTime(*purchase);
                if (sale) legacyVenda.setAsDateTime(*sale);
                products.post();
            } catch (...) {
                products.cancel();
                throw;
            }
            ++summary.recordsWritten;
        }
        progress_.advance();
        pump_.processMessages();
        manutencao_.next();
    }
    return summary;
}

}  // namespace mig
