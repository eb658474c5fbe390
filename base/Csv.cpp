#include "base/Csv.h"

#include <stdexcept>

#include "base/Messages.h"

namespace base {

std::optional<std::vector<std::string>> CsvReader::next() {
    int c = in_.get();
    if (c == std::char_traits<char>::eof()) return std::nullopt;
    rowLine_ = line_;
    std::vector<std::string> cells(1);
    bool quoted = false;      // inside quotes
    bool afterQuote = false;  // the cell's closing quote was seen
    const long startLine = line_;
    for (;; c = in_.get()) {
        if (c == std::char_traits<char>::eof()) {
            if (quoted) throw CsvError(format(msg::CsvQuoteNotClosed, {{"line", startLine}}));
            return cells;
        }
        const char ch = static_cast<char>(c);
        if (quoted) {
            if (ch == '"') {
                if (in_.peek() == '"') {
                    cells.back() += '"';
                    in_.get();
                } else {
                    quoted = false;
                    afterQuote = true;
                }
            } else {
                if (ch == '\n') ++line_;
                cells.back() += ch;
            }
            continue;
        }
        if (ch == ',') {
            cells.emplace_back();
            afterQuote = false;
        } else if (ch == '\n' || ch == '\r') {
            if (ch == '\r' && in_.peek() == '\n') in_.get();
            ++line_;
            return cells;
        } else if (afterQuote) {
            throw CsvError(format(msg::CsvTextAfterQuote, {{"line", line_}}));
        } else if (ch == '"') {
            if (!cells.back().empty())
                throw CsvError(format(msg::CsvQuoteInsideCell, {{"line", line_}}));
            quoted = true;
        } else {
            cells.back() += ch;
        }
    }
}

std::string csvCell(std::string_view cell, char separator) {
    const char special[] = {separator, '"', '\r', '\n'};
    const bool needsQuotes =
        cell.find_first_of(std::string_view(special, sizeof special)) != std::string_view::npos ||
        (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
    if (!needsQuotes) return std::string(cell);
    std::string out = "\"";
    for (char ch : cell) {
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

namespace {

// Digits that Excel would read as a number other than the text: "00" as 0, a 16-digit code
// rounded to 15 significant digits.
bool digitsExcelChanges(std::string_view cell) {
    if (cell.empty()) return false;
    for (char ch : cell)
        if (ch < '0' || ch > '9') return false;
    return (cell.size() > 1 && cell.front() == '0') || cell.size() > 15;
}

}  // namespace

std::string excelCell(std::string_view cell, char separator, bool keepText) {
    constexpr std::size_t kFormulaTextAtMost =
        255;  // Excel's longest text in a formula, in characters
    if (!cell.empty() && (keepText || digitsExcelChanges(cell)) &&
        cell.size() <= kFormulaTextAtMost && cell.find_first_of("\r\n") == std::string_view::npos) {
        std::string formula = "=\"";
        for (char ch : cell) {
            if (ch == '"') formula += '"';
            formula += ch;
        }
        formula += '"';
        return csvCell(formula, separator);
    }
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        return csvCell("'" + std::string(cell), separator);
    return csvCell(cell, separator);
}

void writeCsvRow(std::ostream& out, const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out << ',';
        out << csvCell(cells[i]);
    }
    out << '\n';
}

}  // namespace base
