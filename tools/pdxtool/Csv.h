// CSV as pdxtool reads and writes it: a comma between cells, quotes as RFC 4180 has them
// (a quoted cell may hold commas, quotes doubled, and line breaks), rows ended by LF or CRLF.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace mig::pdxtool {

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

// Writes one row; cells holding a comma, a quote, a line break, or a leading or trailing blank
// are quoted.
void writeCsvRow(std::ostream& out, const std::vector<std::string>& cells);
std::string csvCell(std::string_view cell);

}  // namespace mig::pdxtool
