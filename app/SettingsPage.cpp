// Settings page and connection test: opening, proxy fields, digit filter, save, close, test.
#include "app/TFMain.h"

#include "app/Texts.h"
#include "engine/Settings.h"
#include "platform/Http.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

using namespace platform;

namespace {

constexpr unsigned ConnectTimeoutMs = 5000;

bool TrimmedEmpty(const Edit& e) {
    return Trim(e.Text()).empty();
}

void TestBox(const std::string& text) {
    ShowMessageBox(nullptr, text, Txt().TestCaption, MB_TOPMOST_FLAG);
}

} // namespace

void TFMain::LabelSetClick(Object* /*Sender*/) {
    FillSettingsPage();
    // The box may already have had the loaded state, and then no click made the edits follow it.
    UpdateProxyFields();
    RzPageControl1.SetActivePage(&RzTab_Set);
    RzPageControl2.SetActivePage(&TabSheet5);
}

void FillSettingsPage() {
    if (!FMain) return;
    TFMain& f = *FMain;
    f.EdtIP.SetText(ServerIp);
    f.EdtPort.SetText(ServerPort);
    f.EdtPath.SetText(ServerPath);
    f.RB_QuiteUpdate.SetChecked(QuiteUpdate);
    f.RB_Proxy.SetChecked(UseProxy); // a change runs RB_ProxyClick here
    f.Edt_ProxyIP.SetText(ProxyIP);
    f.Edt_ProxyPort.SetText(ProxyPort);
    f.Edt_ProxyUser.SetText(ProxyUser);
    f.Edt_ProxyPWD.SetText(ProxyPwd);
}

void UpdateProxyFields() {
    if (!FMain) return;
    TFMain& f = *FMain;
    const bool on = f.RB_Proxy.Checked();
    for (Edit* e : {&f.Edt_ProxyIP, &f.Edt_ProxyPort, &f.Edt_ProxyUser, &f.Edt_ProxyPWD}) {
        e->SetEnabled(on);
        e->SetColor(on ? clWhite : clBtnFace);
    }
}

void TFMain::RB_ProxyClick(Object* /*Sender*/) {
    UpdateProxyFields();
}

void TFMain::EdtPortKeyPress(Object* /*Sender*/, char& Key) {
    if (Key == 8 || (Key >= '0' && Key <= '9')) return;
    Key = 0;
}

void TFMain::Btn_SaveClick(Object* /*Sender*/) {
    const AppTexts& t = Txt();
    if (FDownIndex > 0) {
        MessageDlg(t.SaveDuringDownload, MsgDlgType::Error, DialogButtons::OK);
        return;
    }
    if (RB_Proxy.Checked() && (TrimmedEmpty(Edt_ProxyIP) || TrimmedEmpty(Edt_ProxyPort))) {
        MessageDlg(t.ProxyEmpty, MsgDlgType::Error, DialogButtons::OK);
        return;
    }
    if (TrimmedEmpty(EdtIP) || TrimmedEmpty(EdtPort) || TrimmedEmpty(EdtPath)) {
        MessageDlg(t.ServerEmpty, MsgDlgType::Error, DialogButtons::OK);
        return;
    }
    // A stored password longer than a read gives would come back cut and be sent cut.
    const std::string storedPwd = ProtectProxyPwd(Trim(Edt_ProxyPWD.Text()));
    if (storedPwd.size() > IniMaxValueBytes) {
        MessageDlg(t.ProxyPwdTooLong, MsgDlgType::Error, DialogButtons::OK);
        return;
    }
    // A failed write raises "Unable to write to ..." and ends the save there; the layer shows it.
    IniFile ini(SystemIniPath());
    ini.WriteString("SetInfo", "ServerIp", Trim(EdtIP.Text()));
    ini.WriteString("SetInfo", "ServerPort", Trim(EdtPort.Text()));
    ini.WriteString("SetInfo", "ServerPath", Trim(EdtPath.Text()));
    ini.WriteBool("SetInfo", "QuiteUpdate", RB_QuiteUpdate.Checked());
    ini.WriteBool("Proxy", "UseProxy", RB_Proxy.Checked());
    ini.WriteString("Proxy", "ProxyIP", Trim(Edt_ProxyIP.Text()));
    ini.WriteString("Proxy", "ProxyPort", Trim(Edt_ProxyPort.Text()));
    ini.WriteString("Proxy", "ProxyUser", Trim(Edt_ProxyUser.Text()));
    ini.WriteString("Proxy", "ProxyPwd", storedPwd);
    LoadSettings(true);
    RzPageControl1.SetActivePage(&RzTab_Update);
    Repaint();
}

void TFMain::RzBmpButton2Click(Object* /*Sender*/) {
    RzPageControl1.SetActivePage(&RzTab_Update);
}

void TFMain::Label1Click(Object* /*Sender*/) {
    const AppTexts& t = Txt();
    // The edits are read as they stand: a blank after the digits is no whole number.
    int32_t port = 0;
    if (RB_Proxy.Checked()) {
        // The proxy values would only be handed to the client; its connect goes straight to the
        // server. Still, a proxy port that is no number ends the test before any attempt.
        int32_t proxyPort = 0;
        if (!TryStrToInt(Edt_ProxyPort.Text(), proxyPort)) {
            TestBox(t.TestFailed);
            return;
        }
    }
    if (!TryStrToInt(EdtPort.Text(), port)) {
        TestBox(t.TestFailed);
        return;
    }
    std::unique_ptr<TcpConnection> connection;
    try {
        connection = std::make_unique<TcpConnection>(EdtIP.Text(), port, ConnectTimeoutMs);
    } catch (const std::exception&) {
        TestBox(t.TestFailed);
        return;
    }
    // The connection stands until the box is closed; no request goes out.
    TestBox(connection->Connected() ? t.TestOk : t.TestNotConnected);
}
