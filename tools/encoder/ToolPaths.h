#pragma once

#include "platform/Result.h"

#include <string>

// Where ffmpeg and ffprobe are: the environment's QUENDAL_FFMPEG, else the path fixed at build
// time, else ffmpeg on PATH; ffprobe beside that ffmpeg, else on PATH; bubblewrap (bwrap) on PATH.
struct ToolPaths
{
    std::string ffmpeg;
    std::string ffprobe; // empty when none was found
    std::string bubblewrap = {}; // empty when none was found
};

posix::Result<ToolPaths> locateTools();
