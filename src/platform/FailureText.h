#pragma once

#include "platform/Result.h"

#include <QString>

// The failures of the POSIX layer's Result values as the Qt side words them: their text is UTF-8.
namespace platform {

inline posix::Failure failure(const QString &text, int code = 0)
{
    return {text.toStdString(), code};
}

inline QString failureText(const posix::Failure &failure)
{
    return QString::fromStdString(failure.text);
}

// The system's reason for an errno value.
inline QString systemReason(int code)
{
    return failureText(posix::systemFailure(code));
}

} // namespace platform
