/*
 * Reads the tests' time stretch from the environment; only whole numbers from 2 to 100 stretch, so
 * "3x" or "500" gives 1.
 */
#include "tests/support/TimeFactor.h"

#include <cstdlib>

namespace testsupport {

int TimeFactor() {
    const char* text = std::getenv("QZ_TIME_FACTOR");
    if (!text || !*text) return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n > 1 && n <= 100 ? static_cast<int>(n) : 1;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds limit) { return limit * TimeFactor(); }

} // namespace testsupport
