// The program check on Linux: what the running program is, the system's codes for files that cannot be
// read, and what is no file of data.
#include "platform/ProgramImage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unreadable.h"

namespace {

using namespace platform;
using testsupport::TempDir;

// The machine this test program was built for, as the compiler says it.
std::string BuiltFor() {
#if defined(__x86_64__) && defined(__LP64__)
    return "x64";
#elif defined(__x86_64__)
    // x86-64 instructions with 32-bit pointers: __LP64__ is not defined there.
    return "x32";
#elif defined(__i386__)
    return "x86";
#elif defined(__aarch64__) && defined(__AARCH64EL__)
    return "ARM64";
#else
    // An empty name makes the first test below skip its last comparison instead of failing.
    return "";
#endif
}

TEST(ProgramFitsHerePosix, LinuxRunsThisProgramsOwnMachineAlone) {
    const ProgramFit fit = CheckProgramFitsHere("/proc/self/exe");
    EXPECT_EQ(fit.fault, ProgramFault::None);
    ASSERT_EQ(fit.runs.size(), 1u);
    EXPECT_EQ(fit.machine, fit.runs[0]);
    // What holds on any machine was checked above; the name itself is what needs BuiltFor.
    if (BuiltFor().empty()) GTEST_SKIP() << "a machine this test has no name for: " << fit.runs[0];
    EXPECT_EQ(fit.runs[0], BuiltFor());
}

TEST(ProgramFitsHerePosix, FilesThatCannotBeReadGiveTheSystemsCode) {
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.appDir() + "file.txt", "x"));
    ASSERT_TRUE(ForceDirectories(dir.appDir() + "folder.exe"));
    ASSERT_TRUE(CopyFile(ExecutablePath(), dir.appDir() + "locked.exe"));
    const testsupport::UnreadableFile locked(dir.file("locked.exe"));
    // ENOTDIR comes from using file.txt as a folder in the path. Linux lets a folder be opened for
    // reading, and it is read() that fails with EISDIR.
    const struct {
        const char* name;
        int error;
        // False skips the case: file modes do not keep the superuser from reading, so EACCES is
        // expected only when locked.ok() holds.
        bool given;
    } cases[] = {
        {"missing.exe", ENOENT, true},
        {"no folder\\QZ_Update.exe", ENOENT, true},
        {"file.txt\\QZ_Update.exe", ENOTDIR, true},
        {"folder.exe", EISDIR, true},
        {"locked.exe", EACCES, locked.ok()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.given) continue;
        const ProgramFit fit = CheckProgramFitsHere(dir.appDir() + c.name);
        EXPECT_EQ(fit.fault, ProgramFault::Unreadable);
        EXPECT_EQ(fit.error, c.error);
        // No machine is known for a file that was not read, but the one this system runs is still
        // given.
        EXPECT_EQ(fit.machine, "");
        EXPECT_EQ(fit.runs.size(), 1u);
    }
}

TEST(ProgramFitsHerePosix, PipesAndDevicesAreNoPrograms) {
    TempDir dir;
    // A pipe that no one writes: the check must neither wait for it nor read it.
    ASSERT_EQ(::mkfifo(dir.file("pipe.exe").c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer comes, /dev/zero never ends and
    // /dev/null is empty at once. All three must give a verdict on the kind of file, with no
    // system error code.
    for (const std::string& path :
         {dir.appDir() + "pipe.exe", std::string("/dev/zero"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        const ProgramFit fit = CheckProgramFitsHere(path);
        EXPECT_EQ(fit.fault, ProgramFault::NotAProgram);
        EXPECT_EQ(fit.error, 0);
    }
}

TEST(ProgramFitsHerePosix, AProgramReachedThroughALinkFits) {
    TempDir dir;
    // The link exists but its target does not, so the check has to follow it to get ENOENT.
    ASSERT_EQ(::symlink(dir.file("missing").c_str(), dir.file("dangling.exe").c_str()), 0);
    EXPECT_EQ(CheckProgramFitsHere(dir.appDir() + "dangling.exe").error, ENOENT);
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    ASSERT_GT(n, 0);
    // readlink adds no terminator; its result is the length.
    self.resize(static_cast<std::size_t>(n));
    ASSERT_EQ(::symlink(self.c_str(), dir.file("QZ_Update.exe").c_str()), 0);
    EXPECT_EQ(CheckProgramFitsHere(dir.appDir() + "QZ_Update.exe").fault, ProgramFault::None);
}

} // namespace
