/*
 * Splits CSV text into rows of cells in one forward pass and, separately, turns Windows-1252 bytes
 * into UTF-8. The two functions share no state and neither calls the other: parseCsv copies the
 * bytes of a cell unchanged, so a caller that wants UTF-8 has to convert too.
 */
#include "tests/support/CsvText.h"

#include <stdexcept>

#include "base/Utf8.h"

namespace mig::test {

std::vector<std::vector<std::string>> parseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::size_t i = 0;
    while (i < text.size()) {
        std::vector<std::string> row(1);
        bool endOfRow = false;
        while (!endOfRow) {
            if (i >= text.size()) break;
            const char c = text[i];
            // A quote opens a quoted section only while the cell is still empty; in ab"c it is an
            // ordinary character.
            if (c == '"' && row.back().empty()) {
                ++i;
                for (;;) {
                    if (i >= text.size()) throw std::runtime_error("CSV: unclosed quote");
                    if (text[i] == '"') {
                        // A doubled quote stands for one: the cell "a""b" reads as a"b.
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            row.back() += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    row.back() += text[i++];
                }
            } else if (c == ',') {
                row.emplace_back();
                ++i;
            } else if (c == '\r' || c == '\n') {
                i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
                endOfRow = true;
            } else {
                row.back() += c;
                ++i;
            }
        }
        // A line break at the end of the text starts no further row, while a blank line gives a
        // row with one empty cell.
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string cp1252ToUtf8(std::string_view text) {
    static const char32_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    for (char ch : text) {
        // Plain char may be signed, and a negative value would index outside the table.
        const auto b = static_cast<unsigned char>(ch);
        // Only 0x80 to 0x9F need the table: 0x80 becomes U+20AC through high[0], while 0xE9 is
        // already U+00E9.
        base::appendUtf8(out, b < 0x80 ? b : b < 0xA0 ? high[b - 0x80] : b);
    }
    return out;
}

}  // namespace mig::test
