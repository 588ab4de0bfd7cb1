// The check of a program's header, shared by every platform: only what the system runs and the reading
// of the file are the platform's. Every offset and size in a header is outside input.
#include "platform/ProgramImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"

namespace platform {

namespace image {

namespace {

constexpr uint16_t kPeExecutableImage = 0x0002; // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint16_t kPeDll = 0x2000;             // IMAGE_FILE_DLL
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint16_t kSubsystemConsole = 3;
// The optional header's fields up to its count of data directories, which the loader reads.
constexpr std::size_t kPe32Fixed = 96;
constexpr std::size_t kPe32PlusFixed = 112;
constexpr std::size_t kPeSubsystem = 68; // the same place in both forms

constexpr uint16_t kElfExec = 2; // ET_EXEC
constexpr uint16_t kElfDyn = 3;  // ET_DYN

struct PeName {
    uint16_t code;
    int bits;
    const char* name;
};
// The machines Windows has run, with the word size that the optional header's magic must fit.
constexpr PeName kPeNames[] = {
    {0x014C, 32, "x86"}, {0x8664, 64, "x64"},   {0xAA64, 64, "ARM64"},
    {0x01C4, 32, "ARM"}, {0x0200, 64, "IA-64"},
};

struct ElfName {
    uint16_t code;
    uint8_t bits;
    bool bigEndian;
    const char* name;
};
// The first row of a code is its usual class and byte order, whose name the others' names build on.
constexpr ElfName kElfNames[] = {
    {3, 32, false, "x86"},         {62, 64, false, "x64"},          {62, 32, false, "x32"},
    {183, 64, false, "ARM64"},     {183, 64, true, "ARM64 BE"},     {40, 32, false, "ARM"},
    {40, 32, true, "ARM BE"},      {50, 64, false, "IA-64"},        {243, 64, false, "RISC-V 64"},
    {243, 32, false, "RISC-V 32"}, {21, 64, false, "PPC64LE"},      {21, 64, true, "PPC64"},
    {20, 32, true, "PPC"},         {22, 64, true, "s390x"},         {22, 32, true, "s390"},
    {8, 32, true, "MIPS"},         {8, 32, false, "MIPSEL"},        {8, 64, true, "MIPS64"},
    {8, 64, false, "MIPS64EL"},    {258, 64, false, "LoongArch64"}, {43, 64, true, "SPARC64"},
};

std::string Hex(uint16_t code) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}

uint16_t U16(const std::string& b, std::size_t at, bool bigEndian = false) {
    const auto lo = static_cast<unsigned char>(b[at + (bigEndian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(b[at + (bigEndian ? 0 : 1)]);
    return static_cast<uint16_t>(lo | hi << 8);
}

uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<uint32_t>(U16(b, at)) | static_cast<uint32_t>(U16(b, at + 2)) << 16;
}

Header Fault(ProgramFault fault) {
    return Header{fault, {}};
}

} // namespace

std::string MachineName(Format format, const Machine& machine) {
    if (format == Format::Pe) {
        for (const PeName& n : kPeNames)
            if (n.code == machine.code) return n.name;
        return Hex(machine.code);
    }
    std::string base;
    for (const ElfName& n : kElfNames) {
        if (n.code != machine.code) continue;
        if (n.bits == machine.elfBits && n.bigEndian == machine.elfBigEndian) return n.name;
        if (base.empty()) base = n.name;
    }
    if (base.empty()) base = Hex(machine.code);
    return base + " (" + std::to_string(machine.elfBits) + "-bit, " +
           (machine.elfBigEndian ? "big-endian)" : "little-endian)");
}

Header ReadPeHeader(const ReadAt& read) {
    std::string dos;
    if (!read(0, 64, dos)) return Fault(ProgramFault::Unreadable);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') return Fault(ProgramFault::NotAProgram);
    // The signature, the file header and the optional header's fixed fields. An e_lfanew past the
    // file's end reads nothing.
    std::string nt;
    if (!read(U32(dos, 0x3C), 4 + 20 + kPe32PlusFixed, nt)) return Fault(ProgramFault::Unreadable);
    if (nt.size() < 4 + 20 + 2 || std::memcmp(nt.data(), "PE\0\0", 4) != 0)
        return Fault(ProgramFault::NotAProgram);
    const uint16_t machine = U16(nt, 4);
    const uint16_t optionalSize = U16(nt, 4 + 16);
    const uint16_t characteristics = U16(nt, 4 + 18);
    if (!(characteristics & kPeExecutableImage) || (characteristics & kPeDll))
        return Fault(ProgramFault::NotAProgram);
    const uint16_t magic = U16(nt, 24);
    int bits = 0; // unknown: either form
    for (const PeName& n : kPeNames)
        if (n.code == machine) bits = n.bits;
    const bool fits = magic == kPe32Magic ? bits != 64 : magic == kPe32PlusMagic && bits != 32;
    const std::size_t fixed = magic == kPe32Magic ? kPe32Fixed : kPe32PlusFixed;
    if (!fits || optionalSize < fixed || nt.size() < 24 + fixed) return Fault(ProgramFault::NotAProgram);
    const uint16_t subsystem = U16(nt, 24 + kPeSubsystem);
    if (subsystem != kSubsystemGui && subsystem != kSubsystemConsole) return Fault(ProgramFault::NotAProgram);
    return Header{ProgramFault::None, Machine{machine, 0, false}};
}

// ET_DYN holds shared libraries as well as position-independent programs: a header alone cannot tell
// them apart (a static PIE has no interpreter either), so both count.
Header ReadElfHeader(const ReadAt& read) {
    std::string h;
    if (!read(0, 64, h)) return Fault(ProgramFault::Unreadable);
    if (h.size() < 16 || std::memcmp(h.data(), "\177ELF", 4) != 0) return Fault(ProgramFault::NotAProgram);
    const unsigned char elfClass = static_cast<unsigned char>(h[4]), data = static_cast<unsigned char>(h[5]);
    if ((elfClass != 1 && elfClass != 2) || (data != 1 && data != 2)) return Fault(ProgramFault::NotAProgram);
    const bool bigEndian = data == 2;
    if (h.size() < (elfClass == 1 ? 52u : 64u)) return Fault(ProgramFault::NotAProgram);
    const uint16_t type = U16(h, 16, bigEndian);
    if (type != kElfExec && type != kElfDyn) return Fault(ProgramFault::NotAProgram);
    return Header{ProgramFault::None,
                  Machine{U16(h, 18, bigEndian), static_cast<uint8_t>(elfClass == 1 ? 32 : 64), bigEndian}};
}

ProgramFit Judge(const ReadAt& read, const Runnable& system) {
    ProgramFit fit;
    for (const Machine& m : system.machines)
        fit.runs.push_back(MachineName(system.format, m));
    const Header header = system.format == Format::Pe ? ReadPeHeader(read) : ReadElfHeader(read);
    fit.fault = header.fault;
    if (header.fault != ProgramFault::None) return fit;
    fit.machine = MachineName(system.format, header.machine);
    if (std::find(system.machines.begin(), system.machines.end(), header.machine) == system.machines.end())
        fit.fault = ProgramFault::OtherMachine;
    return fit;
}

} // namespace image

ProgramFit CheckProgramFitsHere(const std::string& path) {
    const image::Runnable system = image::ThisSystemRuns();
    FileRangeReader file(path);
    const auto read = [&file](uint64_t offset, std::size_t size, std::string& bytes) {
        return file.Read(offset, size, bytes);
    };
    ProgramFit fit = image::Judge(read, system);
    if (!file.opened() && file.error() == 0)
        fit.fault = ProgramFault::NotAProgram; // a pipe, a device
    else if (fit.fault == ProgramFault::Unreadable)
        fit.error = file.error();
    return fit;
}

} // namespace platform
