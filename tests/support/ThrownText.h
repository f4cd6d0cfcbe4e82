#pragma once

#include "retrieval/HttpTransfer.h"

#include <QString>

// What the TransferError thrown by call said, or "" when nothing was thrown.
template<typename Call>
QString thrownText(Call call)
{
    try {
        call();
    } catch (const TransferError &error) {
        return error.description();
    }
    return {};
}
