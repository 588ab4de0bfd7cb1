#pragma once
// Environment variables for one scope of a test.
#include <optional>
#include <string>

namespace testsupport {

// Sets (or, with nullptr, clears) a variable of this process.
void SetEnv(const char* name, const char* value);

class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace testsupport
