#pragma once
// Crafted program headers for the program image tests: the fields the check reads, the rest zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace program_headers {

inline void Put16(std::string& b, std::size_t at, uint16_t v, bool bigEndian = false) {
    b[at + (bigEndian ? 1 : 0)] = static_cast<char>(v & 0xFF);
    b[at + (bigEndian ? 0 : 1)] = static_cast<char>(v >> 8);
}
inline void Put32(std::string& b, std::size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v & 0xFFFF));
    Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
inline uint16_t Get16(const std::string& b, std::size_t at, bool bigEndian = false) {
    const auto lo = static_cast<unsigned char>(b[at + (bigEndian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(b[at + (bigEndian ? 0 : 1)]);
    return static_cast<uint16_t>(lo | hi << 8);
}
inline uint32_t Get32(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}

// A PE image as a linker writes it: an x64 console program unless told otherwise.
struct Pe {
    uint16_t machine = 0x8664;
    uint16_t magic = 0x20B;
    uint16_t characteristics = 0x0022; // executable image, large addresses
    uint16_t subsystem = 3;            // console
    uint16_t optionalSize = 240;       // PE32+ with 16 data directories (PE32: 224)
    uint32_t peOffset = 0x80;
    std::size_t cut = SIZE_MAX; // the file ends here
};

inline std::string Build(const Pe& p) {
    const std::size_t opt = std::size_t{p.peOffset} + 24;
    std::string b(std::max<std::size_t>(0x400, opt + p.optionalSize + 40), '\0');
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 0x3C, p.peOffset);
    b.replace(p.peOffset, 4, std::string("PE\0\0", 4));
    Put16(b, p.peOffset + 4, p.machine);
    Put16(b, p.peOffset + 6, 1); // one section
    Put16(b, p.peOffset + 20, p.optionalSize);
    Put16(b, p.peOffset + 22, p.characteristics);
    Put16(b, opt, p.magic);
    Put16(b, opt + 68, p.subsystem);
    Put32(b, opt + (p.magic == 0x10B ? 92 : 108), 16); // data directories
    b.resize(std::min(b.size(), p.cut));
    return b;
}

// The PE32 form of an x86 program.
inline Pe X86() {
    Pe p;
    p.machine = 0x14C;
    p.magic = 0x10B;
    p.characteristics = 0x0102; // executable image, 32-bit words
    p.optionalSize = 224;
    return p;
}

// An ELF header with its program headers: a position-independent x86-64 program unless told otherwise.
struct Elf {
    uint8_t elfClass = 2; // 1: 32-bit, 2: 64-bit
    uint8_t data = 1;     // 1: little-endian, 2: big-endian
    uint16_t type = 3;    // ET_DYN
    uint16_t machine = 62;
    std::size_t cut = SIZE_MAX;
};

inline std::string Build(const Elf& e) {
    std::string b(0x200, '\0');
    b.replace(0, 4, "\177ELF");
    b[4] = static_cast<char>(e.elfClass);
    b[5] = static_cast<char>(e.data);
    b[6] = 1; // EV_CURRENT
    const bool big = e.data == 2;
    Put16(b, 16, e.type, big);
    Put16(b, 18, e.machine, big);
    b[big ? 23 : 20] = 1; // e_version
    b.resize(std::min(b.size(), e.cut));
    return b;
}

} // namespace program_headers
