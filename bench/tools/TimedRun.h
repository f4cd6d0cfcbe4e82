#pragma once

// A program run to its end with its standard descriptors (and descriptor 3, where ffmpeg could be
// told to write its progress) on /dev/null: its wall time and its CPU time, its children's that it
// waited for included. Shared by the encoder's benchmarks.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

struct Timing
{
    bool ok = false; // it ran and exited with status 0
    double wall = 0; // seconds
    double cpu = 0; // user and system seconds
};

// argv[0] is looked up on PATH when it holds no slash.
inline Timing timedRun(const QStringList &argv)
{
    std::vector<QByteArray> bytes;
    for (const QString &arg : argv)
        bytes.push_back(arg.toLocal8Bit());
    std::vector<char *> cArgv;
    for (QByteArray &arg : bytes)
        cArgv.push_back(arg.data());
    cArgv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int fd : {1, 2, 3})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, cArgv[0], &actions, nullptr, cArgv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Timing timing;
    if (error != 0)
        return timing;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid)
        return timing;
    timing.wall = clock.nsecsElapsed() / 1e9;
    timing.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec
        + usage.ru_stime.tv_usec / 1e6;
    timing.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return timing;
}
