/*
 * Chooses how ffmpeg and ffprobe are confined and builds what a confined start needs. choose tries
 * bubblewrap first, proven by running the tool with -version inside it, then Landlock with
 * seccomp, then limits alone. prepare turns a command and its input and output paths into a Start:
 * for bubblewrap, a bwrap argument list put in front of the command; for Landlock, a ruleset
 * descriptor and the socket filter placed in the spawn options. Both kinds allow the same system
 * folders and files, drawn from TopFolders, SystemFiles, SystemFolders and toolFolders, and every
 * kind starts from limitedOptions.
 */
#include "Confinement.h"

#include "ChildLimits.h"

#include "platform/ChildWait.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Landlock through syscall(2): the kernel's interface, not its header's (Debian 12's header knows
// only the first rights).
#ifndef SYS_landlock_create_ruleset
constexpr long SysCreateRuleset = 444;
constexpr long SysAddRule = 445;
#else
constexpr long SysCreateRuleset = SYS_landlock_create_ruleset;
constexpr long SysAddRule = SYS_landlock_add_rule;
#endif
// With a null attribute, size 0 and this flag, the create call returns the ABI version rather than
// a ruleset; landlockAbi relies on this.
constexpr unsigned CreateRulesetVersion = 1U << 0;
constexpr int RulePathBeneath = 1;

constexpr std::uint64_t Execute = 1ULL << 0;
constexpr std::uint64_t WriteFile = 1ULL << 1;
constexpr std::uint64_t ReadFile = 1ULL << 2;
constexpr std::uint64_t ReadDir = 1ULL << 3;
constexpr std::uint64_t Truncate = 1ULL << 14;
// Every right of a file system ABI knows (ABI 1: the first 13, ABI 2: linking across folders,
// ABI 3: truncating); the device ioctls of ABI 5 are left alone (the descriptors ffmpeg starts with
// are ours, and it opens no device).
std::uint64_t handledFileRights(int abi)
{
    // Bits 0 to 12 are the 13 rights of ABI 1; for example, ABI 3 sets bits 0 to 14.
    std::uint64_t rights = (1ULL << 13) - 1;
    if (abi >= 2)
        rights |= 1ULL << 13;
    if (abi >= 3)
        rights |= Truncate;
    return rights;
}

// Laid out like the kernel's ruleset attribute; the size passed with it tells the kernel how many
// leading fields to read, so a kernel of an older ABI never sees fields it does not know.
struct RulesetAttr
{
    std::uint64_t handledAccessFs;
    std::uint64_t handledAccessNet; // ABI 4: TCP bind and connect
    std::uint64_t scoped; // ABI 6: abstract UNIX sockets and signals outside the domain
};

// Packed like the kernel's path-beneath attribute: 12 bytes, with no padding after parentFd.
struct __attribute__((packed)) PathBeneathAttr
{
    std::uint64_t allowedAccess;
    std::int32_t parentFd;
};

// socket() is refused (EACCES) for every family but AF_UNIX; a system call of another architecture
// (x32, i386 through int 0x80) ends the process.
#if defined(__x86_64__)
constexpr std::uint32_t NativeArch = AUDIT_ARCH_X86_64;
constexpr std::uint32_t OtherCallsFrom = 0x40000000U; // __X32_SYSCALL_BIT
#elif defined(__aarch64__)
constexpr std::uint32_t NativeArch = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t OtherCallsFrom = 0xffffffffU;
#endif

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool SeccompFilterBuilt = true;
// Steps: a foreign arch is killed; any call number at or above OtherCallsFrom is killed; a call
// other than socket is allowed; socket is allowed for AF_UNIX and otherwise fails with EACCES.
// Each jump's first count is the number of statements skipped when the test holds.
const sock_filter SocketFilter[] = {
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NativeArch, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, OtherCallsFrom, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 1, 0),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])), // the family's low half
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
};
// The program struct's filter pointer is not const, hence the cast.
const sock_fprog SocketProgram = {static_cast<unsigned short>(std::size(SocketFilter)),
                                  const_cast<sock_filter *>(SocketFilter)};
#else
constexpr bool SeccompFilterBuilt = false;
#endif

bool seccompAvailable()
{
    // PR_GET_SECCOMP fails with EINVAL only when the kernel lacks seccomp, so any other result
    // counts as available.
    return SeccompFilterBuilt && (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0 || errno != EINVAL);
}

bool isFolder(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string realPath(const std::string &path)
{
    char resolved[PATH_MAX];
    // Empty when the path cannot be resolved, for instance when it does not exist; callers read
    // empty as "not there".
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    // Examples: "/a/b" gives "/a", "/a" gives "/", and "a" (no slash) gives "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string currentFolder()
{
    char folder[PATH_MAX];
    return ::getcwd(folder, sizeof folder) ? std::string(folder) : std::string("/");
}

// path as the child sees it from the current folder, absolute, with "." and ".." taken out.
std::string absolutePath(const std::string &path)
{
    // path must not be empty, because front() is read; every caller checks this first.
    const std::string whole = path.front() == '/' ? path : currentFolder() + "/" + path;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using <= lets the part after the last slash be read too. Example: "/a/./b/../c" leaves the
    // parts a and c and gives "/a/c"; a ".." at the root is dropped.
    while (start <= whole.size()) {
        std::size_t end = whole.find('/', start);
        if (end == std::string::npos)
            end = whole.size();
        const std::string part = whole.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string result;
    for (const std::string &part : parts)
        result += "/" + part;
    return result.empty() ? "/" : result;
}

// The folders beside /usr that a merged system links into it, and the system's files a dynamically
// linked program reads.
constexpr std::string_view TopFolders[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
constexpr std::string_view SystemFiles[] = {"/etc/ld.so.cache"};
constexpr std::string_view SystemFolders[] = {"/usr", "/etc/alternatives"};

std::string startedText(Confinement::Kind kind)
{
    switch (kind) {
    case Confinement::Kind::Bubblewrap:
        return "bubblewrap";
    case Confinement::Kind::Landlock:
        return "landlock";
    case Confinement::Kind::LimitsOnly:
        return "limits";
    }
    // Reached only for a value outside the enumerators.
    return {};
}

posix::SpawnOptions limitedOptions()
{
    // Shared by every kind: the child ends with the parent, cannot gain privileges, and gets the
    // ChildLimits.
    return {.endsWithParent = true, .noNewPrivileges = true, .limits = ChildLimits::all()};
}

posix::Result<void> addRule(int ruleset, const std::string &path, std::uint64_t folderRights,
                            std::uint64_t fileRights)
{
    // O_PATH opens the object only to name it in the rule, without needing the right to read it.
    const posix::Descriptor fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? posix::Result<void>() : posix::systemFailure(errno, "cannot open " + path);
    struct stat info;
    if (::fstat(fd.get(), &info) != 0)
        return posix::systemFailure(errno, "cannot look at " + path);
    // Folders get folderRights and other files get fileRights; Landlock refuses folder-only rights
    // such as ReadDir on a file.
    const PathBeneathAttr rule {S_ISDIR(info.st_mode) ? folderRights : fileRights, fd.get()};
    if (::syscall(SysAddRule, ruleset, RulePathBeneath, &rule, 0U) != 0)
        return posix::systemFailure(errno, "cannot allow " + path + " in the Landlock ruleset");
    return {};
}

} // namespace

int Confinement::landlockAbi()
{
    const long abi = ::syscall(SysCreateRuleset, nullptr, 0, CreateRulesetVersion);
    // A negative result (no Landlock, or Landlock switched off) becomes 0.
    return abi > 0 ? int(abi) : 0;
}

posix::Result<Confinement> Confinement::choose(const ToolPaths &tools, const char *asked)
{
    const std::string wanted = asked ? asked : "";
    // A null asked counts as empty and therefore as automatic.
    const bool automatic = wanted.empty() || wanted == "auto";
    if (!automatic && wanted != "bubblewrap" && wanted != "landlock" && wanted != "limits")
        return posix::Failure {"QUENDAL_ENCODER_CONFINEMENT is " + wanted
                               + "; it may be auto, bubblewrap, landlock or limits"};
    if (automatic || wanted == "bubblewrap") {
        const Confinement bubblewrap(Kind::Bubblewrap, tools);
        // bubblewrapWorks runs only when a bwrap path is known.
        if (!tools.bubblewrap.empty() && bubblewrap.bubblewrapWorks())
            return bubblewrap;
        // In automatic mode a failed bubblewrap falls through to Landlock.
        if (!automatic)
            return posix::Failure {tools.bubblewrap.empty()
                                       ? std::string("bubblewrap (bwrap) is not installed")
                                       : "bubblewrap does not work here (user namespaces may be off)"};
    }
    if (automatic || wanted == "landlock") {
        if (landlockAbi() >= 1 && seccompAvailable())
            return Confinement(Kind::Landlock, tools);
        if (!automatic)
            return posix::Failure {"the kernel has no Landlock or no seccomp"};
    }
    // Reached only in automatic mode or when "limits" was asked for.
    return Confinement(Kind::LimitsOnly, tools);
}

std::string Confinement::description() const
{
    switch (m_kind) {
    case Kind::Bubblewrap:
        return "bubblewrap (" + m_tools.bubblewrap
            + "): namespaces, the system read-only, the input read-only, the output writable, no network";
    case Kind::Landlock:
        // The ABI is queried again on each call.
        return "Landlock (ABI " + std::to_string(landlockAbi())
            + ") and seccomp: the system and the input readable, the output writable, sockets for AF_UNIX "
              "only";
    case Kind::LimitsOnly:
        return "limits only (no bubblewrap, no Landlock): the format whitelist, no_new_privs and the "
               "limits";
    }
    return startedText(m_kind);
}

std::vector<std::string> Confinement::toolFolders() const
{
    std::vector<std::string> folders;
    for (const std::string &tool : {m_tools.ffmpeg, m_tools.ffprobe}) {
        const std::string real = tool.empty() ? std::string() : realPath(tool);
        // Tools that cannot be resolved are skipped, and so are tools under /usr/, which is bound
        // already.
        if (real.empty() || real.rfind("/usr/", 0) == 0)
            continue;
        const std::string folder = folderOf(real);
        // ffmpeg and ffprobe in one folder give a single entry.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

std::vector<std::string> Confinement::bubblewrapArgs(const std::string &readPath, const std::string &writePath) const
{
    // --unshare-all also drops the network namespace; --new-session keeps the child from reaching
    // the caller's terminal.
    std::vector<std::string> args {m_tools.bubblewrap, "--unshare-all", "--die-with-parent", "--new-session",
                                   "--cap-drop", "ALL"};
    for (const std::string_view folder : SystemFolders)
        args.insert(args.end(), {"--ro-bind-try", std::string(folder), std::string(folder)});
    for (const std::string_view top : TopFolders) {
        const std::string path = "/" + std::string(top);
        char target[PATH_MAX];
        // On a merged /usr, /bin and the like are symlinks: the link is recreated inside. A real
        // folder is bound read-only, and one that is neither is left out.
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
        if (length > 0)
            args.insert(args.end(), {"--symlink", std::string(target, std::size_t(length)), path});
        else if (isFolder(path))
            args.insert(args.end(), {"--ro-bind", path, path});
    }
    for (const std::string_view file : SystemFiles)
        args.insert(args.end(), {"--ro-bind-try", std::string(file), std::string(file)});
    args.insert(args.end(), {"--dev", "/dev"});
    for (const std::string &folder : toolFolders())
        args.insert(args.end(), {"--ro-bind", folder, folder});
    bool relative = false;
    if (!readPath.empty()) {
        // A source that is not there stays away: ffmpeg says so itself.
        const std::string real = realPath(readPath);
        // The resolved file is bound at the absolute form of the path the command names, so the
        // command's own path string works inside; --ro-bind-try skips a source that cannot be
        // found.
        args.insert(args.end(), {"--ro-bind-try", real.empty() ? readPath : real, absolutePath(readPath)});
        relative = readPath.front() != '/';
    }
    if (!writePath.empty()) {
        // The output must already exist, because realPath of a missing file is empty.
        args.insert(args.end(), {"--bind", realPath(writePath), absolutePath(writePath)});
        relative = relative || writePath.front() != '/';
    }
    // A path given relative to the current folder means the same inside.
    const std::string here = relative ? currentFolder() : std::string("/");
    if (relative)
        args.insert(args.end(), {"--dir", here});
    // The sandbox's own root (the folders made for the binds) is read-only too: nothing is written
    // but the output, not even to memory.
    args.insert(args.end(), {"--remount-ro", "/", "--chdir", here, "--"});
    return args;
}

bool Confinement::bubblewrapWorks() const
{
    // Empty paths bind no input and no output.
    std::vector<std::string> argv = bubblewrapArgs({}, {});
    argv.push_back(m_tools.ffprobe.empty() ? m_tools.ffmpeg : m_tools.ffprobe);
    argv.push_back("-version");
    const posix::Result<pid_t> pid = posix::spawn(argv, {{1, -1}, {2, -1}}, limitedOptions());
    if (!pid)
        return false;
    const posix::Result<int> status = posix::waitForExit(*pid);
    // The check passes only on a normal exit with status 0.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

posix::Result<posix::Descriptor> Confinement::landlockRuleset(const std::string &readPath,
                                                             const std::string &writePath) const
{
    const int abi = landlockAbi();
    RulesetAttr attr {handledFileRights(abi), 0, 0};
    // The size grows with the ABI. Below 4, only the file system field is passed (8 bytes); from 4
    // the net field is added; from 6 the whole struct is passed.
    std::size_t size = offsetof(RulesetAttr, handledAccessNet);
    if (abi >= 4) {
        // Handling TCP bind and connect while adding no network rule refuses both.
        attr.handledAccessNet = (1ULL << 0) | (1ULL << 1); // bind and connect over TCP: none
        size = offsetof(RulesetAttr, scoped);
    }
    if (abi >= 6) {
        attr.scoped = (1ULL << 0) | (1ULL << 1); // abstract UNIX sockets and signals: its own only
        size = sizeof attr;
    }
    posix::Descriptor ruleset(int(::syscall(SysCreateRuleset, &attr, size, 0U)));
    if (!ruleset)
        return posix::systemFailure(errno, "cannot make a Landlock ruleset");
    const std::uint64_t readFolder = Execute | ReadFile | ReadDir;
    const std::uint64_t readOnly = Execute | ReadFile;
    // The output is also given ReadFile, and Truncate where ABI 3 knows it.
    const std::uint64_t writeOnly = WriteFile | ReadFile | (abi >= 3 ? Truncate : 0);
    std::vector<std::pair<std::string, std::uint64_t>> rules;
    for (const std::string_view folder : SystemFolders)
        rules.emplace_back(std::string(folder), readFolder);
    for (const std::string_view top : TopFolders)
        rules.emplace_back("/" + std::string(top), readFolder);
    for (const std::string_view file : SystemFiles)
        rules.emplace_back(std::string(file), readOnly);
    for (const std::string &folder : toolFolders())
        rules.emplace_back(folder, readFolder);
    // ffmpeg may open /dev/null and /dev/urandom; nothing else under /dev is allowed.
    rules.emplace_back("/dev/null", ReadFile | WriteFile);
    rules.emplace_back("/dev/urandom", ReadFile);
    // readPath is added as given; a relative path is opened from the current folder.
    if (!readPath.empty())
        rules.emplace_back(readPath, ReadFile);
    if (!writePath.empty())
        rules.emplace_back(writePath, writeOnly);
    for (const auto &[path, rights] : rules) {
        // A folder's rule gives what the folder holds; a file's only the rights files have.
        if (const posix::Result<void> added = addRule(ruleset.get(), path, rights, rights & ~ReadDir); !added)
            return added.failure();
    }
    return ruleset;
}

posix::Result<Confinement::Start> Confinement::prepare(const std::vector<std::string> &argv,
                                                        const std::string &readPath,
                                                        const std::string &writePath) const
{
    // For Landlock and LimitsOnly the command is run as given.
    Start start {argv, limitedOptions(), {}};
    switch (m_kind) {
    case Kind::Bubblewrap: {
        start.argv = bubblewrapArgs(readPath, writePath);
        start.argv.insert(start.argv.end(), argv.begin(), argv.end());
        break;
    }
    case Kind::Landlock: {
        posix::Result<posix::Descriptor> ruleset = landlockRuleset(readPath, writePath);
        if (!ruleset)
            return ruleset.failure();
        start.ruleset = std::move(*ruleset);
        // Only the number goes into the options; start.ruleset keeps the descriptor open, so the
        // Start must outlive the spawn.
        start.options.landlockRuleset = start.ruleset.get();
#if defined(__x86_64__) || defined(__aarch64__)
        // Elsewhere, seccompAvailable is false, so Landlock is never chosen and no filter is
        // needed.
        start.options.seccompFilter = &SocketProgram;
#endif
        break;
    }
    case Kind::LimitsOnly:
        break;
    }
    return start;
}
