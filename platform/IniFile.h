#pragma once
// INI profile access with the semantics the updater relies on:
// - section and key names match without regard to ASCII case;
// - a read gives the value whenever the key is present (also when empty), else the default;
//   at most 2047 bytes of a value are read;
// - a boolean is read as a whole number (decimal, "$" or "0x" hexadecimal); absent, empty or not a
//   number gives the default, any number but 0 is true; it is written as "1" or "0";
// - a write replaces the value where it stands, or appends the key to its section (and the section
//   to the file); every other line stays byte for byte; a missing file is created;
// - a failed write throws IniWriteError("Unable to write to <path>"); a read never fails.
// An object remembers what it last wrote, so that a run of new keys at the end of the file costs one
// append each instead of a rewrite; a file changed by anyone else since is read afresh. An object is
// for one thread at a time.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

class IniWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}
    // A copy starts without the remembered content.
    IniFile(const IniFile& other) : path_(other.path_) {}
    IniFile& operator=(const IniFile& other) {
        if (this != &other) {
            path_ = other.path_;
            cache_.reset();
        }
        return *this;
    }
    IniFile(IniFile&&) noexcept = default;
    IniFile& operator=(IniFile&&) noexcept = default;
    ~IniFile() = default;
    const std::string& FileName() const { return path_; }

    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // The keys of a section in file order, as the profile functions would hand them over in a
    // buffer of `bufferBytes` bytes (each key followed by a zero byte, one more zero at the end):
    // only the keys that fit whole are returned. 0 means no bound.
    std::vector<std::string> ReadSectionKeys(const std::string& section, std::size_t bufferBytes = 0) const;

private:
    struct Cache;
    struct CacheDeleter {
        void operator()(Cache* cache) const;
    };
    bool TryAppend(const std::string& section, const std::string& key, const std::string& value);

    std::string path_;
    // The file as this object last wrote it, with the file's identity right after that write.
    std::unique_ptr<Cache, CacheDeleter> cache_;
};

} // namespace platform
