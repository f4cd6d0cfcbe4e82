/*
 * Runs the HTTP library's connection tasks on detached worker threads that all share one State
 * through shared_ptr. add() queues a task and starts a worker only when queued tasks outnumber
 * idle workers and fewer than m_workers exist. work() loops over the queue until it is stopping
 * and empty. shutdown() sets stopping and waits at most the grace for every worker to exit.
 */
#include "ConnectionPool.h"

#include <cstdio>
#include <system_error>
#include <thread>

namespace videoservice {

namespace {

void work(const std::shared_ptr<ConnectionPool::State> &state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        // idle counts this worker while it waits, so add() can tell whether a waiting worker will
        // take the new task.
        ++state->idle;
        state->changed.wait(lock, [&] { return !state->tasks.empty() || state->stopping; });
        --state->idle;
        // Queued tasks are still run after stopping is set; a worker leaves only when it wakes to
        // an empty queue.
        if (state->tasks.empty())
            break;
        std::function<void()> task = std::move(state->tasks.front());
        state->tasks.pop_front();
        // The lock is released while the task runs, so add() and the other workers are not held up
        // by a connection.
        lock.unlock();
        task();
        lock.lock();
    }
    --state->threads;
    state->changed.notify_all();
}

} // namespace

ConnectionPool::ConnectionPool(std::size_t workers, std::chrono::steady_clock::duration grace,
                               std::shared_ptr<bool> drained)
    : m_workers(workers)
    , m_grace(grace)
    , m_drained(std::move(drained))
{ }

void ConnectionPool::add(std::function<void()> task)
{
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->tasks.push_back(std::move(task));
    if (m_state->idle < m_state->tasks.size() && m_state->threads < m_workers) {
        try {
            std::thread(work, m_state).detach();
            // threads rises only after a thread has started, so a failed start leaves the count
            // unchanged.
            ++m_state->threads;
        } catch (const std::system_error &error) {
            // The waiting connection is served by the next worker that becomes free.
            std::fprintf(stderr, "quendal-videoservice: cannot start a worker: %s\n", error.what());
        }
    }
    m_state->changed.notify_one();
}

void ConnectionPool::shutdown()
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->stopping = true;
    m_state->changed.notify_all();
    // drained is true only if the thread count reached zero within the grace.
    const bool ended = m_state->changed.wait_for(lock, m_grace, [this] { return m_state->threads == 0; });
    *m_drained = ended;
}

} // namespace videoservice
