#pragma once
// Names that one platform's file system can hold and another's cannot, for the tests of names that
// cannot be manifest keys: every platform tests the names it can make.
#include <string>
#include <vector>

namespace testsupport {

struct OddName {
    std::string file;   // native, "/" separators
    std::string reason; // a part of what the manifest tool says of it
};
// Names that cannot be keys and that only this platform's file system holds (on Linux, names that a
// Windows system would read as another name or as a device).
std::vector<OddName> PlatformOnlyUnkeyableNames();

struct NamePair {
    std::string one, other, reason;
};
// Two names that differ in the case of their letters alone: two files (or a file and a folder) on a file
// system that keeps them apart, one on a file system that does not (there the list is empty).
std::vector<NamePair> PlatformOnlyNamesDifferingInCase();

// Whether a backslash may stand inside a name (never on Windows, where it separates).
bool BackslashCanBeInAName();

} // namespace testsupport
