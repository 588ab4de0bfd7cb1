// Termination by executable name on real processes, and the file version text of PE files.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine/ProcessKill.h"
#include "platform/Text.h"
#include "tests/support/TempDir.h"

extern char** environ;

using namespace std::chrono_literals;
using testsupport::TempDir;

namespace {

class ProcessKillTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            int status;
            ::waitpid(pid, &status, 0);
        }
    }

    // A copy of sleep under `name` in the test's folder, running; gives its pid.
    pid_t StartNamed(const std::string& name) {
        const std::string path = td.file(name);
        if (!std::filesystem::exists(path)) {
            std::filesystem::copy_file("/bin/sleep", path);
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        }
        char arg[] = "300";
        char* argv[] = {const_cast<char*>(path.c_str()), arg, nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
        pids_.push_back(pid);
        // Running under its own name once /proc shows the new image.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        char link[4096];
        for (;;) {
            ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), link, sizeof link - 1);
            if (n > 0 && std::string(link, static_cast<std::size_t>(n)) == path) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "process did not start: " << path;
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        return pid;
    }

    // True when the child ended by SIGKILL within a few seconds; reaps it.
    bool Killed(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        std::erase(pids_, pid);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    static bool Running(pid_t pid) {
        int status;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }

    TempDir td;
    std::vector<pid_t> pids_;
};

TEST_F(ProcessKillTest, EndsEveryMatchAndKeepsOthers) {
    // The folder's random part makes the names unique to this test and mixes the letters' case.
    const std::string tag = std::filesystem::path(td.path()).filename().string();
    const std::string name = "QzK-" + tag + ".exe";
    const std::string other = "QzK-" + tag + "-other.exe";
    const std::string fullPath = td.appDir() + name;

    const struct {
        const char* label;
        std::string given;
        bool ends;
    } cases[] = {
        {"exact name", name, true},
        {"capitals", platform::AsciiUpper(name), true},
        {"full path", fullPath, true},
        {"full path, other case", platform::AsciiUpper(fullPath), true},
        {"full path in another folder", "\\elsewhere\\" + name, false},
        {"name without extension", "QzK-" + tag, false},
        {"empty name", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const pid_t a1 = StartNamed(name);
        const pid_t a2 = StartNamed(name);
        const pid_t b = StartNamed(other);

        KillProcessByName(c.given);

        if (c.ends) {
            EXPECT_TRUE(Killed(a1));
            EXPECT_TRUE(Killed(a2));
        } else {
            std::this_thread::sleep_for(100ms);
            EXPECT_TRUE(Running(a1));
            EXPECT_TRUE(Running(a2));
        }
        EXPECT_TRUE(Running(b));
        TearDown();
        pids_.clear();
    }
}

TEST_F(ProcessKillTest, SmallLettersMatchCapitalisedFileName) {
    const std::string tag = std::filesystem::path(td.path()).filename().string();
    const std::string name = "QZK-" + platform::AsciiUpper(tag) + ".EXE";
    const pid_t pid = StartNamed(name);
    std::string lower = name;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    KillProcessByName(lower);
    EXPECT_TRUE(Killed(pid));
}

// ---- file version text

void Put16(std::string& b, std::size_t at, uint16_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, std::size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// A minimal 32-bit PE image whose only section holds a resource tree with one resource of `type`;
// for RT_VERSION (16) it is a VS_VERSIONINFO block with the given fixed file version.
std::string PeImage(uint32_t type, uint32_t versionMS, uint32_t versionLS) {
    const std::size_t peOff = 0x40, opt = peOff + 24, sections = opt + 224, raw = 0x200;
    const uint32_t rva = 0x1000;
    const std::size_t block = 0x58, blockLen = 40 + 52, rsrcSize = block + blockLen;
    std::string b(raw + 0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, peOff);
    std::memcpy(&b[peOff], "PE\0\0", 4);
    Put16(b, peOff + 4, 0x14C);   // i386
    Put16(b, peOff + 6, 1);       // one section
    Put16(b, peOff + 20, 224);    // optional header size
    Put16(b, peOff + 22, 0x0102); // executable, 32-bit
    Put16(b, opt, 0x10B);         // PE32
    Put32(b, opt + 92, 16);       // data directories
    Put32(b, opt + 96 + 16, rva); // resource directory
    Put32(b, opt + 96 + 20, static_cast<uint32_t>(rsrcSize));
    std::memcpy(&b[sections], ".rsrc", 5);
    Put32(b, sections + 8, static_cast<uint32_t>(rsrcSize));
    Put32(b, sections + 12, rva);
    Put32(b, sections + 16, 0x200);
    Put32(b, sections + 20, raw);
    // Resource tree: type -> name 1 -> language 0x409 -> data entry.
    const std::size_t r = raw;
    Put16(b, r + 14, 1);
    Put32(b, r + 16, type);
    Put32(b, r + 20, 0x80000000u | 0x18);
    Put16(b, r + 0x18 + 14, 1);
    Put32(b, r + 0x18 + 16, 1);
    Put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
    Put16(b, r + 0x30 + 14, 1);
    Put32(b, r + 0x30 + 16, 0x409);
    Put32(b, r + 0x30 + 20, 0x48);
    Put32(b, r + 0x48, rva + static_cast<uint32_t>(block));
    Put32(b, r + 0x48 + 4, static_cast<uint32_t>(blockLen));
    // VS_VERSIONINFO: lengths, type, the key in UTF-16, padding, the fixed record.
    const std::size_t v = r + block;
    Put16(b, v, static_cast<uint16_t>(blockLen));
    Put16(b, v + 2, 52);
    const char key[] = "VS_VERSION_INFO";
    for (std::size_t i = 0; i < sizeof key; ++i)
        Put16(b, v + 6 + 2 * i, static_cast<uint16_t>(key[i]));
    Put32(b, v + 40, 0xFEEF04BD);
    Put32(b, v + 44, 0x00010000);
    Put32(b, v + 48, versionMS);
    Put32(b, v + 52, versionLS);
    return b;
}

TEST(FileVersionText, FixedVersionOrZeros) {
    TempDir td;
    const struct {
        const char* label;
        std::string bytes; // empty: no file
        std::string text;
    } cases[] = {
        {"version 2.10.0.3", PeImage(16, 0x0002000A, 0x00000003), "2.10.0.3"},
        {"largest parts", PeImage(16, 0xFFFFFFFF, 0xFFFFFFFF), "65535.65535.65535.65535"},
        {"fixed version 0.0.0.0", PeImage(16, 0, 0), "0.0.0.0"},
        {"no version resource", PeImage(3, 0x0002000A, 0x00000003), "0.0.0.0"},
        {"not a PE file", "just some text", "0.0.0.0"},
        {"missing file", "", "0.0.0.0"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string rel = "f" + std::to_string(n++) + ".exe";
        if (!c.bytes.empty()) td.write(rel, c.bytes);
        EXPECT_EQ(GetFileVersionText(td.appDir() + rel), c.text);
    }
}

} // namespace
