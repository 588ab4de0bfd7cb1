/*
 * Runs one tinyproxy for the life of the object. The constructor makes a private folder and tries
 * up to five ports; a try writes the configuration, starts the process and polls until it answers
 * as tinyproxy, ends, or runs out of time. pid_ is above zero only while a process is held, which
 * kill() relies on. The destructor stops the process before it removes the folder with its logs.
 */
#include "tests/support/TinyProxy.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/Sockets.h"
#include "tests/support/TimeFactor.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// A port that was free a moment ago; the proxy's own start tells whether it still is.
uint16_t FreeLoopbackPort(const std::string& address) {
    uint16_t port = 0;
    const net::Socket s = net::BindOnly(port, address);
    if (s == net::NoSocket) return 0;
    // The port has to be released before the proxy can bind it.
    net::Close(s);
    return port;
}

// Asks the proxy for an address that refuses; only tinyproxy itself answers with its own name.
bool AnswersAsTinyproxy(const std::string& address, uint16_t port) {
    const net::Socket s = net::ConnectLoopback(port, 2000, address);
    if (s == net::NoSocket) return false;
    std::string answer;
    const std::string req = "GET http://127.0.0.1:1/ HTTP/1.0\r\nHost: 127.0.0.1:1\r\n\r\n";
    if (net::Send(s, req.data(), req.size()) == static_cast<std::ptrdiff_t>(req.size())) {
        char buf[4096];
        std::ptrdiff_t n;
        // The answer ends when the proxy closes the connection; an error or the two-second
        // time-out ends the loop too, and what came so far is still searched.
        while (answer.size() < 65536 && (n = net::Receive(s, buf, sizeof buf)) > 0)
            answer.append(buf, static_cast<size_t>(n));
    }
    net::Close(s);
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return answer.find("tinyproxy") != std::string::npos;
}

} // namespace

bool TinyProxy::Installed() { return proxyprocess::Installed(); }

TinyProxy::TinyProxy(const std::string& user, const std::string& password) {
    if (!Installed()) throw std::runtime_error(std::string(Program) + " is not installed (scripts/deps.sh)");
    if (!proxyprocess::MakeFolder(dir_)) throw std::runtime_error("cannot create the proxy's folder");
    // Each try takes a fresh port, since another program may grab the last one between its release
    // and the proxy's start.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(FreeLoopbackPort(host()), user, password)) return;
    }
    // The log is read before its folder goes. The removal is done here because a constructor that
    // throws gets no destructor call.
    const std::string text = log();
    std::error_code ec;
    fs::remove_all(dir_.here, ec);
    throw std::runtime_error("tinyproxy did not start: " + text);
}

TinyProxy::~TinyProxy() {
    kill();
    std::error_code ec;
    fs::remove_all(dir_.here, ec);
}

std::string TinyProxy::url() const {
    return "http://" + host() + ":" + std::to_string(port_);
}

std::string TinyProxy::log() const {
    std::string all;
    for (const char* name : {"/stderr.log", "/tinyproxy.log"}) {
        std::ifstream in(dir_.here + name);
        std::ostringstream ss;
        ss << in.rdbuf();
        all += ss.str();
    }
    return all;
}

bool TinyProxy::startOn(uint16_t port, const std::string& user, const std::string& password) {
    if (port == 0) return false;
    {
        // The stream lives in its own block so that the file is closed, and so fully written,
        // before tinyproxy reads it.
        std::ofstream out(dir_.here + "/tinyproxy.conf", std::ios::binary | std::ios::trunc); // LF lines
        out << "Port " << port << "\n"
            << "Listen " << host() << "\n"
            << "Timeout 30\n"
            << "MaxClients 64\n"
            << "Allow 127.0.0.0/8\n"
            << "LogLevel Info\n"
            << "LogFile \"" << dir_.unix << "/tinyproxy.log\"\n";
        if (!user.empty()) out << "BasicAuth " << user << " " << password << "\n";
        if (!out) return false;
    }
    long pid = -1;
    if (!proxyprocess::Start(dir_.unix + "/tinyproxy.conf", dir_.unix + "/stderr.log", dir_, pid)) return false;
    pid_ = pid;
    port_ = port;

    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(10));
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before the port is asked. Once the process is found ended its id may be given to
        // another, so pid_ is cleared and kill() cannot signal a stranger.
        if (!proxyprocess::Alive(pid_)) { // it ended: the port was taken, most likely
            pid_ = -1;
            return false;
        }
        if (AnswersAsTinyproxy(host(), port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running but silent: it must end before the next try rewrites the configuration and
    // overwrites pid_.
    kill();
    return false;
}

void TinyProxy::kill() {
    if (pid_ <= 0) return;
    proxyprocess::Stop(pid_);
    pid_ = -1;
}

} // namespace testsupport
