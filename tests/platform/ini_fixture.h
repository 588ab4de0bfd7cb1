#pragma once
// The INI tests' folder, and the obstacles that stop a write (some of them exist on one platform only).
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tests/support/TempDir.h"

namespace initest {

class Ini : public ::testing::Test {
  protected:
    testsupport::TempDir dir;
    std::string path(const std::string& rel = "t.ini") const { return dir.appDir() + rel; }
    // Names in the folder besides the given file: a write must leave no temporary file behind.
    std::size_t entries() const {
        std::size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++n;
        return n;
    }
};

// Whatever stops a write stops it as well after writes that this object remembers.
struct Obstacle {
    const char* name;
    bool (*make)(const std::string& native); // false: cannot be set up here
    void (*undo)(const std::string& native);
    bool replacesFile; // the file is gone while the obstacle stands
};

inline void PrintTo(const Obstacle& o, std::ostream* os) { *os << o.name; }

class IniObstacle : public Ini, public ::testing::WithParamInterface<Obstacle> {};

} // namespace initest
