#pragma once

#include "platform/Spawn.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The bounds every ffmpeg and ffprobe that reads a download starts with, set before its exec, so
// that a small hostile file cannot take the machine: its address space (every preset converts a
// 1920x1080 source well within it), the size of a file it writes, and its CPU time as a backstop.
struct ChildLimits
{
    static constexpr rlim_t AddressSpace = rlim_t(1) << 30; // 1 GiB
    static constexpr rlim_t FileSize = rlim_t(8) << 30; // 8 GiB
    static constexpr rlim_t CpuSeconds = 12 * 3600;

    static std::vector<posix::ChildLimit> all();
};

// Whether a log line of ffmpeg's says an allocation failed ("Cannot allocate memory", a decoder's
// "get_buffer() failed (-12 ...)"): under the memory bound, that is the bound.
bool saysOutOfMemory(std::string_view line);

// The limit a child's end says it hit, named for the closing line ("its memory bound (1 GiB)"), or
// nothing. status is the child's wait status (a child run inside bubblewrap ends with 128 plus the
// signal instead); outOfMemory: a line of its log said an allocation failed; reason: its last line.
std::optional<std::string> limitHit(int status, bool outOfMemory, const std::string &reason);
