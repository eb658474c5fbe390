#pragma once
// The error of the settings, source and legacy layers, and the source row it stopped.

#include <stdexcept>
#include <string>

#include "base/Message.h"

namespace mig {

// The source row an error happened at, as data: its number (1 for the first row; 0 when the
// error has no row), the word that names the source's rows and the row's code.
struct RowPlace {
    long row = 0;
    const base::MessageText* kind = nullptr;  // "client", "product" ...
    std::string code;                         // trimmed, UTF-8; empty when NULL or blank
};

// The one text of a row's place: "source row 57, client 42", or "source row 57" without a code.
std::string rowPlaceText(const RowPlace& place);

// Every error of the data layers carries a message fit to show an operator. A run gives the
// error that stops it the source row it stopped at and what the stop left unkept; what()
// shows them with the message: "... (source row 57, client 42). The records written ...".
class DataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;

    // The message alone, without the row and the note.
    const char* message() const noexcept { return std::runtime_error::what(); }
    // Where the error stopped a run (row 0: nowhere in particular).
    const RowPlace& place() const { return place_; }
    // What else the stop left, said after the message and its row; empty when nothing.
    const std::string& note() const { return note_; }

    void setPlace(RowPlace place);
    void setNote(std::string note);

    const char* what() const noexcept override { return text_.empty() ? message() : text_.c_str(); }

  private:
    void compose();

    RowPlace place_;
    std::string note_;
    std::string text_;  // the message with its row and note; empty while it has neither
};

}  // namespace mig
