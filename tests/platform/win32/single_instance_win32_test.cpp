// The single-instance mutex on Windows: the system's named mutex, seen from this process and another.
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"

namespace {

using namespace std::chrono_literals;
using platform::NamedMutex;
using testsupport::Child;
using testsupport::TempDir;

// A name of this test run alone, so that runs beside each other do not meet.
std::string UniqueName(const TempDir& dir) { return "QZ_Update-" + std::filesystem::path(dir.path()).filename().string(); }

// What a helper process found when it created the mutex: "held" or "taken".
std::string HelperSees(const TempDir& dir, const std::string& name, const std::string& file) {
    Child helper(testsupport::HelperPath(), {"mutex", name, dir.file(file), "0"});
    EXPECT_TRUE(helper.Ended(20000));
    std::string text = dir.read(file);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(NamedMutexWin32, TheNameIsTakenWhileAHolderLives) {
    TempDir dir;
    const std::string name = UniqueName(dir);
    {
        NamedMutex first(name);
        ASSERT_TRUE(first.Valid());
        EXPECT_FALSE(first.AlreadyExists());
        NamedMutex second(name);
        EXPECT_TRUE(second.Valid());
        EXPECT_TRUE(second.AlreadyExists());
        // Another program sees the name taken.
        EXPECT_EQ(HelperSees(dir, name, "a.txt"), "taken");
    }
    // Freed when the holder goes.
    EXPECT_EQ(HelperSees(dir, name, "b.txt"), "held");
    EXPECT_FALSE(NamedMutex(name).AlreadyExists());
}

TEST(NamedMutexWin32, AHolderThatIsEndedFreesTheName) {
    TempDir dir;
    const std::string name = UniqueName(dir);
    Child holder(testsupport::HelperPath(), {"mutex", name, dir.file("ready.txt"), "60000"});
    ASSERT_TRUE(holder.started());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (dir.read("ready.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(dir.read("ready.txt"), "held\n");
    EXPECT_TRUE(NamedMutex(name).AlreadyExists());
    // Killed, as a crash would end it: the system frees the name with the process.
    const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, holder.pid());
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(::TerminateProcess(process, 9));
    ::CloseHandle(process);
    ASSERT_TRUE(holder.Ended(10000));
    NamedMutex after(name);
    EXPECT_TRUE(after.Valid());
    EXPECT_FALSE(after.AlreadyExists());
}

// An instance started with other rights (elevated) holds a mutex whose access list this user is not
// on: creating the name then fails with access denied, which means the name is taken.
TEST(NamedMutexWin32, ANameThisUserMayNotOpenIsTaken) {
    TempDir dir;
    const std::string name = UniqueName(dir);
    Child holder(testsupport::HelperPath(), {"closedmutex", name, dir.file("ready.txt"), "60000"});
    ASSERT_TRUE(holder.started());
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (dir.read("ready.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(dir.read("ready.txt"), "held\n");
    // What the system answers a plain creation of the name.
    const HANDLE plain = ::CreateMutexW(nullptr, FALSE, testsupport::Wide(name).c_str());
    const DWORD error = ::GetLastError();
    if (plain) ::CloseHandle(plain);
    ASSERT_EQ(plain, nullptr);
    ASSERT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

    NamedMutex second(name);
    EXPECT_TRUE(second.Valid());
    EXPECT_TRUE(second.AlreadyExists());
}

} // namespace
