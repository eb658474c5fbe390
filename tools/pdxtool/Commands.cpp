#include "tools/pdxtool/Commands.h"

#include <cctype>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "paradox/CodePage.h"
#include "paradox/Journal.h"
#include "paradox/SortOrder.h"
#include "paradox/Table.h"
#include "tools/pdxtool/Csv.h"
#include "tools/pdxtool/FieldText.h"

namespace mig::pdxtool {

namespace {

std::string hexByte(unsigned value) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[(value >> 4) & 15] + digits[value & 15];
}

// A field's name as UTF-8: the table stores it in its own code page.
std::string nameText(const pdx::TableInfo& i, const pdx::FieldDef& def) {
    return pdx::toUtf8(def.name, i.codePage);
}

bool sameAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) !=
            std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

// The field a CSV header cell (UTF-8) names: the same name, else the same but for the case of
// ASCII letters; -1 when none.
int fieldNamed(const pdx::TableInfo& i, std::string_view utf8) {
    int loose = -1;
    for (std::size_t f = 0; f < i.fields.size(); ++f) {
        const std::string name = nameText(i, i.fields[f]);
        if (name == utf8) return static_cast<int>(f);
        if (loose < 0 && sameAsciiCase(name, utf8)) loose = static_cast<int>(f);
    }
    return loose;
}

}  // namespace

int info(const std::filesystem::path& table, std::ostream& out, std::ostream&) {
    const auto t = pdx::Table::open(table);
    const pdx::TableInfo& i = t->info();
    out << "file:              " << i.path.string() << '\n'
        << "table:             " << (i.keyed ? "keyed" : "unkeyed") << '\n'
        << "level:             " << i.level << " (file version " << i.fileVersion << ")\n"
        << "block size:        " << i.blockSize << '\n'
        << "header size:       " << i.headerSize << '\n'
        << "record size:       " << i.recordSize << '\n'
        << "records:           " << i.recordCount << '\n'
        << "blocks:            " << i.usedBlocks << " used, " << i.fileBlocks << " in the file\n"
        << "code page:         " << i.codePage << '\n'
        << "driver:            " << (i.driverName.empty() ? "(none)" : i.driverName)
        << " (sort order " << hexByte(i.sortOrder) << "), code page " << i.codePage << '\n'
        << "writes under it:   "
        << pdx::driverAllows(pdx::driverFacts(i.driverName, i.sortOrder), i.codePage) << '\n'
        << "autoincrement:     " << i.autoIncrement << '\n'
        << "memo file:         " << (i.hasMemoFile ? "yes" : "no") << '\n'
        << "write protected:   " << (i.writeProtected ? "yes" : "no") << '\n';
    if (i.keyed)
        out << "primary index:     " << i.indexLevels << " level(s), block size "
            << i.indexBlockSize << '\n';
    const std::string refusal = t->writeRefusal();
    out << "writes:            " << (refusal.empty() ? "allowed" : "refused: " + refusal) << '\n';

    out << "fields:            " << i.fields.size() << '\n';
    for (std::size_t f = 0; f < i.fields.size(); ++f) {
        const pdx::FieldDef& def = i.fields[f];
        const int bytes = pdx::physicalSize(def.type, def.size);
        out << "  " << (f + 1) << ". " << nameText(i, def) << "  " << pdx::typeLetter(def.type);
        if (def.type == pdx::FieldType::Alpha || def.type == pdx::FieldType::Bytes ||
            def.type == pdx::FieldType::Bcd || isNotWritten(def.type))
            out << def.size;
        out << "  " << pdx::typeName(def.type) << ", " << bytes << " byte"
            << (bytes == 1 ? "" : "s") << " at offset "
            << (f < i.fieldOffsets.size() ? i.fieldOffsets[f] : 0);
        if (static_cast<int>(f) < i.keyFieldCount) out << ", key";
        out << '\n';
    }
    out << "key:               ";
    if (i.keyFieldCount == 0) {
        out << "(none)\n";
    } else {
        for (int k = 0; k < i.keyFieldCount && k < static_cast<int>(i.fields.size()); ++k)
            out << (k > 0 ? ", " : "") << nameText(i, i.fields[static_cast<std::size_t>(k)]);
        out << " (" << i.keySize << " bytes)\n";
    }
    out << "secondary indexes: " << (i.secondaryIndexes.empty() ? "(none)" : "") << '\n';
    for (const auto& index : i.secondaryIndexes) out << "  " << index.filename().string() << '\n';
    return 0;
}

int dump(const std::filesystem::path& table, std::ostream& out, std::ostream&) {
    const auto t = pdx::Table::open(table);
    const pdx::TableInfo& i = t->info();
    std::vector<std::string> cells;
    for (const auto& def : i.fields) cells.push_back(nameText(i, def));
    writeCsvRow(out, cells);
    t->scan([&](const pdx::Record& record, pdx::RecordId) {
        for (std::size_t f = 0; f < i.fields.size(); ++f)
            cells[f] = formatField(record, static_cast<int>(f), i.fields[f]);
        writeCsvRow(out, cells);
        return true;
    });
    return 0;
}

namespace {

// Whether the stored orders follow the driver's candidate order: information, not a problem.
void candidateOrder(const std::filesystem::path& table, std::ostream& out) {
    try {
        for (const auto& line : pdx::candidateOrderReport(table)) out << "  " << line << '\n';
    } catch (const pdx::EngineError&) {
        // The table cannot be read: the checker's report says why.
    }
}

}  // namespace

int check(const std::filesystem::path& table, std::ostream& out, std::ostream&) {
    const pdx::CheckReport report = pdx::checkTable(table);
    if (report.ok()) {
        out << table.string() << ": ok\n";
    } else {
        out << table.string() << ": " << report.problems.size() << " problem"
            << (report.problems.size() == 1 ? "" : "s") << '\n';
        for (const auto& problem : report.problems) out << "  " << problem << '\n';
    }
    for (const auto& note : report.notes) out << "  note: " << note << '\n';
    candidateOrder(table, out);
    return report.ok() ? 0 : 1;
}

int append(const std::filesystem::path& table, const std::filesystem::path& csv, std::ostream& out,
           std::ostream& err) {
    std::ifstream in(csv, std::ios::binary);
    if (!in) {
        err << "pdxtool: cannot read " << csv.string() << '\n';
        return 1;
    }
    const auto t = pdx::Table::open(table);
    if (const std::string refusal = t->writeRefusal(); !refusal.empty()) {
        err << "pdxtool: " << table.string() << ": writes refused: " << refusal << '\n';
        return 1;
    }
    const pdx::TableInfo& i = t->info();
    const std::string where = csv.string();

    CsvReader reader(in);
    auto header = reader.next();
    if (!header) {
        err << "pdxtool: " << where << ": no header line\n";
        return 1;
    }
    if (!header->empty() && header->front().rfind("\xEF\xBB\xBF", 0) == 0)
        header->front().erase(0, 3);  // a byte-order mark some editors write

    // Column -> field; -1 for a column whose values are not written.
    std::vector<int> target;
    std::map<int, std::string> seen;
    for (const auto& name : *header) {
        const int field = fieldNamed(i, name);
        if (field < 0) {
            err << "pdxtool: " << where << ": the header names '" << name
                << "', which is not a field of " << table.filename().string() << '\n';
            return 1;
        }
        if (!seen.emplace(field, name).second) {
            err << "pdxtool: " << where << ": the header names field '" << name << "' twice\n";
            return 1;
        }
        const pdx::FieldDef& def = i.fields[static_cast<std::size_t>(field)];
        if (isNotWritten(def.type)) {
            err << "pdxtool: note: field " << nameText(i, def) << " (" << pdx::typeName(def.type)
                << ") is not written; it stays empty\n";
            target.push_back(-1);
        } else if (def.type == pdx::FieldType::AutoInc) {
            err << "pdxtool: note: field " << nameText(i, def)
                << " (autoincrement) gets the table's next value; the column is ignored\n";
            target.push_back(-1);
        } else {
            target.push_back(field);
        }
    }

    long row = 0;
    long added = 0;      // rows posted
    long committed = 0;  // of which on the disk
    pdx::Record record = t->blankRecord();
    // The rows go in as transactions of this many rows; the rows before a failing one are kept.
    constexpr long kRowsPerCommit = 1000;
    pdx::Transaction txn;
    const auto commit = [&] {
        try {
            txn.commit();
            committed = added;
            return true;
        } catch (const pdx::EngineError& e) {
            err << "pdxtool: " << e.what() << "; " << committed << " row"
                << (committed == 1 ? "" : "s") << " added before it\n";
            return false;
        }
    };
    const auto fail = [&](const std::string& message) {
        if (!commit()) return 1;
        err << "pdxtool: " << where << ": row " << row << " (line " << reader.rowLine()
            << "): " << message << "; " << added << " row" << (added == 1 ? "" : "s")
            << " added before it\n";
        return 1;
    };
    try {
        while (auto cells = reader.next()) {
            ++row;
            if (cells->size() != header->size())
                return fail("it has " + std::to_string(cells->size()) + " cells; the header has " +
                            std::to_string(header->size()));
            record = t->blankRecord();
            for (std::size_t c = 0; c < cells->size(); ++c) {
                const int field = target[c];
                if (field < 0) continue;
                const pdx::FieldDef& def = i.fields[static_cast<std::size_t>(field)];
                const std::string problem = parseField((*cells)[c], record, field, def);
                if (!problem.empty()) return fail("field " + nameText(i, def) + ": " + problem);
            }
            try {
                t->insert(record);
            } catch (const pdx::KeyViolation& e) {
                return fail(e.what());
            } catch (const pdx::EngineError& e) {
                return fail(e.what());
            }
            ++added;
            if (added - committed >= kRowsPerCommit && !commit()) return 1;
        }
    } catch (const CsvError& e) {
        ++row;
        if (!commit()) return 1;
        err << "pdxtool: " << where << ": " << e.what() << "; " << added << " row"
            << (added == 1 ? "" : "s") << " added before it\n";
        return 1;
    }
    if (!commit()) return 1;
    out << added << " row" << (added == 1 ? "" : "s") << " added to " << table.string() << '\n';
    return 0;
}

}  // namespace mig::pdxtool
