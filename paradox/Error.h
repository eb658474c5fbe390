// The engine's failures, seen by every part of it from the platform's files up.
#pragma once

#include <stdexcept>

namespace pdx {

// Every engine failure; the message names the file and the reason, in the program's language
// (base/messages/Engine.inc). Only the table's checks of its caller (a record made for another
// table, a field number past the last) say so in English: only a programming fault raises them.
class EngineError : public std::runtime_error {
  public:
    using runtime_error::runtime_error;
};

// Another program holds the table's files locked (it is writing them, or about to): the engine
// reads nothing of a family that may be half-written. The message names the file.
class TableInUse : public EngineError {
  public:
    using EngineError::EngineError;
};

}  // namespace pdx
