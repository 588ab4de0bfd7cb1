#pragma once
// Small helpers shared by the worker tests.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/Md5.h"

extern char** environ;

namespace workertest {

inline std::string Md5Hex(const std::string& bytes) {
    MD5_CTX ctx;
    MD5Init(ctx);
    MD5Update(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DigestToHex(MD5Final(ctx));
}

// Polls `done` until it holds or `limit` has passed; true when it holds.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Threads of this process.
inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Self-freeing workers outlive the flags they set by a moment; a test waits for their threads to end
// so that nothing of theirs is still being torn down when the process exits.
inline void WaitForThreadsToEnd(int baseline) {
    WaitFor([baseline] { return ThreadCount() <= baseline; }, std::chrono::seconds(5));
}

// Starts a program with its arguments, output discarded; gives its process id, or -1. With `errFd`, the
// program's error output goes into a pipe whose reading end is handed back there.
inline pid_t StartProgram(const std::string& program, const std::vector<std::string>& args, int* errFd = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (errFd && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errFd)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (errFd) {
        ::close(pipeFds[1]);
        if (rc == 0)
            *errFd = pipeFds[0];
        else
            ::close(pipeFds[0]);
    }
    return rc == 0 ? pid : -1;
}

// Runs a program with its arguments, output discarded; gives its exit code, or -1. With `err`, what the
// program writes to its error output is kept there.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* err = nullptr) {
    int errFd = -1;
    if (err) err->clear();
    const pid_t pid = StartProgram(program, args, err ? &errFd : nullptr);
    if (pid < 0) return -1;
    if (err) {
        char buf[4096];
        for (ssize_t n; (n = ::read(errFd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            err->append(buf, static_cast<std::size_t>(n));
        }
        ::close(errFd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace workertest
