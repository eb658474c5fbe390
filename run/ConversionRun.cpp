#include "run/ConversionRun.h"

#include <string>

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

RunSummary ConversionRun::updateFound(std::span<const char* const> countSql,
                                      std::span<const char* const> rowSql, LegacyTable& table,
                                      const LocateKey& key, RowMapping& mapping) {
    startGauge(count(countSql));

    manutencao_.close();
    manutencao_.clearSql();
    for (const char* line : rowSql) manutencao_.addSql(line);
    manutencao_.open();
    manutencao_.first();
    table.open();

    SqlField& keySource = manutencao_.fieldByName(key.source);
    mapping.bind(manutencao_);

    RunSummary summary;
    std::string keyText;  // keeps its capacity from row to row
    while (!manutencao_.eof()) {
        ++summary.rowsRead;
        keyText.clear();
        keySource.appendString(keyText);
        if (table.locate(key.legacyField, trimText(keyText))) {
            table.edit();
            try {
                mapping.writeRow();
                table.post();
            } catch (...) {
                table.cancel();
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
