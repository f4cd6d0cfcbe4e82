#pragma once

#include "platform/Pipe.h"
#include "platform/Result.h"

// A self-pipe: a signal handler or another thread writes a byte into it to wake whoever polls its
// read end. Both ends never block. Standard C++ and POSIX only.
namespace posix {

class WakePipe
{
public:
    static Result<WakePipe> make();

    // The read end to poll: readable from the first wake() until drain().
    int descriptor() const { return m_pipe.readEnd.get(); }
    // Async-signal-safe, and errno is left as it was. A full pipe is awake already.
    void wake() const noexcept;
    // Reads whatever the wakes wrote.
    void drain() const;

private:
    explicit WakePipe(Pipe pipe)
        : m_pipe(std::move(pipe))
    { }

    Pipe m_pipe;
};

} // namespace posix
