#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

// Keeping this process's own descriptors off 0, 1 and 2, the standard input, output and error, in one
// place: a descriptor of ours that took a standard number would receive what is meant for the
// standard stream, and a child's copy onto that number would be lost at exec. Standard C++ and POSIX
// only.
namespace posix {

// Opens /dev/null on each of 0, 1 and 2 that is not open, so that nothing opened later takes its place.
// For a program's start; the spawner and the pipes need no such call.
void ensureStandardDescriptors();

// fd itself when it lies above 2, else a close-on-exec copy above 2 (fd is then closed).
Result<Descriptor> aboveStandardDescriptors(Descriptor fd);

} // namespace posix
