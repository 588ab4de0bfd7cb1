// What Linux starts here, as far as the updater is concerned: programs of the running program's own ELF
// class, byte order and machine. Others may start through an emulator that binfmt_misc registers, but
// that is this machine's choice, not a promise that the next one makes.
#include "platform/ProgramImage.h"

#include "platform/Files.h"

namespace platform::image {

Runnable ThisSystemRuns() {
    Runnable runs{Format::Elf, {}};
    // The running program's file itself, whatever its name (cp936 may not hold it).
    FileRangeReader self("/proc/self/exe");
    const Header own = ReadElfHeader([&self](uint64_t offset, std::size_t size, std::string& bytes) {
        return self.Read(offset, size, bytes);
    });
    if (own.fault == ProgramFault::None) runs.machines.push_back(own.machine);
    return runs;
}

} // namespace platform::image
