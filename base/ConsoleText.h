// Writing the program's UTF-8 texts to its standard streams so that a Windows console shows
// them as they are. A console there gets the text whole, as UTF-16: the C runtime would hand it
// over byte by byte (the accents of a character cut in two) or read it in its own locale's code
// page (Wine's msvcrt does: "cÃ³pias"). A file or a pipe gets the bytes unchanged.
#pragma once

#include <cstdio>
#include <streambuf>
#include <string>
#include <string_view>

namespace base {

void writeText(std::FILE* stream, std::string_view utf8);

// A stream buffer that hands what a std::ostream writes to writeText a line at a time, so that
// a character is never cut in two between writes. What is left after the last line break goes at
// a flush or when the buffer is destroyed.
class LineWriter : public std::streambuf {
  public:
    explicit LineWriter(std::FILE* stream) : stream_(stream) {}
    ~LineWriter() override { flushAll(); }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

  private:
    void writeWholeLines();
    void flushAll();

    std::FILE* stream_;
    std::string pending_;
};

}  // namespace base
