/*
 * Finds ffmpeg, ffprobe and bwrap as executable regular files, searching PATH where no fixed path
 * applies. Only a missing ffmpeg fails; a missing ffprobe or bwrap leaves its path empty.
 */
#include "ToolPaths.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isExecutableFile(const std::string &path)
{
    struct stat info;
    // stat follows links and demands a regular file, so an executable directory does not count.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string onPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        // An empty PATH entry means the current directory.
        std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

} // namespace

posix::Result<ToolPaths> locateTools()
{
    std::string ffmpeg;
    const char *fromEnvironment = std::getenv("QUENDAL_FFMPEG");
    const std::string fromBuild = QUENDAL_FFMPEG_PATH;
    // An empty QUENDAL_FFMPEG counts as unset.
    if (fromEnvironment && *fromEnvironment)
        ffmpeg = fromEnvironment;
    else if (!fromBuild.empty())
        ffmpeg = fromBuild;

    if (!ffmpeg.empty()) {
        // A named path that is not executable fails without falling back to PATH.
        if (!isExecutableFile(ffmpeg))
            return posix::Failure {"ffmpeg not found at " + ffmpeg};
    } else {
        ffmpeg = onPath("ffmpeg");
        if (ffmpeg.empty())
            return posix::Failure {"ffmpeg not found on PATH; install ffmpeg"};
    }

    ToolPaths paths {ffmpeg, {}, {}};
    std::size_t slash = ffmpeg.rfind('/');
    // A bare name has no folder, so ffprobe is then looked for on PATH only.
    std::string beside = slash == std::string::npos ? std::string() : ffmpeg.substr(0, slash + 1) + "ffprobe";
    paths.ffprobe = !beside.empty() && isExecutableFile(beside) ? beside : onPath("ffprobe");
    paths.bubblewrap = onPath("bwrap");
    return paths;
}
