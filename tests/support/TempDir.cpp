/*
 * Makes a randomly named folder under the system's temporary directory and reads and writes test
 * files in it by relative name. Such names go through file(), which joins them to path_, and then
 * through Path(), which turns UTF-8 text into a native path. The constructor alone sets path_; the
 * destructor deletes the tree and lets file system errors pass.
 */
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Test texts are UTF-8, on every platform.
fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Text(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

} // namespace

TempDir::TempDir() {
    std::random_device rd;
    const fs::path root = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "qztest-%08x", rd());
        const fs::path p = root / name;
        std::error_code ec;
        // True only when this call made the folder, so a name already taken leads to a new random
        // one, never to a shared folder.
        if (fs::create_directory(p, ec)) {
            fs::permissions(p, fs::perms::owner_all, ec); // closed to others, as mkdtemp makes it
            path_ = Text(p);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only leftovers removable first.
    for (auto it = fs::recursive_directory_iterator(Path(path_), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(Path(path_), ec);
}

// With path_ "/tmp/qztest-0000002a" this gives "\tmp\qztest-0000002a\".
std::string TempDir::appDir() const {
    std::string s = path_;
    for (auto& c : s)
        if (c == '/') c = '\\';
    return s + "\\";
}

std::string TempDir::file(const std::string& rel) const {
    std::string r = rel;
    for (auto& c : r)
        if (c == '\\') c = '/';
    return path_ + "/" + r;
}

void TempDir::write(const std::string& rel, const std::string& bytes) const {
    const fs::path p = Path(file(rel));
    // An output stream makes no folders, so for "sub/a.txt" the folder "sub" has to exist before
    // the open.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + Text(p));
}

std::string TempDir::read(const std::string& rel) const {
    std::ifstream in(Path(file(rel)), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string& rel) const { return fs::exists(Path(file(rel))); }

} // namespace testsupport
