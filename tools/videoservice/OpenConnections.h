#pragma once

#include "http/Address.h"

#include "platform/Descriptor.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace videoservice {

// Why an answer ended before all of it was sent.
enum class CutReason {
    ClientGone, // the client closed the connection (or it failed)
    FileShrank, // the file became shorter than the answer announced
    NoProgress, // the client took nothing of the answer for the send time-out
    Stopping, // the service stopped
};

// The connections open now, each with its client and the time it was accepted, until its request head
// has come. sweep() cuts those whose head has not come within the limit. A Handle has id() and cut()
// (http::Connection in the service); cut() is only ever called under the table's lock, which closed()
// takes too, so a connection is never cut after the library has closed it.
//
// While an answer is sent, sweepAnswers() watches it too (the Handle then needs sendProgress()): an
// answer whose client has acknowledged nothing new for the send time-out while bytes wait for it in the
// send queue is cut (the time counts from the last byte the client took, however long the queue is);
// so is an answer sent from a file that has become shorter than what the answer announced, once the
// client has taken all that was sent (the file has no more to give).
template<typename Handle>
class OpenConnections
{
public:
    using Clock = std::chrono::steady_clock;

    // A file an answer is sent from, as descriptor (its own, on the file being sent) and the end of the
    // bytes the answer announced.
    struct SentFile
    {
        posix::Descriptor descriptor;
        std::uint64_t end = 0;

        bool shrank() const
        {
            struct stat status
            {
            };
            return descriptor && ::fstat(descriptor.get(), &status) == 0
                && static_cast<std::uint64_t>(status.st_size) < end;
        }
    };

    explicit OpenConnections(Clock::duration headLimit)
        : m_headLimit(headLimit)
    { }

    void opened(Handle connection, const http::Address &client, Clock::time_point now)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open.insert_or_assign(connection.id(), Entry {connection, client, now, false});
    }

    // The request's head has come: the connection is no longer watched for it.
    void headComplete(Handle connection)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto entry = m_open.find(connection.id()); entry != m_open.end())
            entry->second.headComplete = true;
    }

    // The answer to the connection's request is being sent from now on (from `file`, when given).
    void answering(Handle connection, Clock::time_point now, std::optional<SentFile> file)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto entry = m_open.find(connection.id()); entry != m_open.end()) {
            Entry &open = entry->second;
            open.answering = true;
            open.lastProgress = now;
            open.acknowledged = 0;
            open.reason.reset();
            open.file = std::move(file);
        }
    }

    // The answer has ended (`complete`: all of it was sent): why it was cut, when it was.
    std::optional<CutReason> answerEnded(std::uintptr_t id, bool complete, bool stopping)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_open.find(id);
        if (entry == m_open.end())
            return complete ? std::nullopt : std::optional<CutReason>(CutReason::ClientGone);
        Entry &open = entry->second;
        std::optional<CutReason> reason = std::exchange(open.reason, std::nullopt);
        if (!complete && !reason) {
            if (open.file && open.file->shrank())
                reason = CutReason::FileShrank;
            else
                reason = stopping ? CutReason::Stopping : CutReason::ClientGone;
        }
        open.answering = false;
        open.file.reset();
        return complete ? std::nullopt : reason;
    }

    // Cuts each answer whose client has taken nothing for `sendLimit` while bytes wait for it, or whose
    // file has become shorter than it announced (once each): their clients and why.
    std::vector<std::pair<http::Address, CutReason>> sweepAnswers(Clock::time_point now, Clock::duration sendLimit)
    {
        std::vector<std::pair<http::Address, CutReason>> cut;
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &[id, entry] : m_open) {
            if (!entry.answering || entry.cut)
                continue;
            std::optional<CutReason> reason;
            const auto progress = entry.connection.sendProgress();
            if (progress.queued == 0 && entry.file && entry.file->shrank()) {
                // All that was sent has been taken, and the file holds no more of what was announced:
                // the send has come short.
                reason = CutReason::FileShrank;
            } else if (progress.acknowledged != entry.acknowledged || progress.queued == 0) {
                // Nothing waiting: the service is the one not sending (a paced or stalled answer).
                entry.acknowledged = progress.acknowledged;
                entry.lastProgress = now;
            } else if (now - entry.lastProgress >= sendLimit) {
                reason = CutReason::NoProgress;
            }
            if (!reason)
                continue;
            entry.connection.cut();
            entry.cut = true;
            entry.reason = reason;
            cut.emplace_back(entry.client, *reason);
        }
        return cut;
    }

    // The connection waits for its next request (after an answer, on a persistent connection): its head
    // is watched again, from `now` on.
    void awaitingHead(Handle connection, Clock::time_point now)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto entry = m_open.find(connection.id()); entry != m_open.end() && !entry->second.cut) {
            entry->second.headComplete = false;
            entry->second.opened = now;
        }
    }

    // The client of a connection that has ended (nothing for one that was never opened here).
    std::optional<http::Address> closed(Handle connection)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_open.find(connection.id());
        if (entry == m_open.end())
            return std::nullopt;
        const http::Address client = entry->second.client;
        m_open.erase(entry);
        return client;
    }

    // Cuts each connection opened longer than the limit ago whose head has not come (once): their
    // clients.
    std::vector<http::Address> sweep(Clock::time_point now)
    {
        std::vector<http::Address> cut;
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &[id, entry] : m_open) {
            if (entry.headComplete || entry.cut || now - entry.opened < m_headLimit)
                continue;
            entry.connection.cut();
            entry.cut = true;
            cut.push_back(entry.client);
        }
        return cut;
    }

    std::size_t size() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_open.size();
    }

private:
    struct Entry
    {
        Handle connection;
        http::Address client;
        Clock::time_point opened;
        bool headComplete = false;
        bool cut = false;
        bool answering = false;
        Clock::time_point lastProgress {};
        std::uint64_t acknowledged = 0;
        std::optional<SentFile> file {};
        std::optional<CutReason> reason {};
    };

    Clock::duration m_headLimit;
    mutable std::mutex m_mutex;
    std::unordered_map<std::uintptr_t, Entry> m_open;
};

} // namespace videoservice
