#include "tests/support/Stamps.h"

#include "platform/DateTime.h"
#include "platform/IniFile.h"

namespace testsupport {

void AgeStamps(const std::string& iniPath, double hours) {
    platform::IniFile ini(iniPath);
    for (const char* key : {"Self", "Client"}) {
        platform::TDateTime when = 0;
        // "0", the absent stamp, reads as day zero and stays.
        if (platform::TryStrToDateTime(ini.ReadString("TimeInf", key, ""), when) && when > 1)
            ini.WriteString("TimeInf", key, platform::DateTimeToStr(when - hours / 24.0));
    }
}

} // namespace testsupport
