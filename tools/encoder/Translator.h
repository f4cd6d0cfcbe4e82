#pragma once

#include "EncoderCatalog.h"
#include "LegacyCommand.h"

#include <string>
#include <vector>

// The ffmpeg command for one legacy command line, with what the result must hold.
struct Translation
{
    std::vector<std::string> args; // ffmpeg's arguments, its own path not included
    std::vector<std::string> notes; // one line each: substitutions and options left out
    std::string outputPath; // DEST as ffmpeg and ffprobe are given it
    std::string probedAs; // a format name ffprobe must report; empty: any
    bool expectVideo = false; // a video codec or size was asked for a container that holds video
    bool audioWanted = true; // an audio stream must be there when the source has one
};

// A media path as an argument: absolute paths as they are, others behind "file:" so that no
// name is ever taken for an option or a protocol.
std::string mediaPathArgument(const std::string &path);

Translation translateCommand(const LegacyCommand &command, const EncoderCatalog &catalog);
