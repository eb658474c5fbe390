// Text routines the jobs use on their way into the legacy tables. Texts are single-byte
// (Windows-1252): lengths and positions count bytes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace mig {

// A text that does not convert to the value a field needs.
class ConversionError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Puts "0" in front of the text until it is six characters long; longer texts are left alone.
std::string CompletaCodigo(std::string_view code);

// The digits of the text in their order; eleven zeros when there are none.
std::string SoNumeros(std::string_view text);

// NNNNN-NNN from exactly eight digits; the empty text otherwise.
std::string FormataCep(std::string_view text);

// Without ".", "-" and "/", punctuated as a CPF (11 characters) or a CNPJ (14); otherwise the
// stripped text. The all-zero CPF form becomes the empty text.
std::string FormataCpfCnpj(std::string_view text);

// Removes every leading and trailing character whose code is 32 or lower.
std::string_view trimText(std::string_view text);

// Appends the text with a to z changed into A to Z; every other byte, accented letters
// included, stays.
void appendUpperAscii(std::string& out, std::string_view text);

// Reads a floating-point number as the legacy platform does: blanks around it ignored, an
// optional sign, digits with at most one decimal separator, an optional exponent. Throws
// ConversionError "'%s' is not a valid floating point value" otherwise.
double textToFloat(std::string_view text, char decimalSeparator);

// A reason that holds our words (UTF-8, accented in Portuguese) around a source value in
// Windows-1252, as UTF-8: well-formed UTF-8 stays, every other byte is read as Windows-1252.
std::string mixedTextToUtf8(std::string_view text);

}  // namespace mig
