#pragma once
// How this platform's HTTP client writes a request target that holds bytes outside ASCII: Linux sends
// the address's bytes as they are; the Windows client percent-encodes them (the server decodes both
// to the same path).
#include <string>

namespace testsupport {

std::string OnTheWire(const std::string& target);

} // namespace testsupport
