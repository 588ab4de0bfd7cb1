#pragma once
// A temporary folder for one test, removed with everything in it when the test ends. Its texts are
// UTF-8 on every platform (native names, and the relative names given to it).
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Native path, no trailing separator (backslashes on Windows).
    const std::string& path() const { return path_; }
    // The folder as the program writes it: "\" separators and a trailing backslash (cp936 = ASCII here).
    std::string appDir() const;
    // Native path of a file inside it; `rel` may use "\" or "/".
    std::string file(const std::string& rel) const;
    void write(const std::string& rel, const std::string& bytes) const; // creates parent folders
    std::string read(const std::string& rel) const;                   // empty when missing
    bool exists(const std::string& rel) const;

private:
    std::string path_;
};

} // namespace testsupport
