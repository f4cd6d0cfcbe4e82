#pragma once

#include "ServiceConfig.h"

#include <string>
#include <vector>

namespace videoservice {

struct ParsedOptions
{
    enum class Action { Run, Help, Fail };
    Action action = Action::Run;
    ServiceConfig config;
    std::string error;
};

// Reads "--name VALUE" and "--name=VALUE" options; "--library" is required for a run.
ParsedOptions parseOptions(const std::vector<std::string> &arguments);

std::string helpText();

} // namespace videoservice
