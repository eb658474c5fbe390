#include "run/ConversionRun.h"

#include <string>

#include "jobs/Formatting.h"
#include "legacy/TableSafety.h"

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
    TableCommits commits(commits_.rows, commits_.millis);
    while (!source.eof()) {
        ++summary.rowsRead;
        RowScope row;  // a failing row is undone alone
        writeRecord(table, mapping);
        row.release();
        ++summary.recordsWritten;
        commits.rowDone();
        progress_.advance();
        source.next();
        pump_.processMessages();
    }
    commits.finish();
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
    TableCommits commits(commits_.rows, commits_.millis);
    while (!source.eof()) {
        ++summary.rowsRead;
        RowScope row;  // a failing tax row takes its product back with it
        writeRecord(products, productMapping);
        taxRows.open();
        writeRecord(taxRows, taxMapping);
        row.release();
        summary.recordsWritten += 2;
        commits.rowDone();
        progress_.advance();
        source.next();
        pump_.processMessages();
    }
    commits.finish();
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
    TableCommits commits(commits_.rows, commits_.millis);
    std::string keyText;  // keeps its capacity from row to row
    while (!manutencao_.eof()) {
        ++summary.rowsRead;
        keyText.clear();
        keySource.appendString(keyText);
        if (table.locate(key.legacyField, trimText(keyText))) {
            RowScope row;
            table.edit();
            try {
                mapping.writeRow();
                table.post();
            } catch (...) {
                table.cancel();
                throw;
            }
            row.release();
            ++summary.recordsWritten;
        }
        commits.rowDone();
        progress_.advance();
        pump_.processMessages();
        manutencao_.next();
    }
    commits.finish();
    return summary;
}

}  // namespace mig
