/*
 * Holds the older option names the converter writes, each with the name today's ffmpeg takes, how
 * its value is changed and which stream it sets; findDialectRule looks one up by its exact written
 * name. The table has 20 entries, and each name appears in it only once, so the first match is the
 * only match. An entry with an empty modern name, such as "-sameq", takes its meaning wholly from
 * its handling.
 */
#include "DialectTable.h"

#include <algorithm>
#include <array>

namespace {

// clang-format off
constexpr std::array<DialectRule, 20> Rules{{
    {"-b",           "-b:v",     Handling::KiloBits,    Stream::Video},
    {"-r",           "-r",       Handling::FrameRate,   Stream::Video},
    {"-s",           "-s",       Handling::Size,        Stream::Video},
    {"-vcodec",      "-c:v",     Handling::Codec,       Stream::Video},
    {"-vtag",        "-tag:v",   Handling::AsIs,        Stream::Video},
    {"-aspect",      "-aspect",  Handling::AsIs,        Stream::Video},
    {"-bt",          "-bt",      Handling::KiloBits,    Stream::Video},
    {"-f",           "-f",       Handling::Format,      Stream::Container},
    {"-target",      "-target",  Handling::Target,      Stream::Container},
    {"-bufsize",     "-bufsize", Handling::KiloBytes,   Stream::Video},
    {"-g",           "-g",       Handling::AsIs,        Stream::Video},
    {"-qscale",      "-q:v",     Handling::Quantiser,   Stream::Video},
    {"-maxrate",     "-maxrate", Handling::KiloBits,    Stream::Video},
    {"-deinterlace", "-vf",      Handling::Deinterlace, Stream::Video},
    {"-sameq",       "",         Handling::SameQuality, Stream::Video},
    {"-acodec",      "-c:a",     Handling::Codec,       Stream::Audio},
    {"-atag",        "-tag:a",   Handling::AsIs,        Stream::Audio},
    {"-ab",          "-b:a",     Handling::KiloBits,    Stream::Audio},
    {"-ar",          "-ar",      Handling::SampleRate,  Stream::Audio},
    {"-ac",          "-ac",      Handling::AsIs,        Stream::Audio},
}};
// clang-format on

} // namespace

// The search is a linear scan over the 20 entries, comparing names exactly and with letter case.
// For example, "-vcodec" finds the Codec rule for the video stream, while "-VCODEC" or an unknown
// option gives nullptr. The pointer refers into the static table, so it stays valid for the whole
// program.
const DialectRule *findDialectRule(std::string_view name)
{
    auto it = std::find_if(Rules.begin(), Rules.end(),
                           [name](const DialectRule &rule) { return rule.name == name; });
    return it == Rules.end() ? nullptr : &*it;
}
