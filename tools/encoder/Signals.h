#pragma once

// SIGTERM, SIGINT and SIGHUP end the front end after they are passed on to its children;
// SIGCHLD wakes the event loop. Handlers only note the signal and write to a self-pipe.
void installSignalHandlers();

// The descriptor the event loop polls; readable after any of the signals above.
int signalWakeFd();
void drainSignalWake();

// The termination signal received, or 0.
int terminationSignal();
