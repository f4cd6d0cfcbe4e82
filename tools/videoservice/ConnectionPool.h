#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace videoservice {

// The HTTP library hands each accepted connection to a task queue. This one serves up to `workers`
// connections at once on threads started as they are needed; further connections wait in arrival
// order. The library's accept loop never waits here.
//
// At the end of the listen loop, shutdown() lets every worker finish its connection (the queued ones
// end at once, as the library sees the server stopped) for at most `grace`; a worker still busy then
// (a client in the middle of sending a request, which the library reads without a total limit) is left
// running, and drained() stays false so that the process does not wait for it.
class ConnectionPool final : public httplib::TaskQueue
{
public:
    // Shared with the workers, which may outlive the pool when the grace runs out.
    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> tasks;
        std::size_t threads = 0;
        std::size_t idle = 0;
        bool stopping = false;
    };

    ConnectionPool(std::size_t workers, std::chrono::steady_clock::duration grace,
                   std::shared_ptr<bool> drained);
    ~ConnectionPool() override = default;
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    // Newer releases of the library return bool here (false: refuse the connection); either form is
    // overridden, and every connection is taken.
    using EnqueueResult = decltype(std::declval<httplib::TaskQueue &>().enqueue(std::function<void()>()));
    EnqueueResult enqueue(std::function<void()> task) override
    {
        add(std::move(task));
        return taken<EnqueueResult>();
    }
    void shutdown() override;

private:
    template<typename Result>
    static Result taken()
    {
        if constexpr (!std::is_void_v<Result>)
            return true;
    }
    void add(std::function<void()> task);

    std::size_t m_workers;
    std::chrono::steady_clock::duration m_grace;
    std::shared_ptr<bool> m_drained;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace videoservice
