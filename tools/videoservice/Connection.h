#pragma once

#include "StopSignal.h"

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace videoservice {

// One accepted client socket, as the HTTP layer's stream. Every wait also ends when the service
// stops. A raw answer can take the socket over: from then on the HTTP layer's own writes are
// dropped, and the raw answer decides how the connection ends (a normal close or a reset).
class Connection final : public httplib::Stream
{
public:
    using Duration = std::chrono::steady_clock::duration;

    Connection(int socket, const StopSignal &stop, Duration readTimeout, Duration writeTimeout);
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // httplib::Stream
    using httplib::Stream::write;
    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    int socket() const override { return m_socket; }

    // True when the next request has started to arrive within `timeout`.
    bool waitForRequest(Duration timeout) const;

    void takeOver() { m_takenOver = true; }
    bool takenOver() const { return m_takenOver; }
    // Sends all bytes past the HTTP layer; false when the client is gone or the service stops.
    bool sendRaw(const char *data, size_t size);
    void resetOnClose() { m_resetOnClose = true; }

    // Body bytes of the current request, for the log.
    void beginRequest()
    {
        m_bodyBytes = 0;
        m_note.clear();
    }
    void countBody(std::uint64_t bytes) { m_bodyBytes += bytes; }
    std::uint64_t bodyBytes() const { return m_bodyBytes; }
    // A remark for the request's log line, such as the fault answered.
    void setNote(std::string note) { m_note = std::move(note); }
    const std::string &note() const { return m_note; }

    // The connection whose request this thread is serving.
    static Connection *current();

    class Scope
    {
    public:
        explicit Scope(Connection &connection);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;
    };

private:
    enum class Wait { Ready, Timeout, Stopped, Failed };
    Wait waitFor(short events, Duration timeout, short *returned = nullptr) const;

    int m_socket;
    const StopSignal &m_stop;
    Duration m_readTimeout;
    Duration m_writeTimeout;
    std::array<char, 4096> m_buffer {};
    size_t m_begin = 0;
    size_t m_end = 0;
    bool m_takenOver = false;
    bool m_resetOnClose = false;
    std::uint64_t m_bodyBytes = 0;
    std::string m_note;
};

} // namespace videoservice
