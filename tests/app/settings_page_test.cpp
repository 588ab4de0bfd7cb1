// The settings page: opening, the proxy edits, the digit filter, validation and save, with the real
// widgets (offscreen) over a temporary application folder.

#include <filesystem>
#include <string>
#include <vector>
#include "tests/app/page_fixture.h"
#include "platform/IniFile.h"

using namespace platform;
using pagetest::PageWindowTest;

namespace {

const char* const kLoadedIni =
    "; kept as it is\r\n"
    "[SetInfo]\r\nServerIp=10.1.2.3\r\nServerPort=8080\r\nServerPath=\\pub\\rel\\\r\nQuiteUpdate=1\r\n"
    "ExeFileName=inv.exe\r\n"
    "[Proxy]\r\nUseProxy=0\r\nProxyIP=proxy.lan\r\nProxyPort=3128\r\nProxyUser=bob\r\nProxyPwd=secret\r\n"
    "[Other]\r\nKey=Value\r\n";

class SettingsPageTest : public PageWindowTest {
  protected:
    std::string Ini(const std::string& section, const std::string& key) {
        return IniFile(dir.file("system.ini")).ReadString(section, key, "<absent>");
    }
    void ExpectEditsFollow(TFMain& f, bool on) {
        for (Edit* e : {&f.Edt_ProxyIP, &f.Edt_ProxyPort, &f.Edt_ProxyUser, &f.Edt_ProxyPWD}) {
            SCOPED_TRACE(e->Name());
            EXPECT_EQ(e->Enabled(), on);
            EXPECT_EQ(e->Color(), on ? clWhite : clBtnFace);
        }
    }
};

} // namespace

TEST_F(SettingsPageTest, OpeningFillsTheLoadedSettingsOnTheBasicTab) {
    TFMain& f = Open(kLoadedIni);
    f.RzPageControl2.SetActivePage(&f.TabSheet6);
    f.EdtIP.SetText("typed and not saved");
    f.LabelSet.Click();
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
    EXPECT_EQ(f.RzPageControl2.ActivePage(), &f.TabSheet5);
    EXPECT_EQ(f.EdtIP.Text(), "10.1.2.3");
    EXPECT_EQ(f.EdtPort.Text(), "8080");
    EXPECT_EQ(f.EdtPath.Text(), "pub/rel") << "as the settings hold it";
    EXPECT_TRUE(f.RB_QuiteUpdate.Checked());
    EXPECT_FALSE(f.RB_Proxy.Checked());
    EXPECT_EQ(f.Edt_ProxyIP.Text(), "proxy.lan");
    EXPECT_EQ(f.Edt_ProxyPort.Text(), "3128");
    EXPECT_EQ(f.Edt_ProxyUser.Text(), "bob");
    EXPECT_EQ(f.Edt_ProxyPWD.Text(), "secret");
    EXPECT_NE(f.Edt_ProxyPWD.PasswordChar(), 0);
    ExpectEditsFollow(f, false);

    f.RzBmpButton2.Click(); // back without saving; nothing written or reset
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Update);
    EXPECT_EQ(dir.read("system.ini"), kLoadedIni);
    EXPECT_TRUE(dialogs.empty());
}

// The edits follow the box whether or not the opening changed its state (and so fired its click).
TEST_F(SettingsPageTest, ProxyEditsFollowTheBoxAlsoWithoutAClick) {
    struct Case {
        bool boxBefore;
        bool useProxy;
    };
    for (const Case c : {Case{false, false}, Case{true, true}, Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(testing::Message() << "box " << c.boxBefore << ", UseProxy " << c.useProxy);
        std::string ini = kLoadedIni;
        ini.replace(ini.find("UseProxy=0"), 10, c.useProxy ? "UseProxy=1" : "UseProxy=0");
        TFMain& f = Open(ini);
        f.RB_Proxy.SetChecked(c.boxBefore);
        // Edits left in the opposite state, as no handler would leave them.
        for (Edit* e : {&f.Edt_ProxyIP, &f.Edt_ProxyPort, &f.Edt_ProxyUser, &f.Edt_ProxyPWD}) {
            e->SetEnabled(!c.useProxy);
            e->SetColor(c.useProxy ? clBtnFace : clWhite);
        }
        int clicks = 0;
        const NotifyEvent bound = f.RB_Proxy.OnClick;
        f.RB_Proxy.OnClick = [&](Object* s) {
            ++clicks;
            bound(s);
        };
        f.LabelSet.Click();
        EXPECT_EQ(f.RB_Proxy.Checked(), c.useProxy);
        EXPECT_EQ(clicks, c.boxBefore == c.useProxy ? 0 : 1);
        ExpectEditsFollow(f, c.useProxy);
        // And a click by the user on the box.
        f.RB_Proxy.SetChecked(!c.useProxy);
        ExpectEditsFollow(f, !c.useProxy);
        f.Close();
        form.reset();
    }
}

TEST_F(SettingsPageTest, PortFilterLetsDigitsAndBackspaceThrough) {
    TFMain& f = Open(kLoadedIni);
    struct Case {
        char key;
        bool passes;
    };
    std::vector<Case> cases = {{8, true},    {' ', false}, {'-', false},  {'+', false},    {'a', false},
                               {'Z', false}, {'.', false}, {13, false},   {27, false},     {3, false},
                               {22, false},  {24, false},  {0x7f, false}, {'\xB7', false}, {'\xFE', false}};
    for (char d = '0'; d <= '9'; ++d)
        cases.push_back({d, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int(static_cast<unsigned char>(c.key)));
        char k = c.key;
        f.EdtPortKeyPress(&f.EdtPort, k);
        EXPECT_EQ(k, c.passes ? c.key : '\0');
    }
    // Through the edits' own key events: both port edits filter, the others don't.
    f.LabelSet.Click();
    f.RB_Proxy.SetChecked(true);
    for (Edit* e : {&f.EdtPort, &f.Edt_ProxyPort}) {
        SCOPED_TRACE(e->Name());
        e->SetText("");
        for (char k : std::string("1a 2-3") + char(3) + char(22) + char(24) + "45678901234")
            SimulateKeyPress(*e, k);
        EXPECT_EQ(e->Text(), "12345678901234") << "any number of digits";
        SimulateKeyPress(*e, 8);
        EXPECT_EQ(e->Text(), "1234567890123");
        e->SetText("x 1"); // text set otherwise is not filtered
        EXPECT_EQ(e->Text(), "x 1");
    }
    f.EdtIP.SetText("");
    SimulateTypeText(f.EdtIP, "a-1 b");
    EXPECT_EQ(f.EdtIP.Text(), "a-1 b");
}

// Delete and the cursor keys type no character: the digit filter lets them work as usual in both port
// edits, and what they leave is saved.
TEST_F(SettingsPageTest, DeleteAndCursorKeysWorkInThePortEdits) {
    TFMain& f = Open(kLoadedIni);
    f.SetVisible(true);
    SimulateClick(f.LabelSet);
    ASSERT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
    SimulateClick(f.RB_Proxy);
    ASSERT_TRUE(f.Edt_ProxyPort.Enabled());
    struct Case {
        Edit* edit;
        const char* key;
    };
    for (const Case& c : {Case{&f.EdtPort, "ServerPort"}, Case{&f.Edt_ProxyPort, "ProxyPort"}}) {
        SCOPED_TRACE(c.edit->Name());
        c.edit->SetText("80880");
        SimulateKey(*c.edit, EditKey::Home);
        SimulateKey(*c.edit, EditKey::Delete);
        EXPECT_EQ(c.edit->Text(), "0880");
        SimulateKey(*c.edit, EditKey::Right);
        SimulateKey(*c.edit, EditKey::Delete);
        SimulateKey(*c.edit, EditKey::Delete);
        EXPECT_EQ(c.edit->Text(), "00");
        SimulateKey(*c.edit, EditKey::End);
        SimulateKey(*c.edit, EditKey::Left);
        for (char k : std::string("x9 1"))
            SimulateKeyPress(*c.edit, k);
        EXPECT_EQ(c.edit->Text(), "0910");
        SimulateKey(*c.edit, EditKey::Home);
        SimulateKey(*c.edit, EditKey::Delete);
        EXPECT_EQ(c.edit->Text(), "910");
    }
    SimulateClick(f.Btn_Save);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(Ini("SetInfo", "ServerPort"), "910");
    EXPECT_EQ(Ini("Proxy", "ProxyPort"), "910");
}

// Each refusal shows its one error box and writes nothing; the page stays with what was typed.
TEST_F(SettingsPageTest, SaveValidationOrderAndBlanks) {
    struct Case {
        const char* name;
        bool proxy;
        const char* proxyIp;
        const char* proxyPort;
        const char* ip;
        const char* port;
        const char* path;
        const char* message; // UTF-8; nullptr: saved
    };
    const char* const proxyMsg = "代理服务器“地址”和“端口”不能为空！";
    const char* const serverMsg = "“服务器地址”，“服务器端口”和“服务器目录”不能为空！";
    const Case cases[] = {
        {"all filled", true, "p", "1", "h", "2", "d", nullptr},
        {"proxy address empty", true, "", "1", "h", "2", "d", proxyMsg},
        {"proxy address blanks", true, " \t ", "1", "h", "2", "d", proxyMsg},
        {"proxy port empty", true, "p", "", "h", "2", "d", proxyMsg},
        {"proxy port blanks", true, "p", "  ", "h", "2", "d", proxyMsg},
        {"proxy before server fields", true, "p", "", "", "2", "d", proxyMsg},
        {"proxy filled, path empty", true, "p", "1", "h", "2", "", serverMsg},
        {"server address blanks", false, "", "", "  ", "2", "d", serverMsg},
        {"server port empty", false, "", "", "h", "", "d", serverMsg},
        {"server path blanks", false, "", "", "h", "2", " ", serverMsg},
        {"proxy off, proxy fields empty", false, "", "", "h", "2", "d", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        TFMain& f = Open(kLoadedIni);
        f.LabelSet.Click();
        f.RB_Proxy.SetChecked(c.proxy);
        f.Edt_ProxyIP.SetText(c.proxyIp);
        f.Edt_ProxyPort.SetText(c.proxyPort);
        f.EdtIP.SetText(c.ip);
        f.EdtPort.SetText(c.port);
        f.EdtPath.SetText(c.path);
        f.Btn_Save.Click();
        if (c.message) {
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0].Text, C(c.message));
            EXPECT_EQ(dialogs[0].Caption, "Error");
            EXPECT_EQ(dialogs[0].Icon, DialogIcon::Error);
            EXPECT_EQ(dialogs[0].Buttons, DialogButtons::OK);
            EXPECT_EQ(dir.read("system.ini"), kLoadedIni);
            EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
            EXPECT_EQ(f.EdtIP.Text(), c.ip);
            EXPECT_EQ(f.Edt_ProxyPort.Text(), c.proxyPort);
        } else {
            EXPECT_TRUE(dialogs.empty());
            EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Update);
            EXPECT_EQ(Ini("Proxy", "UseProxy"), c.proxy ? "1" : "0");
            EXPECT_EQ(Ini("Proxy", "ProxyIP"), c.proxyIp);
            EXPECT_EQ(Ini("SetInfo", "ServerPath"), c.path);
        }
        f.Close();
        form.reset();
    }
}

TEST_F(SettingsPageTest, SaveIsRefusedOnceADownloadStarted) {
    TFMain& f = Open(kLoadedIni);
    f.LabelSet.Click();
    f.EdtIP.SetText(""); // would fail validation too: the guard comes first
    f.FDownIndex = 1;
    f.Btn_Save.Click();
    EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("升级过程中，不能进行系统设置！")});
    EXPECT_EQ(dialogs.at(0).Caption, "Error");
    EXPECT_EQ(dir.read("system.ini"), kLoadedIni);
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
}

// Opening and saving without a change writes the path in the form the settings hold it, keeps every
// other line, protects the password and reloads what the next check uses.
TEST_F(SettingsPageTest, SaveWithoutChangesWritesTheNormalisedPathAndReloads) {
    TFMain& f = Open(kLoadedIni);
    f.LabelSet.Click();
    f.Btn_Save.Click();
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Update);
    const std::string stored = Ini("Proxy", "ProxyPwd");
    // Every key replaced where it stands; only the path and the password change.
    std::string expected = kLoadedIni;
    expected.replace(expected.find("ServerPath=\\pub\\rel\\"), 20, "ServerPath=pub/rel");
    expected.replace(expected.find("ProxyPwd=secret"), 15, "ProxyPwd=" + stored);
    EXPECT_EQ(dir.read("system.ini"), expected);
    EXPECT_NE(stored, "secret");
    EXPECT_EQ(stored.find("secret"), std::string::npos) << "not in the clear";
    EXPECT_EQ(UnprotectProxyPwd(stored), "secret");
    EXPECT_EQ(ProxyPwd, "secret");
    EXPECT_EQ(BaseUrl, "http://10.1.2.3:8080/pub/rel/");
}

// Trimmed values, the nine keys in their order (appended to a file that holds none of them), the
// reload of everything but the mode, and the base URL built anew.
TEST_F(SettingsPageTest, SaveWritesNineTrimmedKeysInOrderAndReloads) {
    const std::string ini = "[SetInfo]\r\nExeFileName=inv.exe\r\n";
    TFMain& f = Open(ini);
    ASSERT_FALSE(IsSelfOpen);
    // Written by the window's set-up; start from a file with none of the nine keys.
    dir.write("system.ini", ini);
    f.LabelSet.Click();
    f.EdtIP.SetText("  127.0.0.1 ");
    f.EdtPort.SetText(" 8081\t");
    f.EdtPath.SetText(" new\\dir ");
    f.RB_QuiteUpdate.SetChecked(false);
    f.RB_Proxy.SetChecked(true);
    f.Edt_ProxyIP.SetText(" 127.0.0.2 ");
    f.Edt_ProxyPort.SetText("3128 ");
    f.Edt_ProxyUser.SetText("   ");
    f.Edt_ProxyPWD.SetText("  pa ss  ");
    f.Btn_Save.Click();
    ASSERT_TRUE(dialogs.empty());
    const std::string text = dir.read("system.ini");
    const std::string pwd = Ini("Proxy", "ProxyPwd");
    const std::string expected =
        "[SetInfo]\r\nExeFileName=inv.exe\r\nServerIp=127.0.0.1\r\nServerPort=8081\r\n"
        "ServerPath=new\\dir\r\nQuiteUpdate=0\r\n[Proxy]\r\nUseProxy=1\r\n"
        "ProxyIP=127.0.0.2\r\nProxyPort=3128\r\nProxyUser=\r\nProxyPwd=" +
        pwd + "\r\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(UnprotectProxyPwd(pwd), "pa ss");
    EXPECT_EQ(ServerIp, "127.0.0.1");
    EXPECT_EQ(ServerPort, "8081");
    EXPECT_EQ(BaseUrl, "http://127.0.0.1:8081/new/dir/");
    EXPECT_TRUE(UseProxy);
    EXPECT_EQ(ProxyIP, "127.0.0.2");
    EXPECT_EQ(ProxyPwd, "pa ss");
    EXPECT_FALSE(QuiteUpdate);
    EXPECT_FALSE(IsSelfOpen) << "the mode is not read again";
    EXPECT_EQ(IniFile(dir.file("update_temp.ini")).ReadString("SetInfo", "IsSelfOpen", ""), "1");
}

// A write that fails ends the save with the general error box; the settings are not loaded again.
TEST_F(SettingsPageTest, FailedWriteIsReportedAndNothingReloads) {
    TFMain& f = Open(kLoadedIni);
    f.LabelSet.Click();
    f.EdtIP.SetText("10.9.9.9");
    // A folder in the file's place: no write can succeed, whoever runs the test.
    const std::filesystem::path ini = std::filesystem::u8path(dir.file("system.ini"));
    ASSERT_TRUE(std::filesystem::remove(ini));
    ASSERT_TRUE(std::filesystem::create_directory(ini));
    f.Btn_Save.Click();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].Caption, "Error");
    EXPECT_NE(dialogs[0].Text.find("Unable to write to"), std::string::npos) << dialogs[0].Text;
    EXPECT_EQ(ServerIp, "10.1.2.3");
    EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
    std::filesystem::remove(ini);
}

// A password whose protected form a read would cut is refused: it would come back cut and be sent cut.
// One that is saved reads back whole, as the next run loads it. Where the edge lies follows from the
// platform's protected form (about 1490 bytes with the Linux key file, less with the system's own on
// Windows), so it is found from that form.
TEST_F(SettingsPageTest, APasswordTooLongToReadBackIsRefused) {
    const auto fits = [](std::size_t n) {
        return ProtectProxyPwd(std::string(n, 'p')).size() <= IniMaxValueBytes;
    };
    std::size_t longest = 1, tooLong = IniMaxValueBytes; // fits(longest), !fits(tooLong)
    ASSERT_TRUE(fits(longest));
    ASSERT_FALSE(fits(tooLong));
    while (tooLong - longest > 1) {
        const std::size_t mid = longest + (tooLong - longest) / 2;
        (fits(mid) ? longest : tooLong) = mid;
    }
    EXPECT_GT(longest, 1000u) << "the protected form leaves a password too little room";
    const struct {
        std::size_t length;
        bool saved;
    } cases[] = {{1, true}, {longest, true}, {longest + 1, false}, {3000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        dialogs.clear();
        TFMain& f = Open(kLoadedIni);
        f.LabelSet.Click();
        const std::string password(c.length, 'p');
        f.Edt_ProxyPWD.SetText(" " + password + " ");
        f.Btn_Save.Click();
        if (c.saved) {
            EXPECT_TRUE(dialogs.empty());
            EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Update);
            EXPECT_EQ(ProxyPwd, password);
            LoadSettings(true);
            EXPECT_EQ(ProxyPwd, password) << "read back cut";
        } else {
            EXPECT_EQ(DialogTexts(), std::vector<std::string>{C("代理服务器“密码”过长，不能保存！")});
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0].Caption, "Error");
            EXPECT_EQ(dialogs[0].Icon, DialogIcon::Error);
            EXPECT_EQ(dir.read("system.ini"), kLoadedIni);
            EXPECT_EQ(f.RzPageControl1.ActivePage(), &f.RzTab_Set);
            EXPECT_EQ(ProxyPwd, "secret");
        }
        f.Close();
        form.reset();
    }
}
