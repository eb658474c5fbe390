// CSV as RFC 4180 has it: a comma between cells (or another separator, as Excel in some
// languages wants), a quoted cell may hold separators, quotes (doubled) and line breaks; rows
// ended by LF or CRLF.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace base {

class CsvError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CsvReader {
  public:
    explicit CsvReader(std::istream& in) : in_(in) {}

    // The next row's cells, or nothing at the end of the input. A line with nothing on it is
    // a row of one empty cell. Throws CsvError naming the line on a malformed quote.
    std::optional<std::vector<std::string>> next();

    // The line on which the row last returned began (1-based).
    long rowLine() const { return rowLine_; }

  private:
    std::istream& in_;
    long line_ = 1;
    long rowLine_ = 0;
};

// The cell as it stands in a row: quoted when it holds the separator, a quote or a line break,
// or starts or ends with a blank (which a reader that trims unquoted cells would lose; a reader
// of RFC 4180 reads the same text either way).
std::string csvCell(std::string_view cell, char separator = ',');
// A cell for a file that Excel opens by a double click, with separator between the cells.
// keepText (a key), or a cell of digits that Excel would change (a leading zero, more than 15
// digits): the text as a formula that is only that text, ="00" (its quotes doubled), which Excel
// shows as the text itself and never as a number; nothing inside the quotes is evaluated. A
// text Excel cannot hold in a formula (a line break, more than 255 bytes) is kept as other
// cells are. Any other cell that would start a formula ('=', '+', '-', '@', a tab or a carriage
// return) gets a "'" in front, which makes it plain text.
std::string excelCell(std::string_view cell, char separator, bool keepText = false);
// Writes one row, ended by LF.
void writeCsvRow(std::ostream& out, const std::vector<std::string>& cells);

}  // namespace base
