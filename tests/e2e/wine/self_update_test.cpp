// The Windows QZ_Update.exe replacing itself through its batch file from a folder whose name the command
// interpreter does not read as cp936 writes it: Chinese characters, which a Western system's console
// code page lacks, and a "%", which the interpreter expands on any system. Both runs also go under a
// Chinese system (the "zh_CN." tests).
#include <fcntl.h>
#include <unistd.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "platform/Text.h"
#include "tests/e2e/wine/WindowsRun.h"

using namespace e2e;

namespace {

struct OddFolder {
    const char* label;     // the test's name
    const char* name;      // UTF-8
    bool readOnly = false; // the updater, and an earlier copy of another one in UpdateTmp, are read-only
};
void PrintTo(const OddFolder& folder, std::ostream* out) { *out << folder.label; }

class SelfUpdateE2E : public WindowsRunE2E, public ::testing::WithParamInterface<OddFolder> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WindowsRunE2E::SetUp());
        fs::create_directories(app.file(sub));
        fs::copy_file(app.file("QZ_Update.exe"), app.file(sub + "/QZ_Update.exe"));
        fs::copy_file(app.file("zv.exe"), app.file(sub + "/zv.exe"));
        app.write(sub + "/system.ini", "[SetInfo]\r\nServerIp=127.0.0.1\r\nServerPort=" +
                                           std::to_string(server->port()) + "\r\nServerPath=" + serverPath +
                                           "\r\nQuiteUpdate=1\r\nExeFileName=zv.exe\r\n");
        app.write(sub + "/update_temp.ini", "[SetInfo]\r\nIsSelfOpen=1\r\n");
    }

    // The updater of the odd folder, started as the fixture starts its own.
    void StartInSub() {
        const std::string out = runtime + "/updater" + std::to_string(++launches) + ".txt";
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        updater = std::make_unique<Child>(
            std::vector<std::string>{QZ_WINE_RUN, WinePrefix(), app.file(sub + "/QZ_Update.exe")}, env, fd, 2);
        if (fd >= 0) close(fd);
        ASSERT_GT(updater->pid(), 0);
    }

    // The program's INI reader takes its path in cp936.
    std::string Stamp(const std::string& name) const {
        return platform::IniFile(Gbk(app.file(sub + "/update_temp.ini"))).ReadString("TimeInf", name, "");
    }

    std::vector<std::string> SubLog() const {
        std::vector<std::string> out;
        std::istringstream in(app.read(sub + "/Update_Log.txt"));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            out.push_back(platform::Cp936ToUtf8(line.size() >= 21 ? line.substr(21) : line));
        }
        return out;
    }

    // Wine keeps a file's read-only mark as the lack of write permission.
    void ReadOnly(const std::string& rel, bool on) {
        std::error_code ec;
        fs::permissions(app.file(sub + "/" + rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        on ? fs::perm_options::remove : fs::perm_options::add, ec);
        ASSERT_FALSE(ec) << rel << ": " << ec.message();
    }
    bool IsReadOnly(const std::string& rel) const {
        return (fs::status(app.file(sub + "/" + rel)).permissions() & fs::perms::owner_write) == fs::perms::none;
    }

    const std::string sub = GetParam().name;
};

// The server carries a new updater (this program with bytes appended): the batch ends the running one,
// puts the new one in its place and starts it, which finds nothing more to do.
TEST_P(SelfUpdateE2E, TheBatchReplacesAndRestartsTheUpdater) {
    const std::string old = app.read(sub + "/QZ_Update.exe");
    ASSERT_GT(old.size(), 1000u);
    const std::string fresh = old + "\r\nQZNEW\r\n";
    PublishGbk({{"QZ_Update.exe", fresh}});
    if (GetParam().readOnly) {
        app.write(sub + "/UpdateTmp/QZ_Update.exe", "an earlier copy");
        ASSERT_NO_FATAL_FAILURE(ReadOnly("UpdateTmp/QZ_Update.exe", true));
        ASSERT_NO_FATAL_FAILURE(ReadOnly("QZ_Update.exe", true));
    }
    ASSERT_NO_FATAL_FAILURE(StartInSub());

    ASSERT_TRUE(WaitUntil([&] { return app.read(sub + "/QZ_Update.exe") == fresh; }, 90s))
        << "the updater was not replaced\n" << Join(SubLog());
    EXPECT_TRUE(app.read(sub + "/UpdateTmp/QZ_Update.exe") == old) << "the fallback is not the updater that ran";
    EXPECT_FALSE(IsReadOnly("QZ_Update.exe")) << "the new updater took the old one's mark";
    EXPECT_TRUE(WaitUntil([&] { return !app.exists(sub + "/QZ_Update.bat"); }, 30s)) << "the batch file stayed";
    EXPECT_FALSE(Stamp("Self").empty());
    // The new updater's own run: it checks again and finds its entry in step.
    EXPECT_TRUE(WaitUntil([&] { return InOrder(SubLog(), {"升级成功！", "系统没有发现更新"}); }, 60s))
        << "the new updater did not run\n" << Join(SubLog());
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(app.read(sub + "/starts.txt"), "");
    EXPECT_TRUE(InOrder(SubLog(), {"检测到自动升级系统有更新！", "共下载1个文件！", "升级成功！"})) << Join(SubLog());
}

INSTANTIATE_TEST_SUITE_P(OddFolders, SelfUpdateE2E,
                         ::testing::Values(OddFolder{"Chinese", "发票 系统"}, OddFolder{"Percent", "Soft 100%"},
                                           OddFolder{"Variable", "%PATH% 100%"},
                                           OddFolder{"ReadOnly", "只读 系统", true}),
                         [](const ::testing::TestParamInfo<OddFolder>& info) { return std::string(info.param.label); });

} // namespace
