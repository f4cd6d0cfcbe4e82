#pragma once

#include <QString>

#include <optional>

class HttpTransfer;
class frmMain;

namespace Module1 {

// The status text for a transfer state, or nothing for a state it does not list.
std::optional<QString> DescribeTransferState(short &State, HttpTransfer &transfer);

} // namespace Module1

// The handler of Inet2's state notifications: the state's text goes on the status line.
void Inet2_StateChanged(frmMain &window, short State);
