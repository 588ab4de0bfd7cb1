#include "tests/support/TinyProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// A port that was free a moment ago; the proxy's own start tells whether it still is.
uint16_t FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// Asks the proxy for an address that refuses; only tinyproxy itself answers with its own name.
bool AnswersAsTinyproxy(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string req = "GET http://127.0.0.1:1/ HTTP/1.0\r\nHost: 127.0.0.1:1\r\n\r\n";
        if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
            char buf[4096];
            ssize_t n;
            while (answer.size() < 65536 && (n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                answer.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer.find("tinyproxy") != std::string::npos;
}

} // namespace

bool TinyProxy::Installed() {
    return ::access(Program, X_OK) == 0;
}

TinyProxy::TinyProxy(const std::string& user, const std::string& password) {
    if (!Installed()) throw std::runtime_error(std::string(Program) + " is not installed (scripts/deps.sh)");
    std::string tmpl = (fs::temp_directory_path() / "qzproxy-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(FreeLoopbackPort(), user, password)) return;
    }
    const std::string text = log();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw std::runtime_error("tinyproxy did not start: " + text);
}

TinyProxy::~TinyProxy() {
    kill();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string TinyProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

std::string TinyProxy::log() const {
    std::string all;
    for (const char* name : {"/stderr.log", "/tinyproxy.log"}) {
        std::ifstream in(dir_ + name);
        std::ostringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

bool TinyProxy::startOn(uint16_t port, const std::string& user, const std::string& password) {
    if (port == 0) return false;
    const std::string conf = dir_ + "/tinyproxy.conf";
    {
        std::ofstream out(conf, std::ios::trunc);
        out << "Port " << port << "\n"
            << "Listen 127.0.0.1\n"
            << "Timeout 30\n"
            << "MaxClients 64\n"
            << "Allow 127.0.0.1\n"
            << "LogLevel Info\n"
            << "LogFile \"" << dir_ << "/tinyproxy.log\"\n";
        if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
        if (!out) return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errLog = dir_ + "/stderr.log";
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string prog = Program, d = "-d", c = "-c";
    char* argv[] = {prog.data(), d.data(), c.data(), const_cast<char*>(conf.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, Program, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    pid_ = pid;
    port_ = port;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) { // it ended: the port was taken, most likely
            pid_ = -1;
            return false;
        }
        if (AnswersAsTinyproxy(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill();
    return false;
}

void TinyProxy::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

} // namespace testsupport
