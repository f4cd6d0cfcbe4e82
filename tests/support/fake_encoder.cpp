// A stand-in for the encoder tool, copied by the tests as "cnvrtWin32.dll" into a temporary
// application folder. Its behaviour comes from the environment:
//   QUENDAL_FAKE_ENCODER_MODE    exit (default): a line on stdout, about 600 bytes on stderr, then exit
//                                fail: as exit, with status 1
//                                signal: a line on stderr, then it ends itself with SIGTERM
//                                silent: writes nothing, exits after QUENDAL_FAKE_ENCODER_SECONDS (1)
//                                chatty: QUENDAL_FAKE_ENCODER_BYTES (3000) bytes in 100-byte pieces
//                                        every 20 ms, on stdout and stderr in turn, then exit
//                                hang: a short line every 100 ms until it is killed
//                                linger: a line on stdout, then it closes its output and runs on
//                                        until the file RECORD.release appears (at most 10 s)
//   QUENDAL_FAKE_ENCODER_STATUS  the exit status of exit, silent, chatty and linger (0)
//   QUENDAL_FAKE_ENCODER_LAST    a line that exit, fail, silent and chatty write last, on stderr
//   QUENDAL_FAKE_ENCODER_RECORD  a file to record into before anything else: its arguments (argv[0]
//                                first), each ended by a zero byte; beside it RECORD.fds lists the
//                                open descriptors ("N target" lines) and RECORD.pid the process id;
//                                linger makes RECORD.closed once its output is closed. Each file
//                                appears complete (written aside, then renamed).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

std::string env(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void writeFileAtomically(const std::string &path, const std::string &contents)
{
    const std::string aside = path + ".part";
    FILE *file = std::fopen(aside.c_str(), "wb");
    if (!file)
        return;
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
    std::rename(aside.c_str(), path.c_str());
}

std::string openDescriptors()
{
    std::string list;
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return list;
    const int own = ::dirfd(folder);
    while (dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        list +=
            std::string(entry->d_name) + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    }
    ::closedir(folder);
    return list;
}

void record(int argc, char **argv)
{
    const std::string path = env("QUENDAL_FAKE_ENCODER_RECORD", "");
    if (path.empty())
        return;
    writeFileAtomically(path + ".fds", openDescriptors());
    writeFileAtomically(path + ".pid", std::to_string(::getpid()));
    std::string args;
    for (int i = 0; i < argc; ++i)
        args += std::string(argv[i]) + '\0';
    writeFileAtomically(path, args);
}

void pause(long milliseconds)
{
    timespec wait {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) { }
}

// The status of a mode that ends by itself, after the closing line when one is asked for.
int finish(int status)
{
    const std::string last = env("QUENDAL_FAKE_ENCODER_LAST", "");
    if (!last.empty())
        writeAll(2, last + "\n");
    return status;
}

// Closes its output, says so, and waits for the test to let it go (or for 10 s).
int linger(int status)
{
    writeAll(1, "fake encoder: closing its output\n");
    ::close(1);
    ::close(2);
    const std::string path = env("QUENDAL_FAKE_ENCODER_RECORD", "");
    if (path.empty())
        return status;
    writeFileAtomically(path + ".closed", "");
    const std::string release = path + ".release";
    for (int waited = 0; waited < 10000 && ::access(release.c_str(), F_OK) != 0; waited += 20)
        pause(20);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    record(argc, argv);
    const std::string mode = env("QUENDAL_FAKE_ENCODER_MODE", "exit");
    const int status = std::atoi(env("QUENDAL_FAKE_ENCODER_STATUS", "0").c_str());

    if (mode == "exit" || mode == "fail") {
        writeAll(1, "fake encoder: starting\n");
        writeAll(2, std::string(600, 'e') + "\n");
        return finish(mode == "fail" ? 1 : status);
    }
    if (mode == "signal") {
        writeAll(2, "fake encoder: ending by SIGTERM\n");
        std::signal(SIGTERM, SIG_DFL);
        std::raise(SIGTERM);
        return 0;
    }
    if (mode == "silent") {
        pause(std::atol(env("QUENDAL_FAKE_ENCODER_SECONDS", "1").c_str()) * 1000);
        return finish(status);
    }
    if (mode == "chatty") {
        const long total = std::atol(env("QUENDAL_FAKE_ENCODER_BYTES", "3000").c_str());
        for (long written = 0, piece = 0; written < total; written += 100, ++piece) {
            writeAll(piece % 2 == 0 ? 1 : 2, std::string(99, 'c') + "\n");
            pause(20);
        }
        return finish(status);
    }
    if (mode == "linger")
        return linger(status);
    if (mode == "hang") {
        for (long frame = 0;; ++frame) {
            writeAll(2, "frame " + std::to_string(frame) + "\n");
            pause(100);
        }
    }
    writeAll(2, "fake encoder: unknown mode " + mode + "\n");
    return 2;
}
