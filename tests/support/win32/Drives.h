#pragma once
// Two drive letters for one folder, as a substituted or mapped drive gives them. Texts are UTF-8.
#include <string>

namespace testsupport {

// Under Wine: the same path through the drive that shows the host's root (Z:), for a path on the
// prefix's own drive C:, which is a folder of the host's too. Empty where there is no such spelling
// (not under Wine, or the path is not on C:).
std::string ThroughHostRoot(const std::string& native);

} // namespace testsupport
