/*
 * Runs callbacks at chosen times, plus a periodic tick, on one thread started at construction.
 * at() files callbacks in a time-ordered multimap under the mutex. run() sleeps until the earlier
 * of the next tick and the first due entry, removes what is due, and runs it and then the tick
 * with the lock released. After wakeAll(), at() runs callbacks at once; finish() wakes all and
 * joins the thread, which ends with one last tick.
 */
#include "Wakeups.h"

#include <algorithm>
#include <vector>

namespace videoservice {

namespace {

void runQuietly(const std::function<void()> &work)
{
    try {
        work();
    } catch (...) {
    }
}

void runAll(std::vector<std::function<void()>> &wakes)
{
    for (const std::function<void()> &wake : wakes)
        runQuietly(wake);
}

} // namespace

Wakeups::Wakeups(std::function<void(Clock::time_point)> tick, Clock::duration every)
    : m_tick(std::move(tick))
    , m_every(every)
    , m_thread([this] { run(); })
{ }

Wakeups::~Wakeups()
{
    finish();
}

void Wakeups::at(Clock::time_point due, std::function<void()> wake)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_all) {
            // Only a new earliest entry shortens the thread's wait, so only then is it woken; a
            // later or equal due time waits its turn.
            const bool first = m_waiting.empty() || due < m_waiting.begin()->first;
            m_waiting.emplace(due, std::move(wake));
            if (first)
                m_changed.notify_one();
            return;
        }
    }
    runQuietly(wake);
}

void Wakeups::wakeAll()
{
    std::vector<std::function<void()>> wakes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_all = true;
        for (auto &[due, wake] : m_waiting)
            wakes.push_back(std::move(wake));
        m_waiting.clear();
    }
    runAll(wakes);
}

void Wakeups::finish()
{
    wakeAll();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
    }
    m_changed.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

std::size_t Wakeups::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.size();
}

void Wakeups::run()
{
    Clock::time_point nextTick = Clock::now() + m_every;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_finishing) {
        const Clock::time_point until =
            m_waiting.empty() ? nextTick : std::min(nextTick, m_waiting.begin()->first);
        m_changed.wait_until(lock, until);
        const Clock::time_point now = Clock::now();
        std::vector<std::function<void()>> due;
        while (!m_waiting.empty() && m_waiting.begin()->first <= now) {
            due.push_back(std::move(m_waiting.begin()->second));
            m_waiting.erase(m_waiting.begin());
        }
        const bool ticking = now >= nextTick;
        // Released before callbacks run, so a wake-up or the tick may call at() or waiting()
        // without deadlock.
        lock.unlock();
        runAll(due);
        if (ticking) {
            // Counted from now, so missed ticks are not caught up: with every at 1 s, a tick run
            // late at 2.5 s makes the next one due at 3.5 s.
            nextTick = now + m_every;
            runQuietly([&] { m_tick(now); });
        }
        lock.lock();
    }
    lock.unlock();
    runQuietly([&] { m_tick(Clock::now()); });
}

} // namespace videoservice
