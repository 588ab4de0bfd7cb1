#include "tests/support/OddNames.h"

namespace testsupport {

// A Windows file system drops a trailing "." or blank, opens a device for "con.txt", an alternate
// stream for "a:b" and refuses control characters: none of those names can be made here.
std::vector<OddName> PlatformOnlyUnkeyableNames() { return {}; }

// Names that differ in case alone name one file here.
std::vector<NamePair> PlatformOnlyNamesDifferingInCase() { return {}; }

bool BackslashCanBeInAName() { return false; }

} // namespace testsupport
