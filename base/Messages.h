// The catalogue: every message an operator can meet, as base::MessageText constants in the
// namespace msg (msg::KeyViolation). The texts live in base/messages/, one file per part of the
// program; each line there is
//   MESSAGE(Name, "English text with {parameter}", "Texto em português com {parameter}")
#pragma once

#include <span>

#include "base/Message.h"

namespace msg {

#define MESSAGE(name, english, portuguese) \
    inline constexpr base::MessageText name{#name, english, portuguese};
#include "base/messages/Catalogue.inc"
#undef MESSAGE

// Every message of the catalogue, for the tests that hold each one to both languages.
std::span<const base::MessageText* const> all();

}  // namespace msg
