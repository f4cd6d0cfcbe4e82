#pragma once

#include "ToolPaths.h"

#include "platform/Descriptor.h"
#include "platform/Result.h"
#include "platform/Spawn.h"

#include <string>
#include <vector>

// How ffmpeg and ffprobe are shut in while they read a download: they may read the file they are
// given (and the system's programs and libraries), write only the encoder's hidden output file, and
// open no network socket. The strongest the machine offers is used:
//  - Bubblewrap: bubblewrap (bwrap) is installed and user namespaces work: a mount namespace with
//    /usr read-only, the input read-only and the output writable and nothing else of the user's;
//    no network, no other process in sight, no capability.
//  - Landlock: no namespaces, but the kernel has Landlock and seccomp: Landlock allows reading the
//    system's files and the input and writing the output only; a seccomp filter allows socket()
//    only for AF_UNIX.
//  - LimitsOnly: neither; the format whitelist and the limits alone.
// Every kind adds no_new_privs and the limits of ChildLimits.
class Confinement
{
public:
    enum class Kind { Bubblewrap, Landlock, LimitsOnly };

    // The confinement to use here. asked is QUENDAL_ENCODER_CONFINEMENT: empty or "auto" picks the
    // strongest that works; "bubblewrap", "landlock" or "limits" ask for that one and fail when the
    // machine cannot give it. Bubblewrap is tried once with ffprobe (or ffmpeg) "-version".
    static posix::Result<Confinement> choose(const ToolPaths &tools, const char *asked);

    Kind kind() const { return m_kind; }
    std::string description() const; // for the encoder's log

    // What a confined start needs: the program to run (bwrap in front of argv for Bubblewrap) and
    // the spawn options. The ruleset (Landlock) must stay open until the spawn has returned.
    struct Start
    {
        std::vector<std::string> argv;
        posix::SpawnOptions options;
        posix::Descriptor ruleset;
    };
    // argv may read the file at readPath and write the existing file at writePath (empty: none).
    posix::Result<Start> prepare(const std::vector<std::string> &argv, const std::string &readPath,
                                 const std::string &writePath) const;

    static int landlockAbi(); // 0 when the kernel has no Landlock

private:
    Confinement(Kind kind, ToolPaths tools)
        : m_kind(kind)
        , m_tools(std::move(tools))
    { }

    std::vector<std::string> bubblewrapArgs(const std::string &readPath, const std::string &writePath) const;
    posix::Result<posix::Descriptor> landlockRuleset(const std::string &readPath, const std::string &writePath) const;
    std::vector<std::string> toolFolders() const;
    bool bubblewrapWorks() const;

    Kind m_kind;
    ToolPaths m_tools;
};
