#include "platform/ProgramEnd.h"

#include "platform/ShortPath.h"

#include <cstdio>

#include <unistd.h>

namespace platform {

void endProgramNow()
{
    removeShortPathAliases();
    // _exit skips the flushing that a normal exit does, so every open stream is flushed here.
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace platform
