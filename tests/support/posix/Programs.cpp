/*
 * Starts programs with posix_spawn and collects their exit codes, and builds the files and
 * programs the tests need on Linux. RunProgram and RunningProgram share Start and Reap: a process
 * id from Start has to be reaped once, or the ended child stays as a zombie. HeldFile goes through
 * RunProgram to set and clear the immutable flag.
 */
#include "tests/support/Programs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace testsupport {

namespace {

// Starts a program, output discarded; its process id, or -1. With `errFd`, the program's error output
// goes into a pipe whose reading end is handed back there.
pid_t Start(const std::string& program, const std::vector<std::string>& args, int* errFd) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 puts on
    // descriptor 2 lacks the flag and stays open.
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
    // The parent's writing end must be closed, or the reader would never see the end of the
    // output.
    if (errFd) {
        ::close(pipeFds[1]);
        if (rc == 0)
            *errFd = pipeFds[0];
        else
            ::close(pipeFds[0]);
    }
    return rc == 0 ? pid : -1;
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* err) {
    int errFd = -1;
    if (err) err->clear();
    const pid_t pid = Start(program, args, err ? &errFd : nullptr);
    if (pid < 0) return -1;
    if (err) {
        char buf[4096];
        // Read to the end before reaping: a program that fills the pipe would block, and waiting
        // for it first would never return.
        for (ssize_t n; (n = ::read(errFd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            err->append(buf, static_cast<std::size_t>(n));
        }
        ::close(errFd);
    }
    return Reap(pid);
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args)
    : handle_(Start(program, args, nullptr)) {}

RunningProgram::~RunningProgram() { Kill(); }

void RunningProgram::Kill() {
    // Makes a second call harmless, such as the destructor's after an explicit Kill, when the id
    // may already belong to another process.
    if (handle_ == -1) return;
    ::kill(static_cast<pid_t>(handle_), SIGKILL);
    Reap(static_cast<pid_t>(handle_));
    handle_ = -1;
}

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        // Each entry but "." and ".." is one thread, the calling one included.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

void MakeRecordingProgram(const std::string& path, const std::string& record) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        // Closed at the end of the block, since Linux refuses to execute a file that is still open
        // for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\necho started >> '" << record << "'\n";
    }
    ::chmod(path.c_str(), 0755);
}

HeldFile::HeldFile(std::string path) : path_(std::move(path)) {
    // Setting the flag needs privilege and a file system that knows it; otherwise ok_ stays false.
    ok_ = RunProgram("/usr/bin/chattr", {"+i", path_}) == 0;
}

HeldFile::~HeldFile() {
    // Cleared only if it was set here; while it stands, the folder around the file cannot be
    // removed either.
    if (ok_) RunProgram("/usr/bin/chattr", {"-i", path_});
}

std::string ProgramForThisSystem() {
    std::ifstream in("/bin/true", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testsupport
