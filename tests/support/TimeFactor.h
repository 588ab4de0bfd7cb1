#pragma once
// The tests' time limits, stretched where every program runs slower than the limits were made for: the
// 32-bit Windows program runs emulated (scripts/win32-run sets QZ_TIME_FACTOR for it).
#include <chrono>

namespace testsupport {

// QZ_TIME_FACTOR, a whole number from 1 on; 1 when unset or not a number.
int TimeFactor();

// A limit of the tests times the factor.
std::chrono::milliseconds Scaled(std::chrono::milliseconds limit);

} // namespace testsupport
