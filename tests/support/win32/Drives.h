#pragma once
// Two drive letters for one folder, as a substituted or mapped drive gives them. Texts are UTF-8.
#include <string>

namespace testsupport {

// Under Wine: the same path through the drive that shows the host's root (Z:), for a path on the
// prefix's own drive C:, which is a folder of the host's too. Empty where there is no such spelling
// (not under Wine, or the path is not on C:).
std::string ThroughHostRoot(const std::string& native);

// Under Wine: a folder of the test's own reached through a network path, "\\localhost\<share>\", which
// the prefix maps to a folder of its own (its dosdevices\unc); removed with the object. Empty paths
// where there is none (not under Wine).
class NetworkFolder {
  public:
    NetworkFolder();
    ~NetworkFolder();
    NetworkFolder(const NetworkFolder&) = delete;
    NetworkFolder& operator=(const NetworkFolder&) = delete;
    // "\\localhost\<share>\", UTF-8.
    const std::string& unc() const { return unc_; }
    // The same folder through the drive that shows the host's root, with a trailing backslash.
    const std::string& local() const { return local_; }

  private:
    std::string unc_, local_;
};

} // namespace testsupport
