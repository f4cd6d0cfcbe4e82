#pragma once

#include <QString>
#include <QStringList>

// The program's own command-line options. They are read twice: before the application object
// exists (so that --help and --version answer without a display and before any window), and once
// Qt has taken its own options (-platform, -display, -style, ...) out of the list, when anything
// left that is not ours is an error.
namespace StartOptions {

struct Parsed
{
    enum class Action { Run, Help, Version, Fail };
    Action action = Action::Run;
    QString videoServiceHost; // empty: the host the program was built with
    bool notifications = true; // a desktop notification when a download ends in the background
    QString error; // what was wrong, for Action::Fail
};

enum class Unknown { Skip, Refuse };

// `arguments` holds the program's name first, as argv does.
Parsed parse(const QStringList &arguments, Unknown unknown);

// "Usage: ..." with every option and where the downloads go; `downloads` describes that folder,
// `builtInHost` is the video service host the program was built with.
QString helpText(const QString &downloads, const QString &builtInHost);
// "quendal 2.8.0" and a newline.
QString versionText();
// The two lines printed for a bad command line.
QString failureText(const QString &error);

} // namespace StartOptions
