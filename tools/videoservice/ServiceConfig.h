#pragma once

#include "Fault.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace videoservice {

struct ServiceConfig
{
    std::string bindAddress = "127.0.0.1";
    int port = 8780; // 0: any free port
    std::filesystem::path library;
    std::uint64_t rate = 0; // body bytes per second per connection, 0: no limit
    // Test-only behaviour (fault modes, per request or per video) is answered only when this is set.
    bool allowFaults = false;
    std::chrono::seconds stallLimit {300};
    // An answer whose client takes nothing of it for this long is ended.
    std::chrono::seconds sendTimeout {60};
    std::map<std::string, Fault> faults; // by file name
    std::map<std::string, std::string> titles; // by file name
};

} // namespace videoservice
