/*
 * Lists names that Linux stores as ordinary ones, each with the message part expected for it.
 */
#include "tests/support/OddNames.h"

namespace testsupport {

std::vector<OddName> PlatformOnlyUnkeyableNames() {
    return {
        {"trail.txt ", "ends in \".\" or a blank"}, {"sub/dot.", "ends in \".\" or a blank"},
        {"con.txt", "device"},                      {"sub/NUL", "device"},
        {"co:lon.txt", "\":\""},                    {"tab\there.txt", "control character"},
    };
}

std::vector<NamePair> PlatformOnlyNamesDifferingInCase() {
    // The second pair sets a file "lib" against a folder "LIB".
    return {{"d.txt", "D.TXT", "the same file"}, {"lib", "LIB/a.dll", "would take the other's name"}};
}

bool BackslashCanBeInAName() { return true; }

} // namespace testsupport
