/*
 * Starts tinyproxy as a direct child and ends it again. Start hands back the process id that Alive
 * and Stop wait on, so both work only from the process that called Start. Once Alive has returned
 * false the child is reaped, and its id must not be used again.
 */
#include "tests/support/ProxyProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TinyProxy.h"

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport::proxyprocess {

bool MakeFolder(Folder& folder) {
    // mkdtemp replaces the X's in place, so tmpl then holds the real name.
    std::string tmpl = (fs::temp_directory_path() / "qzproxy-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    folder.here = folder.unix = tmpl;
    return true;
}

std::string ListenAddress() { return "127.0.0.1"; }

bool Installed() { return ::access(TinyProxy::Program, X_OK) == 0; }

bool Start(const std::string& confUnix, const std::string& logUnix, const Folder&, long& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier failed tries on the same log.
    posix_spawn_file_actions_addopen(&actions, 1, logUnix.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the open of descriptor 1, which it copies.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals are inherited through a spawn; a proxy started with SIGTERM
    // blocked would not react to Stop's request.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string prog = TinyProxy::Program, d = "-d", c = "-c";
    char* argv[] = {prog.data(), d.data(), c.data(), const_cast<char*>(confUnix.c_str()), nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, TinyProxy::Program, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid = child;
    return true;
}

bool Alive(long pid) {
    int status;
    // Zero means still running; an ended child is reaped here and gives its id, and a later call
    // gives -1.
    return ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == 0;
}

void Stop(long pid) {
    const auto p = static_cast<pid_t>(pid);
    ::kill(p, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status;
    // Polled every 10 ms; after three seconds SIGKILL follows, and the wait can then block because
    // that signal cannot be ignored.
    while (::waitpid(p, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(p, SIGKILL);
            ::waitpid(p, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace testsupport::proxyprocess
