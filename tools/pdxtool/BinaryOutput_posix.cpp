#ifndef _WIN32
#include "tools/pdxtool/BinaryOutput.h"

namespace mig::pdxtool {

void useBinaryStdout() {}  // POSIX streams never translate line breaks

}  // namespace mig::pdxtool
#endif
