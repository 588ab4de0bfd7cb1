#pragma once
// A main window on a temporary application folder for the tests of an update run: a real loopback
// HTTP server, scripted box answers, a managed program that records its starts, and the log read
// back line by line.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "app/TFInit.h"
#include "app/TFMain.h"
#include "engine/CheckUpThread.h"
#include "engine/DownThread.h"
#include "engine/Md5.h"
#include "engine/Settings.h"
#include "engine/Shared.h"
#include "platform/DateTime.h"
#include "platform/Gui.h"
#include "platform/IniFile.h"
#include "platform/Thread.h"
#include "tests/support/HttpTestServer.h"
#include "tests/support/Programs.h"
#include "tests/support/TempDir.h"
#include "tests/app/window_fixture.h"

namespace runtest {

inline std::string Md5Hex(const std::string& bytes) {
    MD5_CTX ctx;
    MD5Init(ctx);
    MD5Update(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DigestToHex(MD5Final(ctx));
}

// UTF-8 -> the program's cp936 text.
inline std::string C(const std::string& utf8) { return T(utf8); }

#ifdef _WIN32
using testsupport::ThreadCount;
#else
// Threads of the process but the toolkit's pool, which painting a shown window starts and which
// stays for a while after.
inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            char name[32] = {};
            const int fd = open(("/proc/self/task/" + std::string(e->d_name) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                if (read(fd, name, sizeof name - 1) < 0)
                    name[0] = 0;
                close(fd);
            }
            if (std::string(name).rfind("Thread (pooled)", 0) != 0)
                ++n;
        }
        closedir(d);
    }
    return n;
}
#endif

// A file that cannot be renamed or deleted while the object lives.
using Immutable = testsupport::HeldFile;

class RunTest : public apptest::MainWindowTest {
public:
    using Files = std::map<std::string, std::string>; // relative name ("/" separators) -> content

protected:
    static void SetUpTestSuite() {
        MainWindowTest::SetUpTestSuite();
        if (!CountLock)
            CountLock = new platform::CriticalSection();
    }

    // Also called again by tests that loop over cases: each case starts on an empty folder.
    void SetUp() override {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec))
            std::filesystem::remove_all(e.path(), ec);
        threadBaseline = ThreadCount();
        MainWindowTest::SetUp();
        platform::SetScreenForTesting(0, 0, {});
    }

    void TearDown() override {
        // Stalled bodies end with the server; the workers then finish through their synchronous calls.
        server.reset();
        platform::Application::ProcessMessagesUntil([this] { return ThreadCount() <= threadBaseline; }, 10000);
        CloseForm();
        delete FInit;
        FInit = nullptr;
        platform::SetScreenForTesting(0, 0, {});
        MainWindowTest::TearDown();
    }

    int Unscripted(const platform::DialogRequest& r) const override {
        return r.Buttons == platform::DialogButtons::YesNo ? platform::IDYES_ANSWER : platform::IDOK_ANSWER;
    }

    void StartServer() { server = std::make_unique<testsupport::HttpTestServer>(); }

    // system.ini pointing at the test server ("upd" folder) with extra lines, then the window's set-up;
    // the start timer is stopped so that no dispatch runs behind the test's back.
    TFMain& Open(const std::string& extraSetInfo = "", const std::string& tempIni = "[SetInfo]\r\nIsSelfOpen=1\r\n") {
        const std::string port = server ? std::to_string(server->port()) : std::string("1");
        // A log that the run creates is its own until it ends (Windows lets nobody else open it); one
        // that exists stays readable, so the tests can follow it while the run goes on.
        if (!dir.exists("Update_Log.txt"))
            dir.write("Update_Log.txt", "");
        return OpenForm("[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=" + port + "\r\nServerPath=" + serverPath +
                            "\r\nExeFileName=" + exeFileName + "\r\n" + extraSetInfo,
                        tempIni);
    }

    // Publishes files on the server under "upd" and writes the server manifest both there and, as the
    // check would have fetched it, in the application folder.
    void Publish(const std::map<std::string, std::string>& files, const std::string& extraUpdateDec = "") {
        PublishInOrder(std::vector<std::pair<std::string, std::string>>(files.begin(), files.end()), extraUpdateDec);
    }
    // The same with the manifest's keys in the order given.
    void PublishInOrder(const std::vector<std::pair<std::string, std::string>>& files, const std::string& extraUpdateDec = "") {
        std::string manifest = "[UpdateDec]\r\nFileVer=2.0.0.1\r\n" + extraUpdateDec + "[FileMD5Value]\r\n";
        for (const auto& [key, body] : files) {
            manifest += key + "=" + Md5Hex(body) + "\r\n";
            if (server) {
                std::string path = "/upd/" + key;
                for (char& c : path)
                    if (c == '\\')
                        c = '/';
                server->setBody(path, body);
            }
        }
        if (server)
            server->setBody("/upd/SerValueMD5.ini", manifest);
        dir.write("SerValueMD5.ini", manifest);
    }

    // A managed program that appends a line to "starts.txt" each time it is started.
    void MakeRecordingProgram(const std::string& rel, const std::string& record = "starts.txt") {
        testsupport::MakeRecordingProgram(dir.file(rel), dir.file(record));
    }
    // Lines that a recording program has written, once `expected` are in or a short while has passed.
    int WaitForStarts(int expected, const std::string& record = "starts.txt", int ms = 3000) {
        auto count = [&] {
            const std::string s = dir.read(record);
            int n = 0;
            for (char c : s)
                n += c == '\n';
            return n;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (count() < expected && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return count();
    }

    // The messages of the log's lines, in order, without their time stamps.
    std::vector<std::string> LogMessages() const { return LogMessagesOf(dir.read("Update_Log.txt")); }
    // The same of a log's text.
    static std::vector<std::string> LogMessagesOf(const std::string& log) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < log.size()) {
            std::size_t end = log.find("\r\n", at);
            if (end == std::string::npos)
                end = log.size();
            const std::string line = log.substr(at, end - at);
            out.push_back(line.size() >= 21 ? line.substr(21) : line);
            at = end + 2;
        }
        return out;
    }
    // Expected log lines or texts in cp936; a line that begins with "<dir>" names a file of the
    // application folder.
    std::vector<std::string> Cp936(const std::vector<std::string>& utf8) const {
        std::vector<std::string> out;
        for (const auto& s : utf8)
            out.push_back(s.rfind("<dir>", 0) == 0 ? dir.appDir() + C(s.substr(5)) : C(s));
        return out;
    }

    std::string Stamp(const std::string& key) const {
        return platform::IniFile(dir.file("update_temp.ini")).ReadString("TimeInf", key, "");
    }
    bool StampIsNow(const std::string& key) const {
        platform::TDateTime when = 0;
        return platform::TryStrToDateTime(Stamp(key), when) && platform::MinutesBetween(when, platform::Now()) < 2;
    }

    // One scheduler tick, then the synchronous calls of the workers until `done` holds (bounded).
    bool Tick(const std::function<bool()>& done = [] { return true; }, unsigned ms = 10000) {
        form->tmr_threadTimer(nullptr);
        return platform::Application::ProcessMessagesUntil(done, ms);
    }

    // Every file of the application folder but the run's own (log, settings, manifests).
    Files Snapshot() const {
        Files files;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            const std::string rel = std::filesystem::relative(e.path(), dir.path()).generic_string();
            if (!e.is_regular_file() || rel == "Update_Log.txt" || rel == "system.ini" || rel == "update_temp.ini" ||
                rel == "ValueMD5.ini" || rel == "SerValueMD5.ini")
                continue;
            files[rel] = dir.read(rel);
        }
        return files;
    }
    void Lay(const Files& files) {
        for (const auto& [rel, content] : files)
            dir.write(rel, content);
    }

    int threadBaseline = 0;
    std::string serverPath = "upd"; // as system.ini names it
    std::string exeFileName = "zv.exe"; // the managed program, as system.ini names it
    std::unique_ptr<testsupport::HttpTestServer> server;
};

} // namespace runtest
