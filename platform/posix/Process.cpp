#include "platform/Process.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {

namespace {

bool AllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

bool ReadLink(const std::string& link, std::string& target) {
    char buf[4096];
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
    target.assign(buf, static_cast<size_t>(n));
    return true;
}

// A small file of /proc, whole (at most 64 KiB).
bool ReadProcFile(const std::string& file, std::string& text) {
    text.clear();
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() >= (1u << 16)) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return !text.empty();
}

// The NUL-ended words of a process's command line.
std::vector<std::string> CommandLine(const std::string& base) {
    std::vector<std::string> words;
    std::string text;
    if (!ReadProcFile(base + "/cmdline", text)) return words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// Whether the process's real user is ours.
bool OwnProcess(const std::string& base) {
    std::string status;
    if (!ReadProcFile(base + "/status", status)) return false;
    const std::size_t at = status.find("\nUid:");
    if (at == std::string::npos) return false;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(status.c_str() + at + 5, &end, 10);
    return end != status.c_str() + at + 5 && uid == static_cast<unsigned long>(::getuid());
}

// What /proc/<pid>/stat tells of a process: its state (field 3), its threads (20) and its start (22),
// the fields counted past the name in parentheses (which may hold anything).
struct ProcStat {
    char state = 0;
    unsigned long long threads = 0;
    unsigned long long startTime = 0;
};

bool ReadStat(const std::string& base, ProcStat& out) {
    std::string stat;
    if (!ReadProcFile(base + "/stat", stat)) return false;
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    const char* p = stat.c_str() + close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ')
            ++p;
        if (field == 3) out.state = *p;
        if (field == 20) out.threads = std::strtoull(p, nullptr, 10);
        if (field == 22) out.startTime = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    return true;
}

unsigned long long StartTime(const std::string& base) {
    ProcStat stat;
    return ReadStat(base, stat) ? stat.startTime : 0;
}

// Whether the process that started at `startTime` has exited: gone, its number another's, or a zombie
// whose other threads are gone too (each thread lets go of the files and the memory before it ends).
bool Exited(int pid, unsigned long long startTime) {
    ProcStat stat;
    if (!ReadStat("/proc/" + std::to_string(pid), stat) || stat.startTime != startTime) return true;
    return (stat.state == 'Z' || stat.state == 'X') && stat.threads <= 1;
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Linux keeps at most this many bytes of a process's name (comm).
constexpr std::size_t kCommBytes = 15;

// The process's program file: the image it runs or, when the kernel started it from a script file
// (its "#!" line, or a registered binary format), that file. The kernel then hands the interpreter the
// file's name as its first argument (its second, behind the one argument of a "#!" line) and names the
// process after that file. A program that merely names the file among its arguments is not named by it.
// False when the process has no name at all; `known` tells whether `st` holds its file.
bool ProgramOf(const std::string& base, std::string& path, struct stat& st, bool& known) {
    known = false;
    std::string exe;
    if (!ReadLink(base + "/exe", exe)) {
        const auto words = CommandLine(base);
        if (words.empty() || words[0].empty()) return false; // a kernel thread, or one that has just ended
        // Named by its first word; its file is unknown.
        path = words[0];
        return true;
    }
    // The link of a process whose file was replaced or deleted carries this mark.
    static const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    path = exe;
    known = ::stat((base + "/exe").c_str(), &st) == 0;

    std::string comm;
    ReadProcFile(base + "/comm", comm);
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.empty() || BaseName(exe).substr(0, kCommBytes) == comm) return true;
    const auto words = CommandLine(base);
    for (std::size_t k = 1; k <= 2 && k < words.size(); ++k) {
        const std::string& arg = words[k];
        if (arg.empty() || BaseName(arg).substr(0, kCommBytes) != comm) continue;
        // A relative name counts from the process's own folder.
        struct stat script;
        if (::stat(arg[0] == '/' ? arg.c_str() : (base + "/cwd/" + arg).c_str(), &script) != 0 ||
            !S_ISREG(script.st_mode))
            continue;
        std::string cwd;
        if (arg[0] == '/')
            path = std::filesystem::path(arg).lexically_normal().string();
        else if (ReadLink(base + "/cwd", cwd))
            path = (std::filesystem::path(cwd) / arg).lexically_normal().string();
        else
            continue;
        st = script;
        known = true;
        return true;
    }
    return true;
}

// The name as the ANSI snapshot would give it: cp936 ('?' for what it cannot hold), "\" separators.
std::string ToSnapshotName(const std::string& native) {
    std::string name;
    if (!TryUtf8ToCp936(native, name)) name = Utf8ToCp936(native);
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// Waits for a started child on a thread of its own, so that no zombie is left behind.
void Reap(pid_t pid) {
    try {
        std::thread([pid] {
            int status;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // No thread for the wait: the child stays a zombie until this process ends.
    }
}

struct SpawnOptions {
    bool quiet = false;      // std{in,out,err} from/to /dev/null
    bool newSession = false; // own session: no terminal signals, not in this process group
};

bool Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
           SpawnOptions opt) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    bool ok = true;
    if (opt.quiet) {
        ok = ok && posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0;
        ok = ok && posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0;
        ok = ok && posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
    }
    if (!workDir.empty()) ok = ok && posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str()) == 0;

    // The child starts with default signal handling and nothing blocked, whatever this thread has.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (opt.newSession) flags |= POSIX_SPAWN_SETSID;
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0;
    ok = ok && posix_spawnattr_setsigdefault(&attr, &all) == 0;
    ok = ok && posix_spawnattr_setflags(&attr, flags) == 0;

    pid_t pid = -1;
    if (ok) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ok = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) == 0;
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (ok) Reap(pid);
    return ok;
}

// The child changes folder before it starts the program, so a relative name is made absolute first.
std::string Absolute(const std::string& native) {
    if (native.empty() || native[0] == '/') return native;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return native;
    return std::string(cwd) + "/" + native;
}

std::string FolderOf(const std::string& native) {
    auto slash = native.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : native.substr(0, slash);
}

} // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
    std::vector<ProcessEntry> result;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), &::closedir);
    if (!dir) return result;
    while (dirent* e = ::readdir(dir.get())) {
        if (!AllDigits(e->d_name)) continue;
        const std::string base = std::string("/proc/") + e->d_name;
        if (!OwnProcess(base)) continue;
        std::string program;
        struct stat st {};
        ProcessEntry entry;
        if (!ProgramOf(base, program, st, entry.programKnown)) continue;
        if (entry.programKnown) {
            entry.programDevice = static_cast<unsigned long long>(st.st_dev);
            entry.programInode = static_cast<unsigned long long>(st.st_ino);
        }
        entry.pid = std::atoi(e->d_name);
        entry.exeFile = ToSnapshotName(program);
        entry.startTime = StartTime(base);
        result.push_back(std::move(entry));
    }
    return result;
}

bool RunsProgramIn(const ProcessEntry& process, const std::string& folder, const std::string& fileName) {
    if (!process.programKnown) return false;
    const std::string wanted = AsciiUpper(fileName);
    for (const auto& e : ListDirectory(folder)) {
        std::string native;
        struct stat st;
        if (e.isDirectory || AsciiUpper(e.name) != wanted || !ToNativePath(folder + e.name, native) ||
            ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (static_cast<unsigned long long>(st.st_dev) == process.programDevice &&
            static_cast<unsigned long long>(st.st_ino) == process.programInode)
            return true;
    }
    return false;
}

bool TerminateProcess(int pid) {
    // 0 and negative numbers would name process groups, or every process: never signal those.
    if (pid <= 0) return false;
    return ::kill(pid, SIGKILL) == 0;
}

bool TerminateProcesses(const std::vector<int>& pids, unsigned timeoutMs) {
    std::vector<std::pair<int, unsigned long long>> ended; // pid, start time
    for (int pid : pids) {
        const unsigned long long start = StartTime("/proc/" + std::to_string(pid));
        if (TerminateProcess(pid)) ended.emplace_back(pid, start);
    }
    // A killed process takes a moment to go; polled, with pauses that grow up to 10 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (auto pause = std::chrono::microseconds(200);; pause = std::min(pause * 2, std::chrono::microseconds(10000))) {
        std::erase_if(ended, [](const auto& e) { return Exited(e.first, e.second); });
        if (ended.empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

bool StartProgram(const std::string& path, bool hidden) {
    std::string native;
    if (!ToNativePath(path, native) || native.empty()) return false;
    native = Absolute(native);
    SpawnOptions opt;
    opt.quiet = hidden;
    return Spawn(native, {}, FolderOf(native), opt);
}

bool ShellOpen(const std::string& path) {
    return StartProgram(path, false);
}

ScriptLanguage NativeScriptLanguage() { return ScriptLanguage::PosixShell; }

void Utf8Arguments(int&, char**&) {}

bool ScriptStartable(const std::string&) { return true; }

bool StartDetachedScript(const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native) || native.empty()) return false;
    native = Absolute(native);
    SpawnOptions opt;
    opt.quiet = true;
    opt.newSession = true;
    // The script's name is an argument of the shell, never a command line the shell parses.
    return Spawn("/bin/sh", {native}, FolderOf(native), opt);
}

} // namespace platform
