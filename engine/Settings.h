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

// The outcome of the updater's tries to replace itself, kept in update_temp.ini beside the stamps, in a
// section that an updater which does not know it reads past:
// - failed: a try failed and the updater has not been seen in step with the server since, so the other
//   files of a release go before its own entry;
// - handed over: a script was given the new updater to put in place; the next start tells from what it
//   finds whether it did;
// - rest had its turn: since the updater's last failed try, a check has offered the other files of the
//   release, so the updater's own entry goes next. A key of its own: "failed" alone, written only when
//   it changes, cannot tell whose turn it is.
// A value is written only when it changes; a write the system refuses throws the INI file's error.
bool ReadSelfFailed();
void WriteSelfFailed(bool failed);
bool ReadRestHadTurn();
void WriteRestHadTurn(bool had);
bool ReadSelfHandedOver();
void WriteSelfHandedOver(bool handedOver);

// Paths of the two files in AppDir.
std::string SystemIniPath();
std::string UpdateTempIniPath();
