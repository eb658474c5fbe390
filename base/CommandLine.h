// The program's arguments in UTF-8, whatever the system's code page: on Windows the plain argv
// has every character outside the code page turned into '?', so a folder such as
// "C:\Lojas\São João" could not be named. Also makes the console show the program's UTF-8
// messages as they are, for as long as the program runs: the console's code page goes back
// when it ends (also on Ctrl+C).
#pragma once

#include <string>
#include <vector>

namespace base {

std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace base
