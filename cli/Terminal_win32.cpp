#ifdef _WIN32
#include <io.h>
#include <stdio.h>

#include "cli/Terminal.h"

namespace mig {

bool stderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

}  // namespace mig
#endif
