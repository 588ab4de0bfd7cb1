#pragma once
// Whether a file is a program that this system can start. A release may carry a build for another
// processor than the office's (the 64-bit Windows program where 32-bit Windows runs): swapped in for
// the updater, it would never start again, so a new copy is checked before it takes the old one's place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class ProgramFault {
    None,         // a program this system can start
    Unreadable,   // the file cannot be opened or read: `error` holds the system's code (errno; GetLastError)
    NotAProgram,  // no executable of this system's format: on Windows no PE executable image (a DLL, a text,
                  // a header cut short...); on Linux no ELF executable (ET_EXEC or ET_DYN), a "#!" script
                  // among them; also what is no file of data (a pipe, a device)
    OtherMachine, // an executable of this format for a processor (or word size, or byte order) that this
                  // system does not run
};

struct ProgramFit {
    ProgramFault fault = ProgramFault::None;
    int error = 0; // Unreadable only
    // None and OtherMachine: the processor the header names, short ASCII ("x86", "x64", "ARM64", "ARM",
    // "IA-64"..., "0x1234" for a code without a name; see image::MachineName).
    std::string machine;
    // What this system runs, in the same names, its own processor first. Filled whatever the fault.
    std::vector<std::string> runs;
};

// Whether the file at `path` (cp936, "\" or "/" separators) is a program that this system can start.
// Reads the file's header alone.
ProgramFit CheckProgramFitsHere(const std::string& path);

// The parts of the check that need no call of the system: the reading of PE and ELF headers and their
// judgement against what a system runs. CheckProgramFitsHere is made of them on every platform.
namespace image {

enum class Format { Pe, Elf };

// A processor as an executable's header names it. PE: FileHeader.Machine alone. ELF: e_machine with the
// file's class and byte order, which the system must run as well.
struct Machine {
    uint16_t code = 0;
    uint8_t elfBits = 0;       // ELF: 32 or 64; 0 for PE
    bool elfBigEndian = false; // ELF
    bool operator==(const Machine&) const = default;
};

// The short name of a machine. A code without a name is written "0x1234"; for ELF, a class or byte order
// other than the machine's usual one (or any, for a code without a name) follows in brackets, as in
// "x64 (64-bit, big-endian)", so that different machines never share a name.
std::string MachineName(Format format, const Machine& machine);

// What a system starts: executables of one format, for these machines, its own first.
struct Runnable {
    Format format = Format::Pe;
    std::vector<Machine> machines;
};
// This system's answer (each platform's own). On Linux: the running program's own class, byte order and
// machine; empty when its file cannot be read. On Windows: the native machine, this program's own, and
// those the system runs under its compatibility layers.
Runnable ThisSystemRuns();

// Reads up to `size` bytes from `offset` of the file being judged into `bytes`, fewer where the file
// ends; false on a read error.
using ReadAt = std::function<bool(uint64_t offset, std::size_t size, std::string& bytes)>;

// What a file's header says of it: None with the machine it names, NotAProgram, or Unreadable when a
// read failed.
struct Header {
    ProgramFault fault = ProgramFault::NotAProgram;
    Machine machine;
};
// A PE executable image: "MZ"; at e_lfanew, inside the file, "PE\0\0"; an executable image that is no
// DLL; an optional header whose magic fits the machine's word size (PE32 for a 32-bit machine, PE32+ for
// a 64-bit one; either for a code without a name) and whose subsystem is the Windows GUI or the console.
Header ReadPeHeader(const ReadAt& read);
// An ELF executable: a whole ELF header of either class and byte order, of type ET_EXEC or ET_DYN.
Header ReadElfHeader(const ReadAt& read);

// The whole check of the file that `read` reads against what `system` runs. The error code of an
// Unreadable is left to the caller, which knows the file.
ProgramFit Judge(const ReadAt& read, const Runnable& system);

} // namespace image
} // namespace platform
