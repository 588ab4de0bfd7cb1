// The Windows QZ_Update.exe under Wine against a server that redirects its manifest for ever, and a release
// that carries the updater's own working files, published with the Windows manifest tool.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/wine/WindowsRun.h"

using namespace e2e;

namespace {

// The manifest tool of the same Windows build.
std::string ManifestTool() {
    return (fs::path(QZ_UPDATE_EXE).parent_path().parent_path() / "tools" / "qz_manifest.exe").string();
}

} // namespace

// A manifest address that redirected to itself kept the hidden updater fetching for ever (tens of
// thousands of requests), holding the single instance, so that every later start quit silently. The fetch
// now gives up after 20 redirects: the run ends with the failure line, and the next start runs.
TEST_F(WindowsRunE2E, AManifestThatRedirectsToItselfEndsTheRun) {
    app.write("a.dll", "a");
    PublishGbk({{"a.dll", "a"}});
    const std::string manifest = site.read(serverPath + "/SerValueMD5.ini");
    const std::string path = "/" + serverPath + "/SerValueMD5.ini";
    server->setRedirectLoop(path);
    Settings(true, false);

    Start();
    const auto status = updater->Wait(90s);
    ASSERT_TRUE(status.has_value()) << "still running after " << server->requestCount(path) << " requests\n"
                                    << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"下载校验文件失败，更新失败！"});
    // Twenty redirects followed, then the fetch gives up: tens of requests, not thousands. (Wine's HTTP
    // layer goes on following on a thread of its own after the abort until the program has ended.)
    EXPECT_GE(server->requestCount(path), 21);
    EXPECT_LE(server->requestCount(path), 200);
    EXPECT_EQ(FilesEndingIn("part"), std::vector<std::string>{});

    // The next start is not held off by the first one: it checks and finds the folder current.
    server->setBody(path, manifest);
    updater = StartUpdater();
    ASSERT_TRUE(updater->Wait(90s).has_value()) << "the next start still running\n" << Join(LogMessages());
    EXPECT_TRUE(InOrder(LogMessages(), {"下载校验文件失败，更新失败！", "系统没有发现更新"})) << Join(LogMessages());
}

// A release folder that holds a client's log and run files: the tool leaves them out and says so, and
// publishes system.ini with a warning. A server manifest that names Update_Log.txt all the same once made
// every run fail (the open log cannot be renamed on Windows): the run leaves that entry out and updates
// the rest.
TEST_F(WindowsRunE2E, TheRunsOwnLogInAReleaseIsLeftOut) {
    app.write("a.dll", "old a");
    Settings(true, false);
    const std::string release = serverPath + "/";
    site.write(release + "a.dll", "new a");
    site.write(release + "Update_Log.txt", "the vendor's own log\r\n");
    site.write(release + "update_temp.ini", "[SetInfo]\r\nIsSelfOpen=0\r\n");
    site.write(release + "ValueMD5.ini", "[FileMD5Value]\r\na.dll=0\r\n");
    // The offices' settings as they are: published, with a warning, and current everywhere.
    site.write(release + "system.ini", app.read("system.ini"));

    const std::string err = runtime + "/qz_manifest.txt";
    const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
        Child tool({QZ_WINE_RUN, WinePrefix(), ManifestTool(), "Z:" + site.file(serverPath), releaseVersion}, env,
                   fd, 2);
        close(fd);
        const auto status = tool.Wait(90s);
        ASSERT_TRUE(status.has_value()) << "the manifest tool did not end";
        EXPECT_EQ(*status, 0);
    }
    std::ifstream in(err);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string name : {"Update_Log.txt", "update_temp.ini", "ValueMD5.ini"})
        EXPECT_NE(said.find("qz_manifest: " + name + ": not published"), std::string::npos) << name << "\n" << said;
    EXPECT_NE(said.find("qz_manifest: system.ini: warning"), std::string::npos) << said;

    std::string manifest = site.read(serverPath + "/SerValueMD5.ini");
    EXPECT_EQ(manifest.find("Update_Log.txt"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("a.dll="), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("system.ini="), std::string::npos) << manifest;
    manifest += "Update_Log.txt=" + Md5Of(site.file(serverPath + "/Update_Log.txt")) + "\r\n";
    site.write(serverPath + "/SerValueMD5.ini", manifest);

    Start();
    const std::string box = Steady(kConfirmCaption);
    ASSERT_FALSE(box.empty()) << "no confirmation box\n" << Join(LogMessages());
    ASSERT_TRUE(screen->Answer(box, "Return"));
    const auto status = updater->Wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running\n" << Join(LogMessages());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(app.read("a.dll"), "new a");
    EXPECT_EQ(app.read("Old_a.dll"), "old a");
    EXPECT_FALSE(app.exists("Old_Update_Log.txt"));
    EXPECT_EQ(FilesEndingIn(".tmp"), std::vector<std::string>{});
    EXPECT_EQ(server->requestCount("/" + serverPath + "/Update_Log.txt"), 0);
    const auto log = LogMessages();
    EXPECT_TRUE(InOrder(log, {"有1个文件可以更新！", "共下载1个文件！", "更新了1个文件！", "升级成功！"})) << Join(log);
    EXPECT_EQ(WaitForStarts(1, 20s), 1);
}
