// INI writes against what Linux alone has: permissions, inode flags and file size limits.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "platform/IniFile.h"
#include "tests/platform/ini_fixture.h"

using initest::Ini;
using initest::IniObstacle;
using initest::Obstacle;

namespace {

TEST_F(Ini, ReplacedFileKeepsItsPermissions) {
    dir.write("t.ini", "[A]\nx=1\n");
    // 0640 is neither the 0600 of a private temporary file nor the usual 0644 of a new one, so
    // finding it again means the write kept the old mode.
    ASSERT_EQ(::chmod(dir.file("t.ini").c_str(), 0640), 0);
    platform::IniFile(path()).WriteString("A", "x", "2");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("t.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.read("t.ini"), "[A]\nx=2\n");
}

// Reads the flags first and changes one bit, so the file's other flags survive. Returns false when
// the open or either ioctl fails, as on a filesystem without such flags or without the privilege
// to set them.
bool SetInodeFlag(const std::string& native, int flag, bool on) {
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | flag : flags & ~flag;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Filled when the FileSizeLimit obstacle is set up and read when it is lifted; the lambdas capture
// nothing, so it has to live outside them.
rlimit savedFileSizeLimit;

const Obstacle kLinuxObstacles[] = {
    {"Immutable", [](const std::string& native) { return SetInodeFlag(native, FS_IMMUTABLE_FL, true); },
     [](const std::string& native) { SetInodeFlag(native, FS_IMMUTABLE_FL, false); }, false},
    {"AppendOnly", [](const std::string& native) { return SetInodeFlag(native, FS_APPEND_FL, true); },
     [](const std::string& native) { SetInodeFlag(native, FS_APPEND_FL, false); }, false},
    // Writes stop a few bytes past the file's present size, in the middle of an appended line.
    {"FileSizeLimit",
     [](const std::string& native) {
         struct stat st;
         if (::stat(native.c_str(), &st) != 0 || ::getrlimit(RLIMIT_FSIZE, &savedFileSizeLimit) != 0) return false;
         // The signal's default action would end the test program; ignored, it lets the write fail
         // with EFBIG.
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit limit = savedFileSizeLimit;
         // Lowering the soft limit alone lets an unprivileged process raise it again. A file of 10
         // bytes gets a limit of 18.
         limit.rlim_cur = static_cast<rlim_t>(st.st_size) + 8;
         return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
     },
     [](const std::string&) { ::setrlimit(RLIMIT_FSIZE, &savedFileSizeLimit); }, false},
};

INSTANTIATE_TEST_SUITE_P(LinuxObstacles, IniObstacle, ::testing::ValuesIn(kLinuxObstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

} // namespace
