/*
 * Turns the command-line arguments into a ServiceConfig and builds the help text, both from one
 * table of options. parseOptions splits each argument at its first "=" into a name and an inline
 * value, finds the name's row, and takes the value either inline or from the next argument. It
 * passes the value to the row's setter, which writes the config and returns an error text; the
 * first error ends the parse. Once every argument is read, it checks that --library was given and
 * that any test-only option came with --allow-faults, wherever that switch stands. helpText walks
 * the same rows in the same order.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

namespace videoservice {

namespace {

// Each setter returns an error text, empty when the value was taken.
using Setter = std::function<std::string(ServiceConfig &, const std::string &)>;

struct OptionSpec
{
    const char *name;
    const char *valueName; // nullptr: a switch that takes no value
    const char *help;
    Setter set; // nullptr: --help
    bool needsFaults = false; // only with --allow-faults
};

// from_chars takes no sign and no blank, so "-1" and " 5" fail, and all of the text must be
// consumed: "12x" fails at 'x', and "70000" parses but fails against a highest of 65535.
bool readNumber(const std::string &text, std::uint64_t &value, std::uint64_t highest)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && value <= highest;
}

// Splits "NAME=VALUE" at the first or the last "="; false when either side is empty or "=" is missing.
bool splitAssignment(const std::string &text, bool atLast, std::string &name, std::string &value)
{
    // Only an empty name, from a leading "=", is refused; a trailing "=" gives an empty value,
    // which is taken. With atLast, "a=b=c" splits into "a=b" and "c"; otherwise it splits into "a"
    // and "b=c".
    const std::size_t equals = atLast ? text.rfind('=') : text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    name = text.substr(0, equals);
    value = text.substr(equals + 1);
    return true;
}

const std::vector<OptionSpec> &optionTable()
{
    // Built once, on first use; findOption returns its first matching row, and the help lists the
    // rows in this order.
    static const std::vector<OptionSpec> table = {
        {"--library", "DIR",
         "the folder of videos (required); every regular file directly in it is one video",
         [](ServiceConfig &config, const std::string &value) {
             config.library = value;
             return std::string();
         }},
        {"--port", "PORT", "the port to listen on (default 8780; 0 picks a free port)",
         [](ServiceConfig &config, const std::string &value) {
             std::uint64_t port = 0;
             // 0 is accepted here, since it asks for a free port.
             if (!readNumber(value, port, 65535))
                 return "--port needs a number from 0 to 65535, not \"" + value + "\"";
             config.port = static_cast<int>(port);
             return std::string();
         }},
        {"--bind", "ADDRESS", "the address to listen on (default 127.0.0.1; 0.0.0.0 serves the home network; an IPv6 address "
         "plain or in brackets, ::1 or [::1])",
         [](ServiceConfig &config, const std::string &value) {
             // An IPv6 address may be written in brackets, as in an address bar ("[::1]").
             const bool bracketed = value.size() >= 2 && value.front() == '[' && value.back() == ']';
             // "[::1]" becomes "::1", and "[]" becomes empty and is refused; a value with only one
             // bracket is kept as it is. The address is not checked further here.
             const std::string address = bracketed ? value.substr(1, value.size() - 2) : value;
             if (address.empty())
                 return std::string("--bind needs an address");
             config.bindAddress = address;
             return std::string();
         }},
        {"--rate", "BYTES_PER_SEC",
         "send video bodies at most this fast, per connection (default 0: no limit)",
         [](ServiceConfig &config, const std::string &value) {
             // The value is read straight into config.rate, so the highest possible 64-bit number
             // is the only bound.
             if (!readNumber(value, config.rate, std::numeric_limits<std::uint64_t>::max()))
                 return "--rate needs a number of bytes per second, not \"" + value + "\"";
             return std::string();
         }},
        {"--allow-faults", nullptr,
         "answer the fault modes below (for tests only: without it, fault= is ignored and --fault and "
         "--stall-seconds are refused)",
         [](ServiceConfig &config, const std::string &) {
             config.allowFaults = true;
             return std::string();
         }},
        {"--fault", "NAME=MODE",
         "answer the video whose file name is NAME with the fault MODE (see below; repeatable; NAME is "
         "everything before the last \"=\"; needs --allow-faults)",
         [](ServiceConfig &config, const std::string &value) {
             std::string name, mode;
             // Splitting at the last "=" lets a file name hold "=": "a=b=stall" is the file "a=b"
             // with the mode "stall".
             if (!splitAssignment(value, true, name, mode))
                 return "--fault needs NAME=MODE, not \"" + value + "\"";
             const std::optional<Fault> fault = parseFault(mode);
             if (!fault)
                 return "unknown fault mode \"" + mode + "\" (see --help)";
             // A repeated NAME replaces the earlier mode.
             config.faults[name] = *fault;
             return std::string();
         },
         true},
        {"--title", "NAME=TEXT",
         "show TEXT as the title of the video whose file name is NAME (repeatable; NAME is everything "
         "before the first \"=\")",
         [](ServiceConfig &config, const std::string &value) {
             std::string name, text;
             // Here the split is at the first "=", so the title text may hold "=" but NAME may
             // not.
             if (!splitAssignment(value, false, name, text))
                 return "--title needs NAME=TEXT, not \"" + value + "\"";
             config.titles[name] = text;
             return std::string();
         }},
        {"--send-timeout", "SECONDS",
         "end an answer when its client has taken nothing of it for this long (default 60; a slow "
         "client that keeps reading is never cut)",
         [](ServiceConfig &config, const std::string &value) {
             std::uint64_t seconds = 0;
             // Unlike --stall-seconds, 0 is refused here, so the range is 1 to 3600.
             if (!readNumber(value, seconds, 3600) || seconds == 0)
                 return "--send-timeout needs a number of seconds from 1 to 3600, not \"" + value + "\"";
             config.sendTimeout = std::chrono::seconds(seconds);
             return std::string();
         }},
        {"--stall-seconds", "SECONDS",
         "how long the stall mode keeps a connection silent before closing it (default 300; needs "
         "--allow-faults)",
         [](ServiceConfig &config, const std::string &value) {
             std::uint64_t seconds = 0;
             // 0 is accepted here, up to 24 hours.
             if (!readNumber(value, seconds, 24 * 3600))
                 return "--stall-seconds needs a number of seconds up to 86400, not \"" + value + "\"";
             config.stallLimit = std::chrono::seconds(seconds);
             return std::string();
         },
         true},
        {"--help", nullptr, "show this text", nullptr},
    };
    return table;
}

// The name is compared exactly, so a prefix or another letter case ("--Port") is an unknown
// option.
const OptionSpec *findOption(const std::string &name)
{
    for (const OptionSpec &spec : optionTable()) {
        if (name == spec.name)
            return &spec;
    }
    return nullptr;
}

// One entry of the help: `left` in a column of `width`, then `help` wrapped at 100 columns.
std::string helpEntry(std::string left, const std::string &help, std::size_t width)
{
    constexpr std::size_t Columns = 100;
    left = "  " + left;
    // The left column is padded to `width`, or to two blanks past its own length when it is
    // longer. For example, "--port PORT" becomes "  --port PORT" (13 characters) padded to 28.
    left.resize(std::max(left.size() + 2, width), ' ');
    std::string text = left;
    std::size_t column = left.size();
    bool lineStarted = false;
    std::istringstream words(help);
    for (std::string word; words >> word;) {
        // A line wraps only once it holds a word, so a word longer than the room left still goes
        // onto a fresh line whole.
        if (lineStarted && column + 1 + word.size() > Columns) {
            text += "\n" + std::string(width, ' ');
            column = width;
            lineStarted = false;
        }
        if (lineStarted) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        lineStarted = true;
    }
    return text + "\n";
}

// The suffix shown after a fault's name in the help, naming its argument.
const char *argumentText(FaultArgument argument)
{
    switch (argument) {
    case FaultArgument::None:
        return "";
    case FaultArgument::OptionalBytes:
        return "[:N]";
    case FaultArgument::StatusCode:
        return ":CODE";
    case FaultArgument::PageSize:
        return ":N";
    }
    return "";
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string> &arguments)
{
    ParsedOptions parsed;
    auto fail = [&parsed](std::string error) {
        parsed.action = ParsedOptions::Action::Fail;
        parsed.error = std::move(error);
        return parsed;
    };
    // It is kept until all arguments are read, so "--fault x=stall --allow-faults" passes in
    // either order, and the error names the first such option.
    std::string faultOption; // the first option given that needs --allow-faults
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // The name ends at the first "=", and the rest goes to the setter: for "--fault=a=b=stall"
        // the name is "--fault" and the value "a=b=stall".
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const OptionSpec *spec = findOption(name);
        if (!spec)
            return fail("unknown option \"" + argument + "\"");
        if (spec->needsFaults && faultOption.empty())
            faultOption = name;
        // A switch refuses an inline value ("--allow-faults=1"). --help returns at once, before
        // the --library check, so it works alone, but an error in an earlier argument still wins.
        if (!spec->valueName) {
            if (equals != std::string::npos)
                return fail(name + " takes no value");
            if (!spec->set) {
                parsed.action = ParsedOptions::Action::Help;
                return parsed;
            }
            spec->set(parsed.config, std::string());
            continue;
        }
        std::string value;
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            return fail(name + " needs a value (" + spec->valueName + ")");
        if (std::string error = spec->set(parsed.config, value); !error.empty())
            return fail(error);
    }
    // These checks run only when no argument failed and no --help came first.
    if (parsed.config.library.empty())
        return fail("--library DIR is required");
    if (!faultOption.empty() && !parsed.config.allowFaults)
        return fail(faultOption + " is for tests and needs --allow-faults");
    return parsed;
}

std::string helpText()
{
    std::string text = "Usage: quendal-videoservice --library DIR [options]\n\n"
                       "Serves the videos of a folder over HTTP as watch pages that Quendal can read.\n\n"
                       "Options:\n";
    for (const OptionSpec &spec : optionTable()) {
        std::string left = spec.name;
        if (spec.valueName)
            left += std::string(" ") + spec.valueName;
        // The width of 28 matches the indent of the path descriptions written below.
        text += helpEntry(left, spec.help, 28);
    }
    text +=
        "\nPaths:\n"
        "  /                         the index: every video's title and watch address\n"
        "  /watch?v=ID               the watch page: \"video_id\" and \"t\" in a script block, then\n"
        "                            <title>YouTube - TITLE</title>; unknown ID: 404\n"
        "  /get_video?video_id=ID&t=T\n"
        "                            the file with its Content-Length, ETag and Last-Modified; one\n"
        "                            Range of bytes (If-Range by ETag or date) is answered 206, one\n"
        "                            beyond the end 416; wrong or missing T: 403, unknown ID: 404\n"
        "\nIDs are 12 hex digits of a hash of the file name; titles are the file name without its\n"
        "extension. T is made anew at each start.\n"
        "\nFault modes (MODE; [:N] is the number of body bytes sent before the fault):\n";
    // Fault modes use the same two-column layout as the options, with each one's argument shown
    // after its name.
    for (const FaultInfo &fault : faultTable())
        text += helpEntry(std::string(fault.name) + argumentText(fault.argument), fault.help, 28);
    text += "\nChoosing a fault (only with --allow-faults; without it fault= is ignored):\n"
            "  per video:    --fault NAME=MODE (NAME is the file name in the library)\n"
            "  per request:  add &fault=MODE to /get_video, or to /watch: there a title or page mode\n"
            "                changes the page, and any other mode is carried in the page's t value as\n"
            "                \"T.MODE\", so that the fetch built from the page gets that fault.\n"
            "  A per-request mode wins over a per-video one (\"none\" turns a per-video fault off).\n"
            "  Faults apply to GET; HEAD is answered normally.\n"
            "\nEach request is logged on standard error (method, path with t hidden, status, body bytes).\n"
            "SIGINT or SIGTERM stops the service (exit code 0).\n";
    return text;
}

} // namespace videoservice
