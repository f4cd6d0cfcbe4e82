#pragma once

// The transfer state codes that StateChanged reports.
enum InetState : short {
    NoRequest = 0,
    Resolving = 1,
    Resolved = 2,
    Connecting = 3,
    Connected = 4,
    SendingRequest = 5,
    RequestSent = 6,
    ReceivingResponse = 7,
    ResponseReceived = 8,
    Disconnecting = 9,
    Disconnected = 10,
    ErrorOccurred = 11, // ResponseInfo() holds the description
    RequestCompleted = 12, // all data received
};
