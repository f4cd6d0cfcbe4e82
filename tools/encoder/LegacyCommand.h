#pragma once

#include "platform/Result.h"

#include <optional>
#include <string>
#include <vector>

// The command line as the converter writes it: "-i" SOURCE, optionally "-y", the options in the
// older option dialect, and DEST as the last argument.
struct LegacyOption
{
    std::string name; // "-b", "-deinterlace", or any token the dialect does not know
    std::optional<std::string> value; // present for the options that take one
    bool known = false; // false: an unknown token, passed on to ffmpeg as it is
};

struct LegacyCommand
{
    std::string source;
    std::string dest;
    bool overwrite = false;
    std::vector<LegacyOption> options; // in the order given, "-i" SOURCE, "-y" and DEST left out

    const LegacyOption *find(const std::string &name) const;
    bool has(const std::string &name) const { return find(name) != nullptr; }
    std::string valueOf(const std::string &name) const; // empty when the option is not given
};

// Parses the arguments (the program's name not among them). Fails, saying why, when the line cannot
// be read: no "-i" with a source, no destination after it, or an option without its value.
posix::Result<LegacyCommand> parseLegacyCommand(const std::vector<std::string> &args);
