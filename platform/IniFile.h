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
// An object remembers the file as it last read or wrote it, so that a run of reads costs one stat each
// and a run of new keys at the end of the file one append each; a file changed by anyone else since
// (another size, inode or time stamp) is read afresh. Calls on one object from several threads take
// turns; assignment and moves need the object to themselves.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A read gives at most this many bytes of a value.
inline constexpr std::size_t IniMaxValueBytes = 2047;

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
    IniFile(IniFile&& other) noexcept : path_(std::move(other.path_)), cache_(std::move(other.cache_)) {}
    IniFile& operator=(IniFile&& other) noexcept {
        if (this != &other) {
            path_ = std::move(other.path_);
            cache_ = std::move(other.cache_);
        }
        return *this;
    }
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
    // The file as it stands now, from the cache while the file's identity is unchanged; nullptr when
    // the file cannot be read (absent, a folder...). Called with mutex_ held.
    Cache* Current() const;

    std::string path_;
    mutable std::mutex mutex_;
    // The file as this object last read or wrote it, with the file's identity at that time.
    mutable std::unique_ptr<Cache, CacheDeleter> cache_;
};

} // namespace platform
