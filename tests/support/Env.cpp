/*
 * Changes an environment variable for one scope, then restores its earlier value, copied
 * beforehand, or its absence.
 */
#include "tests/support/Env.h"

#include <cstdlib>

namespace testsupport {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, old_ ? old_->c_str() : nullptr); }

} // namespace testsupport
