#pragma once

#include "platform/Descriptor.h"
#include "platform/Result.h"

// A pipe whose two ends are owned descriptors. Standard C++ and POSIX only.
namespace posix {

struct Pipe
{
    Descriptor readEnd;
    Descriptor writeEnd;
};

struct PipeOptions
{
    bool nonBlockingRead = false; // a read of the empty pipe fails with EAGAIN instead of waiting
    bool nonBlockingWrite = false; // a write to the full pipe fails with EAGAIN instead of waiting
};

// Both ends are closed on exec (a child gets only the copies the spawner makes) and lie above the
// standard descriptors.
Result<Pipe> makePipe(PipeOptions options = {});

} // namespace posix
