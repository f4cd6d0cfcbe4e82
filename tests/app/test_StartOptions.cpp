/*
 * Checks the program's command-line handling: StartOptions::parse turns an argument list into an
 * action (run, help, version or fail), together with the chosen video service host, the
 * notification switch and an error text, while helpText, versionText and failureText build what is
 * printed. Most tests are tables of cases run through one loop. Each case's arguments get the
 * program's name put in front, since parse is given the whole argument list, name first, and the
 * Unknown mode decides whether an unrecognised option fails or is passed over.
 */
#include "app/StartOptions.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using Action = StartOptions::Parsed::Action;
using StartOptions::Unknown;

struct ParseCase
{
    QStringList arguments; // without the program's name
    // Refuse makes an unknown option a failure. Skip passes it over, as the table's last three
    // cases show with Qt's -platform and -style.
    Unknown unknown;
    Action action;
    const char *host; // the video service host taken, for a run
    const char *error; // the start of the error, for a failure
};

TEST(StartOptions, readsTheProgramsOwnOptionsAndRefusesTheRestOnceQtHasTakenItsOwn)
{
    // Errors are matched by prefix only, so "--video-service-host needs HOST" covers a scheme, a
    // port above 65535 such as 99999, and an empty value alike. A repeated host option keeps the
    // last one, so a:1 followed by b:2 gives b:2.
    const ParseCase cases[] = {
        {{}, Unknown::Refuse, Action::Run, "", ""},
        {{"--help"}, Unknown::Refuse, Action::Help, "", ""},
        {{"-h"}, Unknown::Refuse, Action::Help, "", ""},
        {{"--version"}, Unknown::Refuse, Action::Version, "", ""},
        // Help and version answer at once, whatever follows.
        {{"--version", "--bogus"}, Unknown::Refuse, Action::Version, "", ""},
        {{"--video-service-host", "10.0.0.2:9000"}, Unknown::Refuse, Action::Run, "10.0.0.2:9000", ""},
        {{"--video-service-host=media.lan"}, Unknown::Refuse, Action::Run, "media.lan", ""},
        {{"--video-service-host=[::1]:8780"}, Unknown::Refuse, Action::Run, "[::1]:8780", ""},
        {{"--video-service-host=a:1", "--video-service-host=b:2"}, Unknown::Refuse, Action::Run, "b:2", ""},
        {{"--video-service-host"}, Unknown::Refuse, Action::Fail, "", "--video-service-host needs a value"},
        {{"--video-service-host=http://x/"},
         Unknown::Refuse,
         Action::Fail,
         "",
         "--video-service-host needs HOST"},
        {{"--video-service-host=x:99999"},
         Unknown::Refuse,
         Action::Fail,
         "",
         "--video-service-host needs HOST"},
        {{"--video-service-host="}, Unknown::Refuse, Action::Fail, "", "--video-service-host needs HOST"},
        {{"--help=yes"}, Unknown::Refuse, Action::Fail, "", "--help takes no value"},
        {{"--bogus"}, Unknown::Refuse, Action::Fail, "", "unknown option '--bogus'"},
        {{"a-file.flv"}, Unknown::Refuse, Action::Fail, "", "unexpected argument 'a-file.flv'"},
        // Before Qt has read its options, anything unknown may be Qt's and is left for it.
        {{"-platform", "offscreen", "--help"}, Unknown::Skip, Action::Help, "", ""},
        {{"-style", "Fusion", "--video-service-host=h:1"}, Unknown::Skip, Action::Run, "h:1", ""},
        {{"--bogus"}, Unknown::Skip, Action::Run, "", ""},
    };
    for (const ParseCase &c : cases) {
        // Labels any failure with the case's arguments joined by spaces, since every case runs
        // through the same loop.
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const StartOptions::Parsed parsed =
            StartOptions::parse(QStringList {QStringLiteral("quendal")} + c.arguments, c.unknown);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.videoServiceHost, QString::fromLatin1(c.host));
        // Only a failure carries error text; for every other action the error must be empty. The
        // host is compared in every case and is empty for help, version and failure.
        if (c.action == Action::Fail)
            EXPECT_TRUE(parsed.error.startsWith(QLatin1String(c.error))) << parsed.error.toStdString();
        else
            EXPECT_EQ(parsed.error, QString());
    }
}

// --no-notifications is a switch among the others: it turns the notifications off and lets the
// options after it be read.
TEST(StartOptions, noNotificationsTurnsThemOffAndTheRestIsStillRead)
{
    // Every case here is parsed with Unknown::Refuse. Notifications stay true when
    // --no-notifications=yes fails before the switch is taken. A later --bogus fails with the
    // switch already off.
    const struct
    {
        QStringList arguments;
        Action action;
        bool notifications;
        const char *host;
    } cases[] = {
        {{}, Action::Run, true, ""},
        {{"--no-notifications"}, Action::Run, false, ""},
        {{"--no-notifications", "--video-service-host=h:1"}, Action::Run, false, "h:1"},
        {{"--video-service-host=h:1", "--no-notifications"}, Action::Run, false, "h:1"},
        {{"--no-notifications", "--help"}, Action::Help, false, ""},
        {{"--no-notifications=yes"}, Action::Fail, true, ""},
        {{"--no-notifications", "--bogus"}, Action::Fail, false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const StartOptions::Parsed parsed =
            StartOptions::parse(QStringList {QStringLiteral("quendal")} + c.arguments, Unknown::Refuse);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.notifications, c.notifications);
        EXPECT_EQ(parsed.videoServiceHost, QString::fromLatin1(c.host));
    }
}

TEST(StartOptions, theHelpNamesEveryOptionTheBuiltInHostAndTheDownloadFolder)
{
    // The host the program is built with (QUENDAL_VIDEO_SERVICE_HOST) is any host: the help names
    // it and still fits an 80-column terminal.
    for (const char *host : {"127.0.0.1:8780", "192.168.1.20:8780", "[fd12:3456:789a::20]:8780",
                             "media-server.home.arpa:65535"}) {
        SCOPED_TRACE(host);
        const QString help =
            StartOptions::helpText(QStringLiteral("/home/u/Downloads/Quendal/"), QLatin1String(host));
        // The help must open with the usage line, and each listed fragment must appear, including
        // the host passed in and the download folder followed by a full stop.
        EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: quendal [OPTION]...\n"))) << help.toStdString();
        for (const char *expected :
             {"-h, --help", "--version", "--video-service-host=HOST[:PORT]", host, "--no-notifications",
              "do not disturb", "-platform", "/home/u/Downloads/Quendal/."}) {
            EXPECT_TRUE(help.contains(QLatin1String(expected))) << expected << "\n" << help.toStdString();
        }
        // For an 80-column terminal (the folder's line aside, whose length is the folder's).
        for (const QString &line : help.split(QLatin1Char('\n'))) {
            if (!line.contains(QLatin1String("/home/u/"))) {
                EXPECT_LE(line.size(), 80) << line.toStdString();
            }
        }
    }
}

TEST(StartOptions, theVersionAndTheFailureAreInTheUsualForm)
{
    EXPECT_EQ(StartOptions::versionText(), QStringLiteral("quendal 2.8.0\n"));
    // failureText puts the program's name before the message and adds a line pointing to --help,
    // with each of the two lines ending in a newline.
    EXPECT_EQ(StartOptions::failureText(QStringLiteral("unknown option '--x'")),
              QStringLiteral("quendal: unknown option '--x'\nTry 'quendal --help' for more information.\n"));
}

} // namespace
