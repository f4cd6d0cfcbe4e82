#pragma once

// libcurl's process-wide set-up, done once before the first handle is made (thread-safe) and
// undone when the program ends.
void ensureCurlGlobalInit();
