#pragma once
// The fixture of the runs of the Windows QZ_Update.exe under Wine: a prepared folder, a loopback server
// and a display of the test's own (see E2eSupport.h), with what every such run asks of them.
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/IniFile.h"
#include "tests/e2e/E2eSupport.h"
#include "tests/support/HttpTestServer.h"

namespace e2e {

// Places of the other controls in the main window and the popup.
constexpr At kSettingsClose{350 + 4, 11 + 4};
constexpr At kPopupClose{203 + 5, 8 + 4};

const char kMainCaption[] = "Tavlo发票开票升级系统";
const char kConfirmCaption[] = "下载完成";

class WindowsRunE2E : public UpdaterE2E {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(UpdaterE2E::SetUp());
        fs::create_directories(site.path() + "/" + serverPath);
        server = std::make_unique<testsupport::HttpTestServer>(site.path());
        ASSERT_NO_FATAL_FAILURE(MakeRecordingProgram());
    }

    // Files on the server under their UTF-8 names; the manifest lists their keys in cp936, as the
    // publishing side on Windows writes them.
    void PublishGbk(const std::vector<std::pair<std::string, std::string>>& files) {
        std::string manifest = "[UpdateDec]\r\nFileVer=" + releaseVersion + "\r\n[FileMD5Value]\r\n";
        for (const auto& [key, body] : files) {
            std::string rel = key;
            for (char& c : rel)
                if (c == '\\') c = '/';
            site.write(serverPath + "/" + rel, body);
            manifest += Gbk(key) + "=" + Md5Of(site.file(serverPath + "/" + rel)) + "\r\n";
        }
        site.write(serverPath + "/SerValueMD5.ini", manifest);
    }

    void Settings(bool quiet, bool manual) {
        WriteSettings(server->port(), std::string("QuiteUpdate=") + (quiet ? "1" : "0") + "\r\nExeFileName=zv.exe\r\n",
                      std::string("[SetInfo]\r\nIsSelfOpen=") + (manual ? "0" : "1") + "\r\n");
    }

    std::string Steady(const char* caption, std::chrono::milliseconds limit = 60s) {
        return screen->WaitForSteadyWindow([&] { return screen->WindowNamed(caption); }, limit);
    }

    std::string MainWindow() {
        Geometry last;
        const std::string id = screen->WaitForSteadyWindow(
            [&] { return screen->WindowNamed(kMainCaption); }, 60s,
            [](const Geometry& g) { return g.w == 374 && g.h == 274; }, &last);
        EXPECT_FALSE(id.empty()) << "no main window; last seen " << last.w << "x" << last.h << "\n"
                                 << Join(LogMessages());
        return id;
    }

    void Shot(const std::string& name, const std::vector<std::string>& ids) {
        // The runs under a Chinese system keep their photographs beside the Western ones.
        const char* locale = std::getenv("QZ_WINE_LOCALE");
        const std::string system = locale && *locale ? std::string(locale).substr(0, 5) + "_" : "";
        // The 32-bit program's beside the 64-bit one's.
        const std::string file = screen->Shot(std::string(Win32Run() ? "windows32_" : "windows_") + system + name, ids);
        EXPECT_TRUE(fs::exists(file) && fs::file_size(file) > 1000) << file;
    }

    std::string Ini(const std::string& file, const std::string& section, const std::string& key) {
        return platform::IniFile(app.file(file)).ReadString(section, key, "");
    }

    // The managed program, running as a user left it: a copy of zv.exe that waits.
    std::unique_ptr<Child> RunManagedProgram() {
        auto child = std::make_unique<Child>(
            std::vector<std::string>{WineRun(), WinePrefix(), app.file("zv.exe"), "sleep", "600000"}, env);
        EXPECT_FALSE(child->Wait(3s).has_value()) << "the managed program did not keep running";
        return child;
    }
};

} // namespace e2e
