#pragma once

#include "EncoderCatalog.h"
#include "LegacyCommand.h"
#include "PictureSize.h"

#include <optional>
#include <string>
#include <vector>

// The ffmpeg command for one legacy command line, with what the result must hold.
struct Translation
{
    std::vector<std::string> args; // ffmpeg's arguments, its own path not included; DEST comes last
    std::vector<std::string> notes; // one line each: substitutions and options left out
    std::string probedAs; // a format name ffprobe must report; empty: any
    bool expectVideo = false; // a video codec or size was asked for a container that holds video
    bool audioWanted = true; // an audio stream must be there when the source has one
    // The video encoder takes only some picture sizes, no -s was given and the source's size was not
    // known: translated again with it, the command may get a size the encoder takes.
    bool needsSourceSize = false;
    std::size_t overwriteArg = 0; // where "-y" or "-n" stands in args

    // The arguments with the output written to pathArgument instead of DEST: a file of this run's
    // own, which ffmpeg never overwrites (it is told "-n" whatever the command said for DEST).
    std::vector<std::string> argsWritingTo(const std::string &pathArgument) const;
};

// A media path as an argument: absolute paths as they are, others behind "file:" so that no
// name is ever taken for an option or a protocol.
std::string mediaPathArgument(const std::string &path);

// sourceSize: the picture size of the source's video, when known.
Translation translateCommand(const LegacyCommand &command, const EncoderCatalog &catalog,
                             std::optional<PictureSize> sourceSize = std::nullopt);
