// The texts of the default error report: the message with its full stop, and the application
// title that captions every message box.
#pragma once

#include <string>
#include <string_view>

namespace mig {

// Adds "." when the message is not empty and its last character's code is above that of ".".
std::string errorReportText(std::string_view message);

// The executable's file name without its folder and without everything from its first "."
// on, every character after the first in lower case as the ANSI code page (1252) has it
// ("TOOL.EXE" gives "Tool", "MIGRAÇÃO" gives "Migração"). The name is taken as UTF-8 when it
// is, else as bytes of code page 1252; the title keeps its encoding.
std::string applicationTitle(std::string_view executablePath);

}  // namespace mig
