#pragma once

#include "EncoderCatalog.h"
#include "FrameRate.h"
#include "LegacyCommand.h"
#include "PictureSize.h"

#include <optional>
#include <string>
#include <vector>

// What is known of the source's first video stream when the command is translated.
struct SourceFacts
{
    std::optional<PictureSize> size = {};
    std::optional<FrameRate> frameRate = {};
};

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
    // The keyframe interval (and the frame size limit) follow from the output's frame rate, which is
    // the source's here and was not known: translated again with it, they fit the source.
    bool needsSourceRate = false;
    std::size_t overwriteArg = 0; // where "-y" or "-n" stands in args
    // Given to the muxer before the output file: the container's own settings and the title.
    std::vector<std::string> muxerArgs;
    bool holdsTitle = false; // the container has a place for the title

    bool needsSource() const { return needsSourceSize || needsSourceRate; }
    // The whole argument list, the title of the result (where the container holds one) before DEST.
    std::vector<std::string> argsTitled(const std::string &title) const;
    // The same with the output written to pathArgument instead of DEST: a file of this run's own,
    // which ffmpeg never overwrites (it is told "-n" whatever the command said for DEST).
    std::vector<std::string> argsWritingTo(const std::string &pathArgument, const std::string &title = {}) const;
};

// The title a result gets: the source's file name without its extension, which is the video's
// title as the download named it ("Downloads/My video.flv" is "My video").
std::string titleFromSource(const std::string &sourcePath);

// A media path as an argument: absolute paths as they are, others behind "file:" so that no
// name is ever taken for an option or a protocol.
std::string mediaPathArgument(const std::string &path);

// source: what is known of the source's video.
Translation translateCommand(const LegacyCommand &command, const EncoderCatalog &catalog,
                             const SourceFacts &source);
// sourceSize: the picture size of the source's video, when known (its frame rate is not).
Translation translateCommand(const LegacyCommand &command, const EncoderCatalog &catalog,
                             std::optional<PictureSize> sourceSize = std::nullopt);
