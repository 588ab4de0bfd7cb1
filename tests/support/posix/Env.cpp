/*
 * Sets one environment variable, replacing its old value; null removes it.
 */
#include "tests/support/Env.h"

#include <cstdlib>

namespace testsupport {

void SetEnv(const char* name, const char* value) {
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

} // namespace testsupport
