// Time stamps in "update_temp.ini": writing one, and the expiry rule.
#include "app/TFMain.h"

#include "engine/Settings.h"
#include "platform/DateTime.h"
#include "platform/IniFile.h"

void TFMain::WriteTimeStamp(const std::string& Key) {
    platform::IniFile ini(AppDir + "update_temp.ini");
    ini.WriteString("TimeInf", Key, platform::DateTimeToStr(platform::Now()));
}

bool TFMain::IsStampExpired(const std::string& Stamp) {
    platform::TDateTime when = 0;
    // A stamp that does not parse counts as expired, so a damaged one cannot hold back a
    // self-update.
    if (!platform::TryStrToDateTime(Stamp, when)) return true;
    // At 360 minutes the stamp still holds; at 361 it has expired.
    return platform::MinutesBetween(when, platform::Now()) > 360;
}

void TFMain::NoteFailedSelfUpdate() {
    WriteSelfFailed(true);
    // With the turn cleared, RunCheck offers the other files before the updater retries, unless
    // only own entries are listed.
    WriteRestHadTurn(false);
    WriteTimeStamp("Self");
}
