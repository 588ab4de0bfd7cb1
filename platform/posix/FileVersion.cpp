// Our own reader of a PE image's version resource. Every offset in the file is outside input: each
// read is checked against the file's size and against the section that is supposed to hold it.
#include "platform/FileVersion.h"

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kResourceDirIndex = 2;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoSize = 52;
constexpr uint16_t kMaxSections = 96; // the loader's own limit

class FileReader {
  public:
    explicit FileReader(const std::string& native) {
        fd_ = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
            size_ = static_cast<uint64_t>(st.st_size);
    }
    ~FileReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    uint64_t size() const { return size_; }

    bool Read(uint64_t offset, void* out, size_t n) const {
        if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
        auto* p = static_cast<unsigned char*>(out);
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
    bool U16(uint64_t offset, uint16_t& v) const {
        unsigned char b[2];
        if (!Read(offset, b, 2)) return false;
        v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint64_t offset, uint32_t& v) const {
        unsigned char b[4];
        if (!Read(offset, b, 4)) return false;
        v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
            static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
        return true;
    }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

struct Section {
    uint32_t va = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
};

class PeImage {
  public:
    explicit PeImage(const FileReader& f) : f_(f) {}

    bool Load() {
        uint16_t mz;
        uint32_t peOff;
        if (!f_.U16(0, mz) || mz != 0x5A4D || !f_.U32(0x3C, peOff)) return false;
        unsigned char sig[4];
        if (!f_.Read(peOff, sig, 4) || std::memcmp(sig, "PE\0\0", 4) != 0) return false;
        const uint64_t coff = uint64_t{peOff} + 4;
        uint16_t nSections, optSize;
        if (!f_.U16(coff + 2, nSections) || !f_.U16(coff + 16, optSize)) return false;
        if (nSections == 0 || nSections > kMaxSections) return false;
        const uint64_t opt = coff + 20;
        uint16_t magic;
        if (!f_.U16(opt, magic)) return false;
        uint64_t countField, dirsField;
        if (magic == 0x10B) { // PE32
            countField = 92;
            dirsField = 96;
        } else if (magic == 0x20B) { // PE32+
            countField = 108;
            dirsField = 112;
        } else {
            return false;
        }
        uint32_t nDirs;
        if (!f_.U32(opt + countField, nDirs) || nDirs <= kResourceDirIndex) return false;
        const uint64_t dirEntry = dirsField + 8ull * kResourceDirIndex;
        if (dirEntry + 8 > optSize) return false; // the entry must lie inside the optional header
        if (!f_.U32(opt + dirEntry, resRva_) || !f_.U32(opt + dirEntry + 4, resSize_)) return false;
        if (resRva_ == 0 || resSize_ == 0) return false;

        const uint64_t table = opt + optSize;
        for (uint16_t i = 0; i < nSections; ++i) {
            unsigned char s[40];
            if (!f_.Read(table + 40ull * i, s, sizeof s)) return false;
            Section sec;
            const uint32_t virtualSize = Le32(s + 8);
            sec.va = Le32(s + 12);
            sec.rawSize = Le32(s + 16);
            sec.rawOffset = Le32(s + 20);
            // Bytes past the virtual size are not part of the image.
            if (virtualSize != 0 && virtualSize < sec.rawSize) sec.rawSize = virtualSize;
            sections_.push_back(sec);
        }
        return true;
    }

    // File offset of [rva, rva + n) when the whole range lies in one section's bytes in the file.
    bool RvaToOffset(uint64_t rva, uint32_t n, uint64_t& offset) const {
        for (const Section& s : sections_) {
            if (rva < s.va) continue;
            const uint64_t rel = rva - s.va;
            if (rel + n > s.rawSize) continue;
            offset = uint64_t{s.rawOffset} + rel;
            return offset + n <= f_.size();
        }
        return false;
    }

    // Reads n bytes at an offset inside the resource directory's own range.
    bool ReadRes(uint32_t relOffset, void* out, uint32_t n) const {
        if (uint64_t{relOffset} + n > resSize_) return false;
        uint64_t off;
        return RvaToOffset(uint64_t{resRva_} + relOffset, n, off) && f_.Read(off, out, n);
    }

    // The entry of one directory level: the first with the given id, or the first of all (id < 0).
    // Gives the offset of the next level's directory (subdir true) or of a data entry.
    bool FindEntry(uint32_t dirOffset, int64_t id, bool wantSubdir, uint32_t& target) const {
        unsigned char hdr[16];
        if (!ReadRes(dirOffset, hdr, sizeof hdr)) return false;
        const uint32_t named = Le16(hdr + 12);
        const uint32_t ids = Le16(hdr + 14);
        const uint32_t first = id < 0 ? 0 : named; // id entries follow the named ones
        for (uint32_t i = first; i < named + ids; ++i) {
            unsigned char e[8];
            if (!ReadRes(dirOffset + 16 + 8 * i, e, sizeof e)) return false;
            const uint32_t name = Le32(e);
            const uint32_t data = Le32(e + 4);
            if (id >= 0 && ((name & 0x80000000u) || name != static_cast<uint32_t>(id))) continue;
            const bool subdir = (data & 0x80000000u) != 0;
            if (subdir != wantSubdir) return false;
            target = data & 0x7FFFFFFFu;
            return true;
        }
        return false;
    }

    bool VersionData(uint64_t& offset, uint32_t& size) const {
        uint32_t typeDir, nameDir, dataEntry;
        if (!FindEntry(0, kRtVersion, true, typeDir)) return false;
        if (!FindEntry(typeDir, -1, true, nameDir)) return false;
        if (!FindEntry(nameDir, -1, false, dataEntry)) return false;
        unsigned char d[16];
        if (!ReadRes(dataEntry, d, sizeof d)) return false;
        const uint32_t rva = Le32(d);
        size = Le32(d + 4);
        return size > 0 && RvaToOffset(rva, size, offset);
    }

  private:
    const FileReader& f_;
    uint32_t resRva_ = 0;
    uint32_t resSize_ = 0;
    std::vector<Section> sections_;
};

} // namespace

bool ReadFixedFileVersion(const std::string& path, uint32_t& fileVersionMS, uint32_t& fileVersionLS) {
    std::string native;
    if (!ToNativePath(path, native) || native.empty()) return false;
    FileReader f(native);
    PeImage pe(f);
    if (!pe.Load()) return false;
    uint64_t block;
    uint32_t size;
    if (!pe.VersionData(block, size)) return false;

    // VS_VERSIONINFO: wLength, wValueLength, wType, the key "VS_VERSION_INFO" in UTF-16, padding to
    // 32 bits, then the value: the fixed record.
    uint16_t length, valueLength;
    if (!f.U16(block, length) || !f.U16(block + 2, valueLength)) return false;
    const uint32_t limit = length < size ? length : size;
    uint32_t pos = 6;
    for (;;) { // the key ends with a NUL character
        uint16_t ch;
        if (pos + 2 > limit || !f.U16(block + pos, ch)) return false;
        pos += 2;
        if (ch == 0) break;
    }
    pos = (pos + 3) & ~3u;
    if (valueLength < kFixedInfoSize || uint64_t{pos} + kFixedInfoSize > limit) return false;
    unsigned char fixed[kFixedInfoSize];
    if (!f.Read(block + pos, fixed, sizeof fixed)) return false;
    if (Le32(fixed) != kFixedInfoSignature) return false;
    fileVersionMS = Le32(fixed + 8);
    fileVersionLS = Le32(fixed + 12);
    return true;
}

} // namespace platform
