#pragma once

#include <string>
#include <vector>

namespace videoservice {

// The whole program: reads the options, serves until SIGINT or SIGTERM, and returns the exit code
// (0 after a stop signal, 1 when it cannot listen or serve, 2 for bad options).
int runService(const std::vector<std::string> &arguments);

} // namespace videoservice
