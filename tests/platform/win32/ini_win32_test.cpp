// INI writes against what Windows alone has: another program holding the file open without letting
// others write, delete or rename it.

#include <map>

#include "platform/IniFile.h"
#include "tests/platform/ini_fixture.h"
#include "tests/support/win32/Child.h"

using initest::IniObstacle;
using initest::Obstacle;

namespace {

using testsupport::Wide;

// The handles of the files that another opener holds, by name.
std::map<std::string, HANDLE>& Held() {
    static std::map<std::string, HANDLE> held;
    return held;
}


const Obstacle kWindowsObstacles[] = {
    // Opened by another program that lets others read it, nothing more.
    {"HeldAgainstWriting",
     [](const std::string& native) {
         const HANDLE h =
             ::CreateFileW(Wide(native).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
         if (h == INVALID_HANDLE_VALUE) return false;
         Held()[native] = h;
         return true;
     },
     [](const std::string& native) {
         auto it = Held().find(native);
         if (it == Held().end()) return;
         ::CloseHandle(it->second);
         Held().erase(it);
     },
     false},
};

INSTANTIATE_TEST_SUITE_P(WindowsObstacles, IniObstacle, ::testing::ValuesIn(kWindowsObstacles),
                         [](const ::testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.name); });

} // namespace
