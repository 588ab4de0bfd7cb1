/*
 * Checks when a NamedMutex reports its name as taken, with several holders inside one process. The
 * lock file goes into XDG_RUNTIME_DIR, which ScopedRuntimeDir points at a temporary folder, or
 * into a private folder under /tmp when the variable is unset. Scopes carry the tests: leaving a
 * block destroys its holders, and the next NamedMutex shows whether the name is free.
 */
#include "platform/SingleInstance.h"

#include "platform/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using platform::NamedMutex;
using testsupport::TempDir;

namespace {

// Points XDG_RUNTIME_DIR at a folder of the test for one scope.
class ScopedRuntimeDir {
  public:
    explicit ScopedRuntimeDir(const std::string& dir) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ~ScopedRuntimeDir() {
        if (old_)
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

  private:
    // No value means the variable was unset, which differs from being set to an empty string; the
    // destructor restores either state.
    std::optional<std::string> old_;
};

} // namespace

TEST(NamedMutexTest, SecondHolderSeesTheNameTaken) {
    TempDir runtime;
    // Declared after runtime and so destroyed first: the variable stops naming the folder before
    // runtime itself goes.
    ScopedRuntimeDir env(runtime.path());
    {
        NamedMutex first("QZ_Update");
        ASSERT_TRUE(first.Valid());
        EXPECT_FALSE(first.AlreadyExists());
        EXPECT_TRUE(runtime.exists("QZ_Update.lock"));
        {
            NamedMutex second("QZ_Update");
            EXPECT_TRUE(second.Valid());
            EXPECT_TRUE(second.AlreadyExists());
            NamedMutex other("QZ_Other");
            EXPECT_FALSE(other.AlreadyExists());
        }
        // A second instance that ended does not free the name while the first one lives.
        NamedMutex third("QZ_Update");
        EXPECT_TRUE(third.AlreadyExists());
    }
    // The holders above are gone, so the name must be free even if a lock file remains.
    NamedMutex again("QZ_Update");
    EXPECT_TRUE(again.Valid());
    EXPECT_FALSE(again.AlreadyExists());
}

TEST(NamedMutexTest, StartedProgramsDoNotKeepTheNameTaken) {
    TempDir runtime;
    ScopedRuntimeDir env(runtime.path());
    TempDir app;
    // A program that outlives the lock's owner; it reports its pid so that the test can end it.
    app.write("zv.exe", "#!/bin/sh\necho $$ > pid.txt\nexec sleep 30\n");
    std::filesystem::permissions(app.file("zv.exe"), std::filesystem::perms::owner_all);
    {
        // Dropped at the end of this block while the program runs on. A lock descriptor inherited
        // by the program would keep the name taken.
        auto holder = std::make_unique<NamedMutex>("QZ_Update");
        ASSERT_FALSE(holder->AlreadyExists());
        ASSERT_TRUE(platform::StartProgram(app.appDir() + "zv.exe", true));
    }
    int pid = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (pid == 0 && std::chrono::steady_clock::now() < until) {
        const std::string text = app.read("pid.txt");
        // Without the newline the pid may be half written, and 1234 could be read as 12.
        if (!text.empty() && text.back() == '\n') pid = std::stoi(text);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(pid, 0);
    NamedMutex next("QZ_Update");
    EXPECT_FALSE(next.AlreadyExists()) << "the child inherited the lock";
    ::kill(pid, SIGKILL);
}

TEST(NamedMutexTest, FallsBackToAPrivateFolderUnderTmp) {
    std::optional<std::string> old;
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) old = v;
    ::unsetenv("XDG_RUNTIME_DIR");
    // A name of this test alone: the folder is shared by every program of this user.
    const std::string name = "qz-test-" + std::to_string(::getpid());
    {
        NamedMutex a(name);
        NamedMutex b(name);
        EXPECT_TRUE(a.Valid());
        EXPECT_FALSE(a.AlreadyExists());
        EXPECT_TRUE(b.AlreadyExists());
    }
    const std::string dir = "/tmp/qz-" + std::to_string(::getuid());
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder fails the next check.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // No TempDir covers this folder, so the lock file is removed by hand.
    std::filesystem::remove(dir + "/" + name + ".lock");
    if (old) ::setenv("XDG_RUNTIME_DIR", old->c_str(), 1);
}
