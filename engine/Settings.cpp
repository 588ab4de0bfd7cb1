/*
 * Loads the two INI files of AppDir into globals, writes the first-run defaults, and keeps the
 * small flags that outlive the process in update_temp.ini. AppDir must be set before any call
 * here, because both paths are built from it at each use. CreateDefaultSettings has to come before
 * LoadSettings for its values to count: it writes port 8080, while a load that finds no port takes
 * 80. The flag functions open the file anew for each access and hold nothing between calls.
 */
#include "engine/Settings.h"

#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Protect.h"
#include "platform/Text.h"

std::string ServerIp;
std::string ServerPort;
std::string ServerPath;
bool QuiteUpdate = false;
std::string ExeFileName;
bool UseProxy = false;
std::string ProxyIP;
std::string ProxyPort;
std::string ProxyUser;
std::string ProxyPwd;
bool IsSelfOpen = true;
std::string SelfStamp;
std::string ClientStamp;
std::string BaseUrl;

namespace {

// An empty address, port or path leaves BaseUrl empty. Otherwise ServerPath itself is rewritten
// too: "\a\b\" becomes "/a/b/", then "a/b", and the URL ends in "/a/b/".
void BuildBaseUrl() {
    if (ServerIp.empty() || ServerPort.empty() || ServerPath.empty()) {
        BaseUrl.clear();
        return;
    }
    ServerPath = BackslashesToSlashes(ServerPath);
    // At most one character goes from each end, and only when the trimmed path starts or ends in "/".
    std::string trimmed = platform::Trim(ServerPath);
    if (!trimmed.empty() && trimmed.front() == '/') ServerPath.erase(0, 1);
    trimmed = platform::Trim(ServerPath);
    if (!trimmed.empty() && trimmed.back() == '/') ServerPath.pop_back();
    BaseUrl = "http://" + ServerIp + ":" + ServerPort + "/" + ServerPath + "/";
}

} // namespace

std::string SystemIniPath() { return AppDir + "system.ini"; }
std::string UpdateTempIniPath() { return AppDir + "update_temp.ini"; }

void CreateDefaultSettings() {
    if (platform::FileExists(SystemIniPath())) return;
    platform::IniFile ini(SystemIniPath());
    ini.WriteString("SetInfo", "ServerIp", "127.0.0.1");
    ini.WriteString("SetInfo", "ServerPort", "8080");
    ini.WriteString("SetInfo", "ServerPath", "");
    ini.WriteBool("SetInfo", "QuiteUpdate", false);
    // This flag lands in update_temp.ini, not in the file that the lines around it write.
    WriteIsSelfOpen(true);
    ini.WriteBool("Proxy", "UseProxy", false);
    ini.WriteString("Proxy", "ProxyIP", "");
    ini.WriteString("Proxy", "ProxyPort", "");
    ini.WriteString("Proxy", "ProxyUser", "");
    ini.WriteString("Proxy", "ProxyPwd", "");
}

void LoadSettings(bool reload) {
    platform::IniFile ini(SystemIniPath());
    ServerIp = ini.ReadString("SetInfo", "ServerIp", "127.0.0.1");
    ServerPort = ini.ReadString("SetInfo", "ServerPort", "80");
    ServerPath = ini.ReadString("SetInfo", "ServerPath", "");
    QuiteUpdate = ini.ReadBool("SetInfo", "QuiteUpdate", false);
    ExeFileName = ini.ReadString("SetInfo", "ExeFileName", "zv.exe");
    // The stored mode counts for one start: it is read first and then set back to true, so a
    // stored false is used once. A reload leaves both the global and the stored flag alone.
    if (!reload) {
        IsSelfOpen = ReadIsSelfOpen();
        WriteIsSelfOpen(true);
    }
    UseProxy = ini.ReadBool("Proxy", "UseProxy", false);
    ProxyIP = ini.ReadString("Proxy", "ProxyIP", "");
    ProxyPort = ini.ReadString("Proxy", "ProxyPort", "");
    ProxyUser = ini.ReadString("Proxy", "ProxyUser", "");
    ProxyPwd = UnprotectProxyPwd(ini.ReadString("Proxy", "ProxyPwd", ""));
    platform::IniFile temp(UpdateTempIniPath());
    SelfStamp = temp.ReadString("TimeInf", "Self", "0");
    ClientStamp = temp.ReadString("TimeInf", "Client", "0");
    // Needs the three server fields of this load, so it comes after them.
    BuildBaseUrl();
}

bool ReadIsSelfOpen() { return platform::IniFile(UpdateTempIniPath()).ReadBool("SetInfo", "IsSelfOpen", true); }

void WriteIsSelfOpen(bool value) { platform::IniFile(UpdateTempIniPath()).WriteBool("SetInfo", "IsSelfOpen", value); }

namespace {

const char kSelfSection[] = "SelfUpdate";

bool ReadSelfFlag(const char* key) { return platform::IniFile(UpdateTempIniPath()).ReadBool(kSelfSection, key, false); }

void WriteSelfFlag(const char* key, bool value) {
    // A missing key reads as false, so writing false into a fresh file changes nothing.
    if (ReadSelfFlag(key) != value) platform::IniFile(UpdateTempIniPath()).WriteBool(kSelfSection, key, value);
}

} // namespace

bool ReadSelfFailed() { return ReadSelfFlag("Failed"); }
void WriteSelfFailed(bool failed) { WriteSelfFlag("Failed", failed); }
bool ReadRestHadTurn() { return ReadSelfFlag("RestHadTurn"); }
void WriteRestHadTurn(bool had) { WriteSelfFlag("RestHadTurn", had); }
bool ReadSelfHandedOver() { return ReadSelfFlag("HandedOver"); }
void WriteSelfHandedOver(bool handedOver) { WriteSelfFlag("HandedOver", handedOver); }

std::string ProtectProxyPwd(const std::string& password) {
    if (password.empty()) return {};
    return platform::ProtectData(password);
}

std::string UnprotectProxyPwd(const std::string& stored) {
    // A value that UnprotectData refuses is returned as it stands, so a password entered in the
    // INI file as plain text still works.
    if (stored.empty()) return {};
    std::string plain;
    return platform::UnprotectData(stored, plain) ? plain : stored;
}
