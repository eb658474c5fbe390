#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "tools/pdxtool/BinaryOutput.h"

namespace mig::pdxtool {

void useBinaryStdout() {
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace mig::pdxtool
#endif
