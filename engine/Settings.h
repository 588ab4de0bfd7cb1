#pragma once
// Settings ("system.ini") and run state ("update_temp.ini"), held for the whole run.
#include <string>

extern std::string ServerIp;
extern std::string ServerPort;
extern std::string ServerPath;
extern bool QuiteUpdate;
extern std::string ExeFileName;
extern bool UseProxy;
extern std::string ProxyIP;
extern std::string ProxyPort;
extern std::string ProxyUser;
extern std::string ProxyPwd; // plain text for the run
extern bool IsSelfOpen;      // true: automatic mode
extern std::string SelfStamp;
extern std::string ClientStamp;
extern std::string BaseUrl;

void CreateDefaultSettings();
void LoadSettings(bool reload);
bool ReadIsSelfOpen();
void WriteIsSelfOpen(bool value);
std::string ProtectProxyPwd(const std::string& password);
std::string UnprotectProxyPwd(const std::string& stored);

// Paths of the two files in AppDir.
std::string SystemIniPath();
std::string UpdateTempIniPath();
