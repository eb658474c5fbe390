/*
 * Turns source text into the forms the legacy tables hold: padded codes, punctuated documents and
 * postal codes, numbers and UTF-8 text. The functions keep no state and can be called in any
 * order. Text that does not fit a postal code's shape gives an empty string, whereas a bad number
 * throws ConversionError.
 */
#include "jobs/Formatting.h"

#include <charconv>
#include <system_error>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "base/Utf8.h"
#include "legacy/LegacyText.h"

namespace mig {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string digitsOf(std::string_view text) {
    std::string digits;  // no reserve: the digits of a document or CEP fit in the string itself
    for (const char c : text)
        if (isDigit(c)) digits += c;
    return digits;
}

}  // namespace

// Pads on the left to 6 characters, so 42 becomes 000042; a longer code is returned whole, not
// cut.
std::string CompletaCodigo(std::string_view code) {
    std::string text(code);
    if (text.size() < 6) text.insert(0, 6 - text.size(), '0');
    return text;
}

// Text without a digit gives eleven zeros, which FormataCpfCnpj in turn punctuates and then
// returns as empty.
std::string SoNumeros(std::string_view text) {
    std::string digits = digitsOf(text);
    return digits.empty() ? std::string("00000000000") : digits;
}

std::string FormataCep(std::string_view text) {
    const std::string digits = digitsOf(text);
    if (digits.size() != 8) return {};
    return digits.substr(0, 5) + "-" + digits.substr(5);
}

// The length after stripping picks the mask: 11 characters give 123.456.789-01, 14 give
// 12.345.678/0001-99. Any other length comes back without punctuation.
std::string FormataCpfCnpj(std::string_view text) {
    std::string stripped;
    for (const char c : text)
        if (c != '.' && c != '-' && c != '/') stripped += c;

    std::string out;
    out.reserve(stripped.size() + 4);
    const std::size_t n = stripped.size();
    for (std::size_t i = 1; i <= n; ++i) {
        out += stripped[i - 1];
        if (n == 11) {
            if (i == 3 || i == 6) out += '.';
            if (i == 9) out += '-';
        } else if (n == 14) {
            if (i == 2 || i == 5) out += '.';
            if (i == 8) out += '/';
            if (i == 12) out += '-';
        }
    }
    if (out == "000.000.000-00") return {};
    return out;
}

// Cuts control characters as well as spaces. The result is a view into text, so the caller must
// keep that text alive.
std::string_view trimText(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    return text.substr(begin, end - begin);
}

void appendUpperAscii(std::string& out, std::string_view text) {
    for (const char c : text) out.push_back(base::asciiUpper(c));
}

// With a comma as separator, "-1,5e2" is rebuilt as -1.5e2 and gives -150, while "1.5" stops at
// the point and throws. Only spaces are trimmed at the ends.
double textToFloat(std::string_view text, char decimalSeparator) {
    const auto fail = [&]() -> double {
        throw ConversionError(base::format(msg::ColumnNotValidFloat, {{"value", text}}));
    };
    std::size_t i = 0;
    std::size_t end = text.size();
    while (i < end && text[i] == ' ') ++i;
    while (end > i && text[end - 1] == ' ') --end;

    // Rebuilt with a '.' separator, read by from_chars whatever the process locale.
    std::string plain;
    plain.reserve(end - i + 1);
    if (i < end && (text[i] == '+' || text[i] == '-')) plain += text[i++];
    bool mantissa = false;
    bool separator = false;
    for (; i < end && (isDigit(text[i]) || text[i] == decimalSeparator); ++i) {
        if (text[i] == decimalSeparator) {
            if (separator) return fail();
            separator = true;
            plain += '.';
        } else {
            mantissa = true;
            plain += text[i];
        }
    }
    if (!mantissa && !separator) return fail();
    if (!mantissa) plain += '0';  // "," alone reads as 0, as the legacy platform accepts it
    if (i < end && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < end && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        bool exponent = false;
        for (; i < end && isDigit(text[i]); ++i) {
            exponent = true;
            plain += text[i];
        }
        if (!exponent) return fail();
    }
    // Whatever is left over, such as a thousands separator or a unit, makes the whole text
    // invalid.
    if (i != end) return fail();
    const char* first = plain.data();
    const char* last = plain.data() + plain.size();
    if (*first == '+') ++first;  // from_chars takes no plus sign
    double value = 0;
    const auto [stop, error] = std::from_chars(first, last, value);
    // Also catches a well-formed number too large for a double.
    if (error != std::errc() || stop != last) return fail();
    return value;
}

// Decides at each byte, so one text may mix both encodings: a valid UTF-8 sequence is kept, and
// another high byte is read as Windows-1252. A lone E9 becomes C3 A9, but C3 A9 stays as it is.
std::string mixedTextToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
        } else if (const std::size_t n = base::decodeUtf8(text, i).length; n > 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out += windows1252ToUtf8(text.substr(i++, 1));
        }
    }
    return out;
}

}  // namespace mig
