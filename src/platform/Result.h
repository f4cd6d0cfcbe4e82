#pragma once

#include <string>
#include <utility>
#include <variant>

// The outcome of an operation that can fail: its value, or the failure that says why. Standard C++
// only, so that the tools and the Qt layers report their failures the same way.
namespace posix {

struct Failure
{
    std::string text; // why, as a person reads it (UTF-8)
    int code = 0; // the errno value of the failing system call; 0 when no system call failed
};

// The failure of a system call: the system's reason for code, after "what: " when what is not empty.
Failure systemFailure(int code, const std::string &what = std::string());

template<typename T>
class [[nodiscard]] Result
{
public:
    Result(T value)
        : m_outcome(std::in_place_index<0>, std::move(value))
    { }
    Result(Failure failure)
        : m_outcome(std::in_place_index<1>, std::move(failure))
    { }

    bool ok() const { return m_outcome.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    T &value() & { return std::get<0>(m_outcome); }
    const T &value() const & { return std::get<0>(m_outcome); }
    T &&value() && { return std::get<0>(std::move(m_outcome)); }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // Why it failed; only when !ok().
    const Failure &failure() const { return std::get<1>(m_outcome); }

private:
    std::variant<T, Failure> m_outcome;
};

template<>
class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure)
        : m_failure(std::move(failure))
        , m_failed(true)
    { }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Failure &failure() const { return m_failure; }

private:
    Failure m_failure;
    bool m_failed = false;
};

} // namespace posix
