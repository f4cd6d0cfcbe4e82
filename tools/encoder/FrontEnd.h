#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What a run does beside the converter's command line; only tests and benchmarks ask for more
// than the defaults, and nothing here can make a run report success without a checked result.
struct RunOptions
{
    enum class Print {
        None,
        Print, // the ffmpeg command is printed, then run as usual
        Only, // the ffmpeg command is printed and nothing is converted
    };
    Print print = Print::None;
    // ffmpeg is ended and the run fails when its progress stands still this long.
    std::chrono::milliseconds stallLimit = DefaultStallLimit;

    static constexpr std::chrono::milliseconds DefaultStallLimit {60000};
};

// The switch that prints the ffmpeg command and converts nothing. It is taken only as the first
// argument, where the converter's command line always has "-i", so the converter never passes it.
inline constexpr const char *PrintOnlySwitch = "--print-command-only";

// Takes the switch off the front of args, and reads the environment's values:
// QUENDAL_ENCODER_PRINT_COMMAND (any value but empty and "0": print, then run as usual) and
// QUENDAL_ENCODER_STALL_SECONDS (a positive number of seconds; anything else keeps the default).
RunOptions takeRunOptions(std::vector<std::string> &args, const char *printValue, const char *stallValue);

// The whole front end: reads the command line, finds ffmpeg and runs the conversion. Returns the
// exit status.
int runFrontEnd(int argc, char **argv);
