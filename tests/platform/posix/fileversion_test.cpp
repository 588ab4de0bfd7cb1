/*
 * Builds little PE images in memory, writes them to a temporary folder and asks
 * platform::ReadFixedFileVersion for their version. BuildPe turns a PeLayout into bytes through
 * Put16 and Put32, and Read folds the function's bool and two output words into an optional
 * Version, so that a refusal compares as nullopt. The tests go from images with one property
 * changed, through images cut short, to images with hostile or random values patched in. Builder
 * and tests share the offset constants, so moving a structure also affects the patches and the
 * truncation limit.
 */
#include "platform/FileVersion.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

using testsupport::TempDir;

namespace {

// Builds a small PE image: headers, one ".rsrc" section at RVA 0x1000 / file offset 0x200 holding a
// resource tree (an RT_ICON type first, then RT_VERSION -> id 1 -> language 0x409 -> VS_VERSIONINFO).
struct PeLayout {
    bool pe64 = false;
    bool versionType = true;         // false: the tree holds RT_ICON alone
    bool resourceDirectory = true;   // false: the data directory entry is empty
    uint32_t signature = 0xFEEF04BD; // of VS_FIXEDFILEINFO
    // Changes the length field alone; the 52 bytes of the record are written whatever it says.
    uint16_t valueLength = 52;
    uint16_t v[4] = {2, 10, 0, 3};
};

constexpr uint32_t kPeOffset = 0x40;
constexpr uint32_t kCoff = kPeOffset + 4;
constexpr uint32_t kOpt = kCoff + 20;
constexpr uint32_t kRsrcFile = 0x200;
constexpr uint32_t kRsrcRva = 0x1000;
// Offsets from the start of the section, packed without gaps: a directory is a 16-byte header plus
// 8 bytes an entry, so two types end at 0x20, one name at 0x38 and one language at 0x50, where the
// 16-byte data entry leads up to 0x60.
constexpr uint32_t kTypeDir = 0x00, kNameDir = 0x20, kLangDir = 0x38, kDataEntry = 0x50, kVersion = 0x60;
constexpr uint32_t kFixed = kVersion + 40; // 6-byte header + 32-byte key, aligned to 4
// File offset just past the fixed record: 0x200 + 0x88 + 52 = 700. The rest of the 1024-byte image
// is padding.
constexpr uint32_t kFixedEnd = kRsrcFile + kFixed + 52;

// Writes the low 16 bits of v in little-endian order over existing bytes; the string does not
// grow, so at + 1 must lie inside it.
void Put16(std::string& b, size_t at, uint32_t v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

std::string BuildPe(const PeLayout& s) {
    const uint32_t optSize = s.pe64 ? 240 : 224;
    const uint32_t rsrcSize = kFixed + 52;
    std::string b(kRsrcFile + 0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, kPeOffset);
    // The explicit length keeps the two NULs. A plain literal would end at the first one, and
    // replacing 4 bytes by 2 would shift what follows.
    b.replace(kPeOffset, 4, std::string("PE\0\0", 4));
    Put16(b, kCoff, s.pe64 ? 0x8664 : 0x14C);
    Put16(b, kCoff + 2, 1); // sections
    Put16(b, kCoff + 16, optSize);
    Put16(b, kCoff + 18, 0x0102);
    Put16(b, kOpt, s.pe64 ? 0x20B : 0x10B);
    // The directory table ends the optional header: 96 + 16 * 8 = 224 bytes for PE32, 112 + 16 * 8
    // = 240 for PE32+. The resource entry has index 2, hence the + 16 below.
    const uint32_t count = s.pe64 ? 108 : 92, dirs = s.pe64 ? 112 : 96;
    Put32(b, kOpt + count, 16);
    if (s.resourceDirectory) {
        Put32(b, kOpt + dirs + 16, kRsrcRva);
        Put32(b, kOpt + dirs + 20, rsrcSize);
    }
    const uint32_t sec = kOpt + optSize;
    b.replace(sec, 5, ".rsrc");
    Put32(b, sec + 8, rsrcSize);  // virtual size
    Put32(b, sec + 12, kRsrcRva); // virtual address
    Put32(b, sec + 16, 0x200);    // raw size
    Put32(b, sec + 20, kRsrcFile);

    const uint32_t r = kRsrcFile;
    // Type level: RT_ICON (3), then RT_VERSION (16) unless left out.
    Put16(b, r + kTypeDir + 14, s.versionType ? 2 : 1);
    Put32(b, r + kTypeDir + 16, 3);
    // The high bit marks an offset to a further directory. The icon type leads to the same name
    // directory as the version type, so without versionType the version block is still reachable,
    // and a reader that ignored the type id would find it.
    Put32(b, r + kTypeDir + 20, 0x80000000u | kNameDir);
    if (s.versionType) {
        Put32(b, r + kTypeDir + 24, 16);
        Put32(b, r + kTypeDir + 28, 0x80000000u | kNameDir);
    }
    Put16(b, r + kNameDir + 14, 1);
    Put32(b, r + kNameDir + 16, 1);
    Put32(b, r + kNameDir + 20, 0x80000000u | kLangDir);
    Put16(b, r + kLangDir + 14, 1);
    Put32(b, r + kLangDir + 16, 0x409);
    Put32(b, r + kLangDir + 20, kDataEntry);
    Put32(b, r + kDataEntry, kRsrcRva + kVersion);
    Put32(b, r + kDataEntry + 4, 40 + 52);
    // VS_VERSIONINFO
    Put16(b, r + kVersion, 40 + 52);
    Put16(b, r + kVersion + 2, s.valueLength);
    const char key[] = "VS_VERSION_INFO";
    // sizeof counts the terminator: 16 characters of 2 bytes fill offsets 6 to 37, and 2 bytes of
    // padding bring the record to 40.
    for (size_t i = 0; i < sizeof key; ++i)
        Put16(b, r + kVersion + 6 + 2 * i, static_cast<unsigned char>(key[i]));
    Put32(b, r + kFixed, s.signature);
    Put32(b, r + kFixed + 4, 0x10000);
    Put32(b, r + kFixed + 8, static_cast<uint32_t>(s.v[0]) << 16 | s.v[1]);
    Put32(b, r + kFixed + 12, static_cast<uint32_t>(s.v[2]) << 16 | s.v[3]);
    return b;
}

struct Version {
    uint32_t ms, ls;
    bool operator==(const Version&) const = default;
};

std::optional<Version> Read(const std::string& path) {
    // Start values that no case expects, so a call that returned true without setting them would
    // show.
    Version v{0xDEAD, 0xBEEF};
    if (!platform::ReadFixedFileVersion(path, v.ms, v.ls)) return std::nullopt;
    return v;
}

} // namespace

TEST(FileVersionTest, ReadsTheFixedVersionOfPeImages) {
    TempDir dir;
    PeLayout pe32;
    PeLayout pe64;
    pe64.pe64 = true;
    pe64.v[0] = 65535, pe64.v[1] = 1, pe64.v[2] = 2, pe64.v[3] = 0;
    PeLayout noVersion;
    noVersion.versionType = false;
    PeLayout noResources;
    noResources.resourceDirectory = false;
    PeLayout badSignature;
    badSignature.signature = 0x12345678;
    PeLayout shortValue;
    shortValue.valueLength = 20;
    PeLayout zero;
    zero.v[0] = zero.v[1] = zero.v[2] = zero.v[3] = 0;

    struct Case {
        const char* name;
        std::optional<std::string> bytes; // nullopt: no file at all
        std::optional<Version> expected;
    } cases[] = {
        {"PE32 with 2.10.0.3", BuildPe(pe32), Version{0x0002000A, 0x00000003}},
        {"PE32+ with 65535.1.2.0", BuildPe(pe64), Version{0xFFFF0001, 0x00020000}},
        {"fixed version 0.0.0.0", BuildPe(zero), Version{0, 0}},
        {"no version resource", BuildPe(noVersion), std::nullopt},
        {"no resource directory", BuildPe(noResources), std::nullopt},
        {"fixed record without its signature", BuildPe(badSignature), std::nullopt},
        {"value shorter than the fixed record", BuildPe(shortValue), std::nullopt},
        {"not a PE file", std::string("just text, no image\n"), std::nullopt},
        {"empty file", std::string(), std::nullopt},
        {"missing file", std::nullopt, std::nullopt},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name for each case keeps the missing file missing: nothing has written the last
        // name, f9.exe.
        const std::string rel = "sub\\f" + std::to_string(i++) + ".exe";
        if (c.bytes) dir.write(rel, *c.bytes);
        EXPECT_EQ(Read(dir.appDir() + rel), c.expected);
    }
    EXPECT_EQ(Read(dir.appDir() + "sub"), std::nullopt) << "a folder";
}

TEST(FileVersionTest, TruncatedImagesNeverReadPastTheirEnd) {
    TempDir dir;
    for (bool pe64 : {false, true}) {
        PeLayout layout;
        layout.pe64 = pe64;
        const std::string full = BuildPe(layout);
        // Lengths 0 to 1023 are tried in both formats. From 700 on the version must still come
        // out, although the section header promises 0x200 raw bytes, more than the cut file holds.
        for (size_t len = 0; len < full.size(); ++len) {
            dir.write("t.exe", full.substr(0, len));
            const auto got = Read(dir.appDir() + "t.exe");
            // Until the fixed record is whole there is nothing to give; after it, the right version.
            if (len < kFixedEnd)
                ASSERT_EQ(got, std::nullopt) << "pe64=" << pe64 << " len=" << len;
            else
                ASSERT_EQ(got, (Version{0x0002000A, 3})) << "pe64=" << pe64 << " len=" << len;
        }
    }
}

TEST(FileVersionTest, HostileOffsetsAreRefused) {
    const uint32_t sec = kOpt + 224;
    // Each patch overwrites 4 bytes, so one aimed at a 16-bit field also changes its neighbour:
    // the block length 8 sets the value length to 0 as well. A PE header at 0x3FE leaves 2 bytes
    // for a 4-byte signature, and an optional header of 0x60 bytes ends where the PE32 directory
    // table would begin.
    struct Patch {
        const char* name;
        uint32_t at;
        uint32_t value;
        bool readable = false; // the bytes the reader needs are still all there
    } patches[] = {
        {"PE header far beyond the file", 0x3C, 0xFFFFFFF0},
        {"PE header at the last bytes", 0x3C, kRsrcFile + 0x1FE},
        {"every possible section", kCoff + 2, 0xFFFF},
        {"optional header too small for the entry", kCoff + 16, 0x60},
        {"optional header size past the file", kCoff + 16, 0xFFFF},
        {"resource directory size beyond the file", kOpt + 96 + 20, 0xFFFFFFFF, true},
        {"resource RVA wraps", kOpt + 96 + 16, 0xFFFFFFF0},
        {"section raw data far beyond the file", sec + 20, 0xFFFFFF00},
        {"section raw size beyond the file", sec + 16, 0xFFFFFFFF, true},
        {"type entry loops to the root", kRsrcFile + kTypeDir + 28, 0x80000000u},
        {"language entry points to a directory", kRsrcFile + kLangDir + 20, 0x80000000u | kNameDir},
        {"entry count past the directory", kRsrcFile + kTypeDir + 12, 0xFFFFFFFF},
        {"data entry beyond the section", kRsrcFile + kDataEntry, kRsrcRva + 0x1F0},
        {"data size wraps", kRsrcFile + kDataEntry + 4, 0xFFFFFFFF},
        {"version block length tiny", kRsrcFile + kVersion, 8},
    };
    TempDir dir;
    for (const auto& p : patches) {
        SCOPED_TRACE(p.name);
        std::string b = BuildPe(PeLayout());
        Put32(b, p.at, p.value);
        dir.write("h.exe", b);
        EXPECT_EQ(Read(dir.appDir() + "h.exe"),
                  p.readable ? std::optional<Version>(Version{0x0002000A, 3}) : std::nullopt);
    }

    // Random damage to the headers and the resource tree: any answer, but never a crash or a read
    // outside the file (the sanitizer builds check that).
    std::mt19937 rng(20240601);
    const std::string good = BuildPe(PeLayout());
    for (int round = 0; round < 1500; ++round) {
        std::string b = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            const bool inTree = rng() % 2;
            // Damage falls where structure is: the 188 bytes from the tree's start to the end of
            // the fixed record, or the first 352 bytes, which end with the section header.
            const size_t at = inTree ? kRsrcFile + rng() % (kFixed + 52) : rng() % (kOpt + 224 + 40);
            b[at] = static_cast<char>(rng());
        }
        dir.write("r.exe", b);
        uint32_t ms = 0, ls = 0;
        platform::ReadFixedFileVersion(dir.appDir() + "r.exe", ms, ls);
    }
}
