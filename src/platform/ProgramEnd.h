#pragma once

namespace platform {

// Ends the program at once, as "&Exit" does: no window is told and no further handler runs. What
// the program made for itself outside its files (the aliases of short paths) is removed first, and
// what was written to standard output and standard error is flushed.
[[noreturn]] void endProgramNow();

} // namespace platform
