#include "tools/pdxtool/Commands.h"

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/AsciiText.h"
#include "base/Csv.h"
#include "base/Messages.h"
#include "paradox/CodePage.h"
#include "paradox/Journal.h"
#include "paradox/SortOrder.h"
#include "paradox/Table.h"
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

// The field a CSV header cell (UTF-8) names: the same name, else the same but for the case of
// ASCII letters; -1 when none.
int fieldNamed(const pdx::TableInfo& i, std::string_view utf8) {
    int loose = -1;
    for (std::size_t f = 0; f < i.fields.size(); ++f) {
        const std::string name = nameText(i, i.fields[f]);
        if (name == utf8) return static_cast<int>(f);
        if (loose < 0 && base::equalsIgnoringAsciiCase(name, utf8)) loose = static_cast<int>(f);
    }
    return loose;
}

// The characters of a UTF-8 text (bytes that do not continue a character).
std::size_t columns(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

// info's labels, each followed by blanks up to one column for every value: the widest label
// and a blank, at least 19 columns.
class Labels {
  public:
    Labels() {
        for (const base::MessageText* label :
             {&msg::InfoFile, &msg::InfoTable, &msg::InfoLevel, &msg::InfoBlockSize,
              &msg::InfoHeaderSize, &msg::InfoRecordSize, &msg::InfoRecords, &msg::InfoBlocks,
              &msg::InfoCodePage, &msg::InfoDriver, &msg::InfoWritesUnderDriver,
              &msg::InfoAutoIncrement, &msg::InfoMemoFile, &msg::InfoWriteProtected,
              &msg::InfoPrimaryIndex, &msg::InfoWrites, &msg::InfoFields, &msg::InfoKey,
              &msg::InfoSecondaryIndexes})
            width_ = std::max(width_, columns(base::format(*label)) + 1);
    }
    std::string operator()(const base::MessageText& label) const {
        std::string text = base::format(label);
        text.append(width_ - columns(text), ' ');
        return text;
    }

  private:
    std::size_t width_ = 19;
};

std::string yesOrNo(bool yes) {
    return base::format(yes ? msg::InfoYes : msg::InfoNo);
}

}  // namespace

int info(const std::filesystem::path& table, std::ostream& out, std::ostream&) {
    const auto t = pdx::Table::open(table);
    const pdx::TableInfo& i = t->info();
    const Labels label;
    out << label(msg::InfoFile) << i.path.string() << '\n'
        << label(msg::InfoTable) << base::format(i.keyed ? msg::InfoKeyed : msg::InfoUnkeyed)
        << '\n'
        << label(msg::InfoLevel)
        << base::format(msg::InfoLevelValue, {{"level", i.level}, {"version", i.fileVersion}})
        << '\n'
        << label(msg::InfoBlockSize) << i.blockSize << '\n'
        << label(msg::InfoHeaderSize) << i.headerSize << '\n'
        << label(msg::InfoRecordSize) << i.recordSize << '\n'
        << label(msg::InfoRecords) << i.recordCount << '\n'
        << label(msg::InfoBlocks)
        << base::format(msg::InfoBlocksValue, {{"used", i.usedBlocks}, {"total", i.fileBlocks}})
        << '\n'
        << label(msg::InfoCodePage) << i.codePage << '\n'
        << label(msg::InfoDriver)
        << base::format(
               msg::InfoDriverValue,
               {{"driver", i.driverName.empty() ? base::format(msg::InfoNoDriver) : i.driverName},
                {"sort_order", hexByte(i.sortOrder)},
                {"code_page", i.codePage}})
        << '\n'
        << label(msg::InfoWritesUnderDriver)
        << pdx::driverAllows(pdx::driverFacts(i.driverName, i.sortOrder), i.codePage) << '\n'
        << label(msg::InfoAutoIncrement) << i.autoIncrement << '\n'
        << label(msg::InfoMemoFile) << yesOrNo(i.hasMemoFile) << '\n'
        << label(msg::InfoWriteProtected) << yesOrNo(i.writeProtected) << '\n';
    if (i.keyed)
        out << label(msg::InfoPrimaryIndex)
            << base::format(msg::InfoPrimaryIndexValue,
                            {{"levels", i.indexLevels}, {"size", i.indexBlockSize}})
            << '\n';
    const std::string refusal = t->writeRefusal();
    out << label(msg::InfoWrites)
        << (refusal.empty() ? base::format(msg::InfoWritesAllowed)
                            : base::format(msg::InfoWritesRefused, {{"reason", refusal}}))
        << '\n';

    out << label(msg::InfoFields) << i.fields.size() << '\n';
    for (std::size_t f = 0; f < i.fields.size(); ++f) {
        const pdx::FieldDef& def = i.fields[f];
        const int bytes = pdx::physicalSize(def.type, def.size);
        out << "  " << (f + 1) << ". " << nameText(i, def) << "  " << pdx::typeLetter(def.type);
        if (def.type == pdx::FieldType::Alpha || def.type == pdx::FieldType::Bytes ||
            def.type == pdx::FieldType::Bcd || isNotWritten(def.type))
            out << def.size;
        std::string field =
            base::format(bytes == 1 ? msg::InfoFieldOneByte : msg::InfoFieldBytes,
                         {{"type", pdx::typeName(def.type)},
                          {"bytes", bytes},
                          {"offset", f < i.fieldOffsets.size() ? i.fieldOffsets[f] : 0}});
        if (static_cast<int>(f) < i.keyFieldCount)
            field = base::format(msg::InfoFieldInKey, {{"field", field}});
        out << "  " << field << '\n';
    }
    out << label(msg::InfoKey);
    if (i.keyFieldCount == 0) {
        out << base::format(msg::InfoNoKey) << '\n';
    } else {
        std::string fields;
        for (int k = 0; k < i.keyFieldCount && k < static_cast<int>(i.fields.size()); ++k)
            fields += (k > 0 ? ", " : "") + nameText(i, i.fields[static_cast<std::size_t>(k)]);
        out << base::format(msg::InfoKeyValue, {{"fields", fields}, {"bytes", i.keySize}}) << '\n';
    }
    out << label(msg::InfoSecondaryIndexes)
        << (i.secondaryIndexes.empty() ? base::format(msg::InfoNoSecondaryIndexes) : "") << '\n';
    for (const auto& index : i.secondaryIndexes) out << "  " << index.filename().string() << '\n';
    return 0;
}

int dump(const std::filesystem::path& table, std::ostream& out, std::ostream&) {
    const auto t = pdx::Table::open(table);
    const pdx::TableInfo& i = t->info();
    std::vector<std::string> cells;
    for (const auto& def : i.fields) cells.push_back(nameText(i, def));
    base::writeCsvRow(out, cells);
    t->scan([&](const pdx::Record& record, pdx::RecordId) {
        for (std::size_t f = 0; f < i.fields.size(); ++f)
            cells[f] = formatField(record, static_cast<int>(f), i.fields[f]);
        base::writeCsvRow(out, cells);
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
        out << base::format(msg::CheckTableOk, {{"file", table.string()}}) << '\n';
    } else {
        out << base::format(report.problems.size() == 1 ? msg::CheckTableOneProblem
                                                        : msg::CheckTableProblems,
                            {{"file", table.string()}, {"count", report.problems.size()}})
            << '\n';
        for (const auto& problem : report.problems) out << "  " << problem << '\n';
    }
    for (const auto& note : report.notes)
        out << "  " << base::format(msg::CheckTableNote, {{"note", note}}) << '\n';
    candidateOrder(table, out);
    return report.ok() ? 0 : 1;
}

int append(const std::filesystem::path& table, const std::filesystem::path& csv, std::ostream& out,
           std::ostream& err) {
    std::ifstream in(csv, std::ios::binary);
    if (!in) {
        err << "pdxtool: " << base::format(msg::AppendCannotReadCsv, {{"file", csv.string()}})
            << '\n';
        return 1;
    }
    const auto t = pdx::Table::open(table);
    if (const std::string refusal = t->writeRefusal(); !refusal.empty()) {
        err << "pdxtool: "
            << base::format(msg::AppendWritesRefused,
                            {{"file", table.string()}, {"reason", refusal}})
            << '\n';
        return 1;
    }
    const pdx::TableInfo& i = t->info();
    const std::string where = csv.string();

    base::CsvReader reader(in);
    auto header = reader.next();
    if (!header) {
        err << "pdxtool: " << base::format(msg::AppendNoHeaderLine, {{"file", where}}) << '\n';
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
            err << "pdxtool: "
                << base::format(
                       msg::AppendHeaderNamesNoField,
                       {{"file", where}, {"name", name}, {"table", table.filename().string()}})
                << '\n';
            return 1;
        }
        if (!seen.emplace(field, name).second) {
            err << "pdxtool: "
                << base::format(msg::AppendHeaderNamesFieldTwice, {{"file", where}, {"name", name}})
                << '\n';
            return 1;
        }
        const pdx::FieldDef& def = i.fields[static_cast<std::size_t>(field)];
        if (isNotWritten(def.type)) {
            err << "pdxtool: "
                << base::format(msg::AppendFieldNotWritten,
                                {{"field", nameText(i, def)}, {"type", pdx::typeName(def.type)}})
                << '\n';
            target.push_back(-1);
        } else if (def.type == pdx::FieldType::AutoInc) {
            err << "pdxtool: "
                << base::format(msg::AppendAutoIncrementIgnored, {{"field", nameText(i, def)}})
                << '\n';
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
    // The reason a run stopped, and how many rows went in before it.
    const auto rowsBefore = [](const std::string& reason, long count) {
        return base::format(count == 1 ? msg::AppendOneRowBefore : msg::AppendRowsBefore,
                            {{"reason", reason}, {"count", count}});
    };
    const auto commit = [&] {
        try {
            txn.commit();
            committed = added;
            return true;
        } catch (const pdx::EngineError& e) {
            err << "pdxtool: " << rowsBefore(e.what(), committed) << '\n';
            return false;
        }
    };
    const auto fail = [&](const std::string& message) {
        if (!commit()) return 1;
        err << "pdxtool: "
            << rowsBefore(base::format(msg::AppendRowFailed, {{"file", where},
                                                              {"row", row},
                                                              {"line", reader.rowLine()},
                                                              {"reason", message}}),
                          added)
            << '\n';
        return 1;
    };
    try {
        while (auto cells = reader.next()) {
            ++row;
            if (cells->size() != header->size())
                return fail(base::format(msg::AppendCellCount,
                                         {{"cells", cells->size()}, {"header", header->size()}}));
            record = t->blankRecord();
            for (std::size_t c = 0; c < cells->size(); ++c) {
                const int field = target[c];
                if (field < 0) continue;
                const pdx::FieldDef& def = i.fields[static_cast<std::size_t>(field)];
                const std::string problem = parseField((*cells)[c], record, field, def);
                if (!problem.empty())
                    return fail(base::format(msg::AppendFieldProblem,
                                             {{"field", nameText(i, def)}, {"reason", problem}}));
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
    } catch (const base::CsvError& e) {
        ++row;
        if (!commit()) return 1;
        err << "pdxtool: " << rowsBefore(where + ": " + e.what(), added) << '\n';
        return 1;
    }
    if (!commit()) return 1;
    out << base::format(added == 1 ? msg::AppendOneRowAdded : msg::AppendRowsAdded,
                        {{"count", added}, {"file", table.string()}})
        << '\n';
    return 0;
}

}  // namespace mig::pdxtool
