/*
 * Parses the command line against one table of option specs, which also produces the help text.
 * Each argument is looked up by its long or short name, and "--name=value" is split at the first
 * '='. A switch or a valued option calls its setter on Parsed, while help and version end the
 * parse at once. Parsing stops at the first bad argument with a message that failureText turns
 * into the printed lines.
 */
#include "app/StartOptions.h"

#include "app/BuildConfig.h"

#include <QRegularExpression>

namespace StartOptions {
namespace {

constexpr const char *ProgramName = "quendal";

using Setter = QString (*)(Parsed &parsed, const QString &value); // an error text, empty when taken

// A valued option needs a setter, since parse calls it without checking; an option with neither
// value nor setter ends the parse with its action.
struct OptionSpec
{
    const char *shortName; // nullptr: no short form
    const char *longName;
    const char *valueName; // nullptr: the option takes no value
    const char *help;
    Parsed::Action action; // what the option asks for when it takes no value
    Setter set;
};

QString setVideoServiceHost(Parsed &parsed, const QString &value)
{
    // A host name or address, optionally a port: what goes between "http://" and "/get_video".
    static const QRegularExpression hostAndPort(
        QStringLiteral("^([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]{1,5})?$"));
    const QRegularExpressionMatch match = hostAndPort.match(value);
    // The port capture keeps its colon, which mid(1) drops; five digits reach 99999, so
    // "host:70000" is refused here while "host:8080" is taken. Bracketed text allows an IPv6
    // address.
    if (!match.hasMatch() || (match.hasCaptured(2) && match.captured(2).mid(1).toInt() > 65535))
        return QStringLiteral("--video-service-host needs HOST or HOST:PORT, not \"%1\"").arg(value);
    parsed.videoServiceHost = value;
    return QString();
}

// A switch: parse calls it with an empty value.
QString turnNotificationsOff(Parsed &parsed, const QString &)
{
    parsed.notifications = false;
    return QString();
}

// The help lists the options in this order, and findOption returns the first match.
const OptionSpec Options[] = {
    {"-h", "--help", nullptr, "show this help and exit", Parsed::Action::Help, nullptr},
    {nullptr, "--version", nullptr, "show the version and exit", Parsed::Action::Version, nullptr},
    {nullptr, "--video-service-host", "HOST[:PORT]", "fetch videos from there, not from %1",
     Parsed::Action::Run, setVideoServiceHost},
    {nullptr, "--no-notifications", nullptr,
     "send no desktop notification when a download or conversion ends while the window is in the "
     "background (the task bar's progress stays; the desktop's own \"do not disturb\" is obeyed too)",
     Parsed::Action::Run, turnNotificationsOff},
};

const OptionSpec *findOption(const QString &name)
{
    for (const OptionSpec &spec : Options) {
        if (name == QLatin1String(spec.longName) || (spec.shortName && name == QLatin1String(spec.shortName)))
            return &spec;
    }
    return nullptr;
}

// The help of an option; "%1" in it stands for the host the program was built with.
QString optionHelp(const OptionSpec &spec, const QString &builtInHost)
{
    const QString help = QLatin1String(spec.help);
    // arg is applied only when the help holds "%1", since QString::arg on text without a
    // placeholder warns at run time.
    return help.contains(QLatin1String("%1")) ? help.arg(builtInHost) : help;
}

// Text that starts in the given column, broken between words so that its lines fit an 80-column
// terminal; the lines after the first start in that column too. A word longer than a line (a long
// host name) stays whole.
QString wrapped(const QString &text, qsizetype column)
{
    constexpr qsizetype Width = 80;
    QString result;
    qsizetype used = column;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // A word moves to a new line only if it is not the first on its line, so a word wider than
        // the line stays whole. With column 30 and 45 used, a 40-letter word (45 + 1 + 40 = 86 >
        // 80) starts a new line at column 30.
        if (used > column && used + 1 + word.size() > Width) {
            result += QLatin1Char('\n') + QString(column, QLatin1Char(' '));
            used = column;
        } else if (used > column) {
            result += QLatin1Char(' ');
            ++used;
        }
        result += word;
        used += word.size();
    }
    return result;
}

} // namespace

Parsed parse(const QStringList &arguments, Unknown unknown)
{
    Parsed parsed;
    auto fail = [&parsed](const QString &error) {
        parsed.action = Parsed::Action::Fail;
        parsed.error = error;
        return parsed;
    };
    // Index 0 is the program's name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Only arguments starting with "--" are split at '='; "-h=x" is looked up whole and so is
        // unknown.
        const qsizetype equals =
            argument.startsWith(QLatin1String("--")) ? argument.indexOf(QLatin1Char('=')) : -1;
        const QString name = equals < 0 ? argument : argument.left(equals);
        const OptionSpec *spec = findOption(name);
        if (!spec) {
            // Skip is for the read before Qt has taken its own options out, which would otherwise
            // be refused here.
            if (unknown == Unknown::Skip)
                continue;
            return fail(argument.startsWith(QLatin1Char('-'))
                            ? QStringLiteral("unknown option '%1'").arg(argument)
                            : QStringLiteral("unexpected argument '%1'").arg(argument));
        }
        if (!spec->valueName) {
            if (equals >= 0)
                return fail(QStringLiteral("%1 takes no value").arg(name));
            if (spec->set) { // a switch
                spec->set(parsed, QString());
                continue;
            }
            // Help and version win over everything after them, as in most programs.
            parsed.action = spec->action;
            return parsed;
        }
        QString value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is always taken as the value, even one that starts with a dash.
            value = arguments.at(++i);
        } else {
            return fail(QStringLiteral("%1 needs a value (%2)").arg(name, QLatin1String(spec->valueName)));
        }
        const QString error = spec->set(parsed, value);
        if (!error.isEmpty())
            return fail(error);
    }
    return parsed;
}

QString helpText(const QString &downloads, const QString &builtInHost)
{
    constexpr qsizetype Column = 30;
    QString text =
        QStringLiteral("Usage: %1 [OPTION]...\n"
                       "Saves a video from its watch page as an .flv file and, on request, converts "
                       "it\nfor a device or a file format.\n\nOptions:\n")
            .arg(QLatin1String(ProgramName));
    for (const OptionSpec &spec : Options) {
        QString left = spec.shortName ? QStringLiteral("  %1, ").arg(QLatin1String(spec.shortName))
                                      : QStringLiteral("      ");
        left += QLatin1String(spec.longName);
        if (spec.valueName)
            left += QLatin1Char('=') + QLatin1String(spec.valueName);
        // When the name and value, plus two blanks, are wider than the column, the help starts on
        // the next line at the column. "      --video-service-host=HOST[:PORT]" is 38 wide and 40
        // > 30, while "  -h, --help" is padded out to 30.
        text += left.size() + 2 > Column ? left + QLatin1Char('\n') + QString(Column, QLatin1Char(' '))
                                         : left.leftJustified(Column);
        text += wrapped(optionHelp(spec, builtInHost), Column) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nQt's own options (-platform, -display, -style, ...) are taken too.\n\n"
                           "Downloaded and converted files go to %1.\n")
                .arg(downloads);
    return text;
}

QString versionText()
{
    // The three version numbers follow the program name, joined by dots.
    return QStringLiteral("%1 %2.%3.%4\n")
        .arg(QLatin1String(ProgramName))
        .arg(BuildConfig::VersionMajor)
        .arg(BuildConfig::VersionMinor)
        .arg(BuildConfig::VersionRevision);
}

QString failureText(const QString &error)
{
    // "%1" appears twice and takes the program name both times; the error goes into "%2".
    return QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
        .arg(QLatin1String(ProgramName), error);
}

} // namespace StartOptions
