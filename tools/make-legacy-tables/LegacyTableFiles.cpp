#include "tools/make-legacy-tables/LegacyTableFiles.h"

#include <algorithm>

#include "base/AsciiText.h"
#include "base/Message.h"
#include "base/Messages.h"
#include "jobs/JobList.h"
#include "paradox/Journal.h"
#include "paradox/Lock.h"
#include "paradox/Table.h"

namespace mig {

namespace {

pdx::FieldDef fieldDefOf(const LegacyFieldDecl& field) {
    switch (field.kind) {
        case LegacyKind::Text:
            return {field.name, pdx::FieldType::Alpha, field.size > 0 ? field.size : 20};
        case LegacyKind::Float:
            return {field.name, pdx::FieldType::Number, 8};
        case LegacyKind::Integer:
            return {field.name, pdx::FieldType::Long, 4};
        case LegacyKind::Smallint:
            return {field.name, pdx::FieldType::Short, 2};
        case LegacyKind::Date:
            return {field.name, pdx::FieldType::Date, 4};
        case LegacyKind::Logical:
            return {field.name, pdx::FieldType::Logical, 1};
        case LegacyKind::Timestamp:
            return {field.name, pdx::FieldType::Timestamp, 8};
        case LegacyKind::Memo:  // a memo of size n takes n + 10 bytes in the record
            return {field.name, pdx::FieldType::Memo, (field.size > 0 ? field.size : 1) + 10};
        case LegacyKind::Blob:
            return {field.name, pdx::FieldType::Blob, (field.size > 0 ? field.size : 1) + 10};
    }
    return {field.name, pdx::FieldType::Alpha, 20};
}

// Removes every file of the table family named stem (any case): the table, its indexes and memo
// file, and its journal, which would otherwise be rolled back onto the new table. A table made
// anew must not find an index of the old one beside it.
void removeFamily(const std::filesystem::path& folder, const std::string& stem) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::filesystem::path& p = entry.path();
        if (!entry.is_regular_file() ||
            base::asciiLowered(p.stem().string()) != base::asciiLowered(stem))
            continue;
        if (pdx::isFamilyFile(p) || base::asciiLowered(p.extension().string()) == ".mj")
            files.push_back(p);
    }
    for (const auto& p : files) std::filesystem::remove(p);
}

}  // namespace

const std::vector<LegacyTableLayout>& legacyTableLayouts() {
    // The update writes the product table through a partial layout, so it adds none.
    static const std::vector<LegacyTableLayout> layouts{
        {kGruposJob.tables[0].table, 1},   {kVendedorJob.tables[0].table, 1},
        {kClientesJob.tables[0].table, 1}, {kFornecedoresJob.tables[0].table, 1},
        {kTipoJob.tables[0].table, 1},     {kProdutosJob.tables[0].table, 1},
        {kProdutosJob.tables[1].table, 2},  // the tax rows, keyed on product and state
    };
    return layouts;
}

void createLegacyTable(const std::filesystem::path& folder, const TableDecl& decl,
                       int keyFieldCount, const LegacyTableOptions& options) {
    pdx::CreateSpec shape;
    for (const LegacyFieldDecl& field : decl.fields) shape.fields.push_back(fieldDefOf(field));
    shape.keyFieldCount = options.keyed ? keyFieldCount : 0;
    shape.blockSizeKiB = options.blockSizeKiB;
    shape.driver = options.driver;
    pdx::Table::create(folder / decl.fileName, shape);
}

void createLegacyTables(const std::filesystem::path& folder, const LegacyTableOptions& options,
                        bool replace) {
    for (const auto& [table, field] : options.indexes) {
        const auto& layouts = legacyTableLayouts();
        if (std::none_of(layouts.begin(), layouts.end(), [&](const LegacyTableLayout& l) {
                return base::equalsIgnoringAsciiCase(
                    std::filesystem::path(l.table->fileName).stem().string(), table);
            }))
            throw pdx::EngineError(base::format(msg::MakeLegacyTablesNoSuchTable,
                                                {{"table", table}, {"field", field}}));
    }
    std::filesystem::create_directories(folder);
    // Tables the legacy system has open are never taken from under it.
    if (replace) pdx::checkFolderFree(folder);
    for (const LegacyTableLayout& layout : legacyTableLayouts()) {
        const auto file = folder / layout.table->fileName;
        if (std::filesystem::exists(file)) {
            if (!replace) continue;
            removeFamily(folder, file.stem().string());
        }
        createLegacyTable(folder, *layout.table, layout.keyFieldCount, options);
        for (const auto& [table, field] : options.indexes)
            if (base::equalsIgnoringAsciiCase(file.stem().string(), table))
                pdx::Table::createIndex(file, field);
    }
}

}  // namespace mig
