// Whether the standard error stream is a terminal (the progress bar is drawn only there).
#pragma once

namespace mig {

bool stderrIsTerminal();

}  // namespace mig
