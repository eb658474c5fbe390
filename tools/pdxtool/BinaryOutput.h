// Standard output in binary mode, so that the CSV's line breaks (and those inside quoted cells)
// are written as they are on every platform.
#pragma once

namespace mig::pdxtool {

void useBinaryStdout();

}  // namespace mig::pdxtool
