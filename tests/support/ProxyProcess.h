#pragma once
// How the proxy runner starts and ends tinyproxy, a Linux program, from a test program of either
// platform (on Windows, one running under Wine).
#include <string>

namespace testsupport::proxyprocess {

// A private folder for one proxy's files, as this program names it and as tinyproxy names it.
struct Folder {
    std::string here;
    std::string unix;
};
bool MakeFolder(Folder& folder);
// The loopback address the proxy listens on.
std::string ListenAddress();
bool Installed();
// Starts tinyproxy in the foreground on the configuration, its output into `logUnix`; false when it
// cannot be started.
bool Start(const std::string& confUnix, const std::string& logUnix, const Folder& folder, long& pid);
// Whether it still runs.
bool Alive(long pid);
// Asks it to end, forces it after a few seconds, and waits for it.
void Stop(long pid);

} // namespace testsupport::proxyprocess
