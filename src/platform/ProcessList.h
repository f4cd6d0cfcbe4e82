#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace platform {

// One running process as the process list shows it.
struct ProcessEntry
{
    qint64 pid = 0;
    QString imageName; // the file name of the executable the process was started as
};

// Every process in /proc at this moment, with its image name.
QList<ProcessEntry> processSnapshot();

// The image name from the contents of /proc/PID/cmdline (arguments ended by zero bytes) and of
// /proc/PID/comm. It is the file name of argv[0], as the program was started; /proc/PID/exe is not
// used, since it resolves symbolic links to another name. Two exceptions:
// - No argv[0] (a kernel thread, a zombie): the process name from comm, which the kernel cuts at
//   15 characters.
// - A script started through its "#!" line: the kernel puts the interpreter into argv[0] and the
//   script's path into argv[1] (argv[2] when the "#!" line gives the interpreter an argument), and
//   names the process after the script. When comm is not the start of argv[0]'s file name but is
//   the start of one of those, that file name is taken. A script started through "#!/usr/bin/env"
//   is renamed after the interpreter by env's own exec and then carries that name.
QString imageNameFrom(const QByteArray &cmdline, const QByteArray &comm);

// Whether the image name ends with ending, ignoring letter case: the last n characters of the
// lower-cased name, n being the ending's length (the whole name when it is shorter), equal the
// lower-cased ending. An empty ending matches nothing.
bool imageNameEndsWith(const QString &imageName, const QString &ending);

// Ends the process at once with SIGKILL. An exit code of 0, as the encoder's home platform gives a
// terminated process, has no counterpart here: the process ends "killed by signal 9". The program's
// own process and ids below 1 are refused. Returns whether the signal was sent.
bool terminateProcess(qint64 pid);

} // namespace platform
