// Under Wine a Windows program can start a Linux program, but gets no handle of it: tinyproxy runs
// behind a shell that writes its process number, and is watched and ended through /proc and kill.
#include "tests/support/ProxyProcess.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "tests/support/TimeFactor.h"
#include "tests/support/TinyProxy.h"

namespace fs = std::filesystem;

namespace testsupport::proxyprocess {

namespace {

// The Linux file system as Wine shows it.
std::string Host(const std::string& unixPath) { return "Z:" + unixPath; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a Linux command line; true when it could be started.
bool Run(const std::string& commandLine) {
    std::wstring wide(commandLine.begin(), commandLine.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    if (pi.hThread) ::CloseHandle(pi.hThread);
    return true;
}

// The shell's own kill: a system may lack /bin/kill (a minimal Debian has it only with procps).
bool Signal(const char* name, long pid) {
    return Run("Z:\\bin\\sh -c \"kill -" + std::string(name) + " " + std::to_string(pid) + "\"");
}

} // namespace

bool MakeFolder(Folder& folder) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, "/tmp/qzproxy-%08x", rd());
        std::error_code ec;
        if (fs::create_directory(Host(name), ec)) {
            folder.unix = name;
            folder.here = Host(name);
            return true;
        }
    }
    return false;
}

// Wine's HTTP client sends a request for a host of the same name as its proxy as if there were no
// proxy (it compares the names, not the ports): the proxy takes another loopback address than the
// test server's 127.0.0.1.
std::string ListenAddress() { return "127.0.0.2"; }

bool Installed() {
    return ::GetFileAttributesA(Host(TinyProxy::Program).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Start(const std::string& confUnix, const std::string& logUnix, const Folder& folder, long& pid) {
    const std::string pidFile = folder.unix + "/tinyproxy.pid";
    // The proxy is no child of the shell (a subshell starts it), so it is gone, not a zombie, once it
    // ends. The shell stays to end it when this program ends without doing so (a crash, a run stopped
    // from outside): this program's own Linux process, as its /proc/self shows it, is watched.
    std::string script = std::string("(") + TinyProxy::Program + " -d -c '" + confUnix + "' </dev/null >>'" +
                         logUnix + "' 2>&1 & echo $! >'" + pidFile + "')";
    const long owner = std::strtol(ReadAll(Host("/proc/self/stat")).c_str(), nullptr, 10);
    if (owner > 0)
        script += "; read p <'" + pidFile + "'; while kill -0 $p 2>/dev/null && kill -0 " + std::to_string(owner) +
                  " 2>/dev/null; do sleep 1; done; kill $p 2>/dev/null";
    if (!Run("Z:\\bin\\sh -c \"" + script + "\"")) return false;
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = ReadAll(Host(pidFile));
        if (!text.empty() && text.back() == '\n') {
            pid = std::stol(text);
            return pid > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool Alive(long pid) {
    // "<pid> (<name>) <state> ...": gone, or a zombie, is not running.
    const std::string stat = ReadAll(Host("/proc/" + std::to_string(pid) + "/stat"));
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

void Stop(long pid) {
    Signal("TERM", pid);
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(3));
    while (Alive(pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            Signal("KILL", pid);
            const auto last = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(3));
            while (Alive(pid) && std::chrono::steady_clock::now() < last)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace testsupport::proxyprocess
