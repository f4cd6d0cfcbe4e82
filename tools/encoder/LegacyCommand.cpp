/*
 * Reads the converter's command line into a LegacyCommand. The first "-i" and the word after it
 * give the source, and the last argument gives the destination. Everything else is scanned left to
 * right against a fixed table of the dialect's options: a token not in the table is kept in its
 * place as an unknown option, a known option that takes a value consumes the next token, and "-y"
 * only sets overwrite. find and valueOf then search the stored options from the back, so a later
 * repeat wins.
 */
#include "LegacyCommand.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The dialect's options and whether each takes a value.
struct OptionArity
{
    std::string_view name;
    bool takesValue;
};

// An option missing from this table is kept as an unknown token, and its value, if it has one,
// becomes a second unknown token.
constexpr std::array<OptionArity, 21> KnownOptions {{
    {"-b", true},      {"-r", true},      {"-s", true},       {"-vcodec", true},       {"-vtag", true},
    {"-aspect", true}, {"-bt", true},     {"-f", true},       {"-target", true},       {"-bufsize", true},
    {"-g", true},      {"-qscale", true}, {"-maxrate", true}, {"-deinterlace", false}, {"-sameq", false},
    {"-acodec", true}, {"-atag", true},   {"-ab", true},      {"-ar", true},           {"-ac", true},
    {"-y", false},
}};

const OptionArity *knownOption(std::string_view name)
{
    auto it = std::find_if(KnownOptions.begin(), KnownOptions.end(),
                           [name](const OptionArity &option) { return option.name == name; });
    return it == KnownOptions.end() ? nullptr : &*it;
}

} // namespace

// "-y" is never stored among the options, so find("-y") returns null; overwrite carries it
// instead.
const LegacyOption *LegacyCommand::find(const std::string &name) const
{
    // The last one counts when an option is given twice, as with ffmpeg itself.
    auto it = std::find_if(options.rbegin(), options.rend(), [&name](const LegacyOption &option) {
        // Unknown tokens are skipped, so find answers only for options listed in the table.
        return option.known && option.name == name;
    });
    return it == options.rend() ? nullptr : &*it;
}

std::string LegacyCommand::valueOf(const std::string &name) const
{
    const LegacyOption *option = find(name);
    return option && option->value ? *option->value : std::string();
}

posix::Result<LegacyCommand> parseLegacyCommand(const std::vector<std::string> &args)
{
    auto input = std::find(args.begin(), args.end(), "-i");
    if (input == args.end() || input + 1 == args.end()) {
        return posix::Failure{"no source given (expected -i SOURCE ... DEST)"};
    }
    // With only SOURCE after "-i" there is nothing left for DEST. With exactly one word after
    // SOURCE, "-i a b" has no options.
    if (input + 2 == args.end()) {
        return posix::Failure{"no destination given (expected -i SOURCE ... DEST)"};
    }

    LegacyCommand command;
    command.source = *(input + 1);
    command.dest = args.back();

    // Options before and after the source are read as one run. Example: "-b 300k -i in.flv -s
    // 320x240 out.mp4" gives middle "-b 300k -s 320x240".
    std::vector<std::string> middle(args.begin(), input);
    middle.insert(middle.end(), input + 2, args.end() - 1);
    for (std::size_t i = 0; i < middle.size(); ++i) {
        const OptionArity *arity = knownOption(middle[i]);
        if (!arity) {
            command.options.push_back({middle[i], std::nullopt, false});
            continue;
        }
        if (middle[i] == "-y") {
            command.overwrite = true;
            continue;
        }
        if (!arity->takesValue) {
            command.options.push_back({middle[i], std::nullopt, true});
            continue;
        }
        // A value-taking option just before DEST fails here rather than taking DEST as its value,
        // since DEST was already cut off.
        if (i + 1 >= middle.size()) {
            return posix::Failure{"option " + middle[i] + " has no value"};
        }
        command.options.push_back({middle[i], middle[i + 1], true});
        ++i;
    }
    return command;
}
