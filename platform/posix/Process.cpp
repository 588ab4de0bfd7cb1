#include "platform/Process.h"

#include "platform/Files.h"
#include "platform/Text.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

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

// argv[0] of the process: the first NUL-ended word of its command line.
bool ReadFirstArg(const std::string& file, std::string& arg) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    do
        n = ::read(fd, buf, sizeof buf);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return false;
    arg.assign(buf, strnlen(buf, static_cast<size_t>(n)));
    return !arg.empty();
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
        std::string exe;
        if (ReadLink(base + "/exe", exe)) {
            // The link of a process whose file was replaced or deleted carries this mark.
            static const std::string deleted = " (deleted)";
            if (exe.size() > deleted.size() &&
                exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
                exe.resize(exe.size() - deleted.size());
        } else if (!ReadFirstArg(base + "/cmdline", exe)) {
            continue; // a kernel thread, or a process that has just ended
        }
        ProcessEntry entry;
        entry.pid = std::atoi(e->d_name);
        entry.exeFile = ToSnapshotName(exe);
        result.push_back(std::move(entry));
    }
    return result;
}

bool TerminateProcess(int pid) {
    // 0 and negative numbers would name process groups, or every process: never signal those.
    if (pid <= 0) return false;
    return ::kill(pid, SIGKILL) == 0;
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
