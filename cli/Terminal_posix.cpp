#ifndef _WIN32
#include <unistd.h>

#include "cli/Terminal.h"

namespace mig {

bool stderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

}  // namespace mig
#endif
