/*
 * Gives the POSIX answers: a target travels unchanged, byte for byte.
 */
#include "tests/support/WireForm.h"

namespace testsupport {

std::string OnTheWire(const std::string& target) { return target; }

bool FetchLeavesAPartFile() { return true; }

} // namespace testsupport
