// The check of a program's header: the shared reading of PE and ELF headers against a given system, on
// every platform; then real files against the system the tests run on.
#include "platform/ProgramImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "tests/platform/program_image_headers.h"
#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using namespace program_headers;
using image::Format;
using image::Machine;
using image::Runnable;
using testsupport::TempDir;

// A file held in memory, read as the check reads a file.
image::ReadAt Bytes(std::string file) {
    // The lambda takes over the moved string, so the reader stays valid after this function's own
    // argument is gone.
    return [file = std::move(file)](uint64_t offset, std::size_t size, std::string& bytes) {
        // A read past the end gives no bytes and one across the end gives fewer, yet both return
        // true: false is kept for a read that failed. The size is compared first because substr
        // throws for an offset beyond the end. In a file of 0x400 bytes, offset 0x10000 gives an
        // empty string and offset 0x3F0 with size 64 gives 16 bytes.
        bytes = offset < file.size() ? file.substr(static_cast<std::size_t>(offset), size) : std::string();
        return true;
    };
}

// The order of the machines matters, as their names are expected back in the same order. PE
// machines are given by code alone; the ELF ones add the word size and whether the byte order is
// big-endian, since one ELF code can occur with either size or order.
const Runnable kWindowsX64{Format::Pe, {Machine{0x8664}, Machine{0x14C}}};
const Runnable kWindowsX86{Format::Pe, {Machine{0x14C}}};
const Runnable kWindowsArm64{Format::Pe, {Machine{0xAA64}, Machine{0x14C}, Machine{0x8664}, Machine{0x1C4}}};
const Runnable kLinuxX64{Format::Elf, {Machine{62, 64, false}}};
const Runnable kLinuxS390x{Format::Elf, {Machine{22, 64, true}}};

// The header is taken by value, so a shared base such as x64 stays unchanged for the next row.
// Callers spell out the type, as in With<Pe>, because a lambda converts to a function pointer only
// where the parameter type is already settled. For the same reason the lambda cannot capture
// anything.
template <typename Header> Header With(Header h, void (*change)(Header&)) {
    change(h);
    return h;
}

// The bytes are stored ready made, so that built headers, built headers with a byte altered
// afterwards and plain text can all go through the same loop.
struct HeaderCase {
    const char* what;
    std::string file;
    Runnable system;
    ProgramFault fault;
    const char* machine; // "" where none is named
};

// Form is judged before machine. The ROM row carries the unknown code 0x1234, but its magic 0x107
// already makes it NotAProgram, while the same code with the magic 0x20B is OtherMachine and gets
// named in hex.
TEST(ProgramImage, CraftedHeadersAgainstAGivenSystem) {
    const Pe x64, x86 = X86();
    const Pe unknown64 = With<Pe>(x64, [](Pe& p) { p.machine = 0x1234; });
    const Elf elf;
    // Both fields have to change: class 1 with the machine left at 62 is the x32 row further down,
    // not an i386 program.
    const Elf i386 = With<Elf>(With<Elf>(elf, [](Elf& e) { e.elfClass = 1; }), [](Elf& e) { e.machine = 3; });
    // Setting data to 2 also makes Build write the type and machine high byte first, so 22 is
    // stored as the bytes 00 16.
    const Elf s390x = With<Elf>(With<Elf>(elf, [](Elf& e) { e.data = 2; }), [](Elf& e) { e.machine = 22; });
    const HeaderCase cases[] = {
        // PE
        {"x64 console program on x64", Build(x64), kWindowsX64, ProgramFault::None, "x64"},
        {"x86 GUI program on x64 (WOW64)", Build(With<Pe>(x86, [](Pe& p) { p.subsystem = 2; })), kWindowsX64,
         ProgramFault::None, "x86"},
        {"x86 program on x86", Build(x86), kWindowsX86, ProgramFault::None, "x86"},
        {"x64 program on x86", Build(x64), kWindowsX86, ProgramFault::OtherMachine, "x64"},
        {"ARM64 program on x64", Build(With<Pe>(x64, [](Pe& p) { p.machine = 0xAA64; })), kWindowsX64,
         ProgramFault::OtherMachine, "ARM64"},
        {"ARM32 program on ARM64", Build(With<Pe>(x86, [](Pe& p) { p.machine = 0x1C4; })), kWindowsArm64,
         ProgramFault::None, "ARM"},
        {"IA-64 program on x64", Build(With<Pe>(x64, [](Pe& p) { p.machine = 0x200; })), kWindowsX64,
         ProgramFault::OtherMachine, "IA-64"},
        {"unknown machine code, PE32+", Build(unknown64), kWindowsX64, ProgramFault::OtherMachine, "0x1234"},
        {"unknown machine code, PE32", Build(With<Pe>(x86, [](Pe& p) { p.machine = 0x0166; })), kWindowsX64,
         ProgramFault::OtherMachine, "0x0166"},
        {"PE header past the first 4 KiB", Build(With<Pe>(x64, [](Pe& p) { p.peOffset = 0x3000; })),
         kWindowsX64, ProgramFault::None, "x64"},
        {"DLL", Build(With<Pe>(x64, [](Pe& p) { p.characteristics |= 0x2000; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"image not marked executable", Build(With<Pe>(x64, [](Pe& p) { p.characteristics = 0x0020; })),
         kWindowsX64, ProgramFault::NotAProgram, ""},
        {"x64 with a PE32 optional header", Build(With<Pe>(x64, [](Pe& p) { p.magic = 0x10B; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"x86 with a PE32+ optional header", Build(With<Pe>(x86, [](Pe& p) { p.magic = 0x20B; })),
         kWindowsX64, ProgramFault::NotAProgram, ""},
        {"ROM optional header", Build(With<Pe>(unknown64, [](Pe& p) { p.magic = 0x107; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"native subsystem (a driver)", Build(With<Pe>(x64, [](Pe& p) { p.subsystem = 1; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"EFI application", Build(With<Pe>(x64, [](Pe& p) { p.subsystem = 10; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"optional header shorter than its fixed fields",
         Build(With<Pe>(x64, [](Pe& p) { p.optionalSize = 70; })), kWindowsX64, ProgramFault::NotAProgram,
         ""},
        {"e_lfanew past the end",
         Build(With<Pe>(x64,
                        [](Pe& p) {
                            // Build first makes room for headers at 0x10000 and only then cuts the
                            // file to 0x400 bytes, so the offset stored at 0x3C survives and
                            // points far beyond the end. The read there succeeds with no bytes,
                            // which must count as NotAProgram and not as Unreadable.
                            p.peOffset = 0x10000;
                            p.cut = 0x400;
                        })),
         kWindowsX64, ProgramFault::NotAProgram, ""},
        {"e_lfanew at no signature", With<std::string>(Build(x64), [](std::string& b) { b[0x80] = 'N'; }),
         kWindowsX64, ProgramFault::NotAProgram, ""},
        {"cut in the DOS header", Build(With<Pe>(x64, [](Pe& p) { p.cut = 0x3C; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"cut after the file header", Build(With<Pe>(x64, [](Pe& p) { p.cut = 0x80 + 24; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"cut before the subsystem", Build(With<Pe>(x64, [](Pe& p) { p.cut = 0x80 + 24 + 60; })), kWindowsX64,
         ProgramFault::NotAProgram, ""},
        {"cut inside the fixed fields", Build(With<Pe>(x64, [](Pe& p) { p.cut = 0x80 + 24 + 100; })),
         kWindowsX64, ProgramFault::NotAProgram, ""},
        {"only MZ", "MZ", kWindowsX64, ProgramFault::NotAProgram, ""},
        {"ELF program on Windows", Build(elf), kWindowsX64, ProgramFault::NotAProgram, ""},
        {"text on Windows", "@echo off\r\nrem MZ PE\r\n", kWindowsX64, ProgramFault::NotAProgram, ""},
        {"empty file on Windows", "", kWindowsX64, ProgramFault::NotAProgram, ""},
        // ELF
        {"PIE x86-64 program", Build(elf), kLinuxX64, ProgramFault::None, "x64"},
        {"fixed-address x86-64 program", Build(With<Elf>(elf, [](Elf& e) { e.type = 2; })), kLinuxX64,
         ProgramFault::None, "x64"},
        {"relocatable object", Build(With<Elf>(elf, [](Elf& e) { e.type = 1; })), kLinuxX64,
         ProgramFault::NotAProgram, ""},
        {"core dump", Build(With<Elf>(elf, [](Elf& e) { e.type = 4; })), kLinuxX64, ProgramFault::NotAProgram,
         ""},
        {"i386 program on x86-64", Build(i386), kLinuxX64, ProgramFault::OtherMachine, "x86"},
        {"x32 program on x86-64", Build(With<Elf>(elf, [](Elf& e) { e.elfClass = 1; })), kLinuxX64,
         ProgramFault::OtherMachine, "x32"},
        {"big-endian x86-64", Build(With<Elf>(elf, [](Elf& e) { e.data = 2; })), kLinuxX64,
         ProgramFault::OtherMachine, "x64 (64-bit, big-endian)"},
        {"AArch64 program on x86-64", Build(With<Elf>(elf, [](Elf& e) { e.machine = 183; })), kLinuxX64,
         ProgramFault::OtherMachine, "ARM64"},
        {"unknown machine code", Build(With<Elf>(elf, [](Elf& e) { e.machine = 0x1234; })), kLinuxX64,
         ProgramFault::OtherMachine, "0x1234 (64-bit, little-endian)"},
        {"s390x program on s390x", Build(s390x), kLinuxS390x, ProgramFault::None, "s390x"},
        {"s390x ELF32 on s390x", Build(With<Elf>(s390x, [](Elf& e) { e.elfClass = 1; })), kLinuxS390x,
         ProgramFault::OtherMachine, "s390"},
        {"x86-64 program on s390x", Build(elf), kLinuxS390x, ProgramFault::OtherMachine, "x64"},
        {"class neither 32 nor 64", Build(With<Elf>(elf, [](Elf& e) { e.elfClass = 3; })), kLinuxX64,
         ProgramFault::NotAProgram, ""},
        {"no byte order", Build(With<Elf>(elf, [](Elf& e) { e.data = 0; })), kLinuxX64,
         ProgramFault::NotAProgram, ""},
        {"64-bit header cut at 60 bytes", Build(With<Elf>(elf, [](Elf& e) { e.cut = 60; })), kLinuxX64,
         ProgramFault::NotAProgram, ""},
        {"32-bit header whole at 52 bytes", Build(With<Elf>(i386, [](Elf& e) { e.cut = 52; })),
         Runnable{Format::Elf, {Machine{3, 32, false}}}, ProgramFault::None, "x86"},
        {"magic alone", "\177ELF", kLinuxX64, ProgramFault::NotAProgram, ""},
        {"shell script", "#!/bin/sh\nexec ./QZ_Update.exe\n", kLinuxX64, ProgramFault::NotAProgram, ""},
        {"PE program on Linux", Build(x64), kLinuxX64, ProgramFault::NotAProgram, ""},
        {"text on Linux", "[Update]\nVersion=2\n", kLinuxX64, ProgramFault::NotAProgram, ""},
        {"empty file on Linux", "", kLinuxX64, ProgramFault::NotAProgram, ""},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramFit fit = image::Judge(Bytes(c.file), c.system);
        EXPECT_EQ(fit.fault, c.fault);
        EXPECT_EQ(fit.machine, c.machine);
        // Bytes never reports a failed read, so no error code may turn up, not even for the files
        // that were cut short.
        EXPECT_EQ(fit.error, 0);
        // The names of what the system runs are filled in whatever the verdict, one for each
        // machine of the Runnable.
        EXPECT_EQ(fit.runs.size(), c.system.machines.size());
        // A refused machine must not carry the name of one that runs, or the result would
        // contradict itself. A big-endian x86-64 file is therefore "x64 (64-bit, big-endian)":
        // plain "x64" also stands in the list for kLinuxX64.
        if (fit.fault == ProgramFault::OtherMachine) {
            EXPECT_EQ(std::count(fit.runs.begin(), fit.runs.end(), fit.machine), 0);
        }
    }
}

// An empty file will do, because the names come from the Runnable and not from the file. For
// kWindowsArm64 the codes 0xAA64, 0x14C, 0x8664, 0x1C4 must give ARM64, x86, x64, ARM, neither
// sorted nor regrouped. A system without machines gives an empty list.
TEST(ProgramImage, RunsAreNamedInTheSystemsOrder) {
    const std::vector<std::string> x64 = {"x64", "x86"}, arm64 = {"ARM64", "x86", "x64", "ARM"};
    EXPECT_EQ(image::Judge(Bytes(""), kWindowsX64).runs, x64);
    EXPECT_EQ(image::Judge(Bytes(""), kWindowsArm64).runs, arm64);
    EXPECT_EQ(image::Judge(Bytes(""), kLinuxS390x).runs, std::vector<std::string>{"s390x"});
    EXPECT_TRUE(image::Judge(Bytes(""), Runnable{Format::Elf, {}}).runs.empty());
}

// A known ELF code has a short name only with its usual word size and byte order; other
// combinations get both added in brackets, except 62 with 32 bits, which has the name x32. Unknown
// codes are written as four upper-case hex digits with leading zeros, so 0x1C0 becomes 0x01C0 and
// cannot be taken for the ARM of 0x1C4.
TEST(ProgramImage, MachineNamesStayApart) {
    const struct {
        Format format;
        Machine machine;
        const char* name;
    } names[] = {
        {Format::Pe, Machine{0x14C}, "x86"},
        {Format::Pe, Machine{0x8664}, "x64"},
        {Format::Pe, Machine{0xAA64}, "ARM64"},
        {Format::Pe, Machine{0x1C4}, "ARM"},
        {Format::Pe, Machine{0x200}, "IA-64"},
        {Format::Pe, Machine{0x1C0}, "0x01C0"}, // the older ARM code, which no Windows of ours runs
        {Format::Pe, Machine{0xA641}, "0xA641"},
        {Format::Elf, Machine{3, 32, false}, "x86"},
        {Format::Elf, Machine{62, 64, false}, "x64"},
        {Format::Elf, Machine{62, 32, false}, "x32"},
        {Format::Elf, Machine{183, 64, false}, "ARM64"},
        {Format::Elf, Machine{40, 32, false}, "ARM"},
        {Format::Elf, Machine{40, 64, false}, "ARM (64-bit, little-endian)"},
        {Format::Elf, Machine{3, 32, true}, "x86 (32-bit, big-endian)"},
        {Format::Elf, Machine{0xBEEF, 32, true}, "0xBEEF (32-bit, big-endian)"},
    };
    for (const auto& n : names)
        EXPECT_EQ(image::MachineName(n.format, n.machine), n.name) << n.name;
}

TEST(ProgramImage, AFailedReadIsUnreadable) {
    // The PE check reads twice (the DOS header, then the headers at e_lfanew): either may fail.
    for (int failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing);
        int reads = 0;
        const std::string file = Build(Pe{});
        const image::ReadAt read = [&](uint64_t offset, std::size_t size, std::string& bytes) {
            // The counter is compared before it goes up. With failing = 0 the first read fails at
            // once; with failing = 1 the first read passes and the second fails. Were there no
            // second read, the latter round would end in None and the test would notice.
            if (reads++ == failing) return false;
            // No bounds check is needed as in Bytes: the built file is 0x400 bytes long and its PE
            // header starts at 0x80, well inside it.
            bytes = file.substr(static_cast<std::size_t>(offset), size);
            return true;
        };
        const ProgramFit fit = image::Judge(read, kWindowsX64);
        EXPECT_EQ(fit.fault, ProgramFault::Unreadable);
        EXPECT_EQ(fit.machine, "");
    }
    // This is the ELF side of the same rule. The reader leaves the bytes empty, but its false
    // return must keep the result apart from that of an empty file, which is NotAProgram.
    const image::ReadAt broken = [](uint64_t, std::size_t, std::string&) { return false; };
    EXPECT_EQ(image::Judge(broken, kLinuxX64).fault, ProgramFault::Unreadable);
}

// Real files against the system the tests run on.

std::vector<std::string> NamesOfThisSystem() {
    // The expected names are worked out from the running system, in its own order, so the tests
    // below hold on whichever platform they are built for.
    const Runnable system = image::ThisSystemRuns();
    std::vector<std::string> names;
    for (const Machine& m : system.machines)
        names.push_back(image::MachineName(system.format, m));
    return names;
}

TEST(ProgramFitsHere, ThisProgramFitsAlsoUnderAGbkName) {
    const std::vector<std::string> runs = NamesOfThisSystem();
    ASSERT_FALSE(runs.empty());
    const std::string self = ExecutablePath();
    ASSERT_FALSE(self.empty());
    // The test program is running at this moment, so it is a file that is known to fit.
    ProgramFit fit = CheckProgramFitsHere(self);
    EXPECT_EQ(fit.fault, ProgramFault::None);
    // Only membership is asked for, not the first place: an x86 build of these tests may run on an
    // x64 system, where x86 is the second name.
    EXPECT_NE(std::find(runs.begin(), runs.end(), fit.machine), runs.end()) << fit.machine;
    EXPECT_EQ(fit.runs, runs);

    TempDir dir;
    // The literals are UTF-8 in this source and are turned into cp936 bytes for the path. The
    // folder has a Chinese name too, and it is made before the copy because the file goes into it.
    const std::string copy = dir.appDir() + Utf8ToCp936("新版\\升级程序.exe");
    ASSERT_TRUE(ForceDirectories(dir.appDir() + Utf8ToCp936("新版")));
    ASSERT_TRUE(CopyFile(self, copy));
    const ProgramFit copied = CheckProgramFitsHere(copy);
    EXPECT_EQ(copied.fault, ProgramFault::None);
    EXPECT_EQ(copied.machine, fit.machine);
}

// A real program is altered in its machine code alone, so that nothing but the machine can be the
// cause of the refusal.
TEST(ProgramFitsHere, ThisProgramForAnotherMachineDoesNot) {
    const Runnable system = image::ThisSystemRuns();
    ASSERT_FALSE(system.machines.empty());
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(ExecutablePath(), bytes));
    // Where the header names the machine, and codes of the same word size, so that the rest of the
    // header still fits them: the first that this system does not run is written there.
    std::size_t at = 0;
    bool bigEndian = false;
    Machine own;
    std::vector<uint16_t> others;
    if (system.format == Format::Pe) {
        // The offset of the PE header is stored at 0x3C, and the machine follows the four
        // signature bytes. With a header at 0x80 the machine is at 0x84.
        at = Get32(bytes, 0x3C) + 4;
        own.code = Get16(bytes, at);
        // The file header is 20 bytes long and begins with the machine, so the magic of the
        // optional header lies 20 bytes further on. 0x20B marks PE32+, which calls for 64-bit
        // codes; otherwise a code must suit PE32, or the file would be NotAProgram.
        others = Get16(bytes, at + 20) == 0x20B ? std::vector<uint16_t>{0xAA64, 0x200, 0x8664}
                                                : std::vector<uint16_t>{0x1C4, 0x166, 0x14C};
    } else {
        // The machine is at offset 18 in 32-bit and 64-bit ELF headers alike, so the class need
        // not be known to find it.
        at = 18;
        bigEndian = bytes[5] == 2;
        own = Machine{Get16(bytes, at, bigEndian), static_cast<uint8_t>(bytes[4] == 1 ? 32 : 64), bigEndian};
        others = {183, 62, 243, 40, 3};
    }
    // Starting from a copy of own keeps the word size and byte order, so the comparison below is
    // made with the machine that the altered file will really show.
    Machine other = own;
    for (const uint16_t code : others) {
        other.code = code;
        // On a system with the machines of kWindowsArm64 a 64-bit build passes over 0xAA64, which
        // runs there, and stops at 0x200. On kLinuxX64 the first code, 183, is taken.
        if (std::find(system.machines.begin(), system.machines.end(), other) == system.machines.end()) break;
    }
    ASSERT_NE(other, own);
    // The code must go in with the file's own byte order: 183 written low byte first into a
    // big-endian file would be read back as 0xB700.
    Put16(bytes, at, other.code, bigEndian);
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir.appDir() + "QZ_Update.exe", bytes));

    const ProgramFit fit = CheckProgramFitsHere(dir.appDir() + "QZ_Update.exe");
    EXPECT_EQ(fit.fault, ProgramFault::OtherMachine);
    EXPECT_EQ(fit.machine, image::MachineName(system.format, other));
    EXPECT_FALSE(fit.machine.empty());
    EXPECT_EQ(fit.runs, NamesOfThisSystem());
    EXPECT_EQ(std::count(fit.runs.begin(), fit.runs.end(), fit.machine), 0);
}

TEST(ProgramFitsHere, FilesThatAreNoProgramOfThisSystem) {
    TempDir dir;
    // A program of the other system's format among them.
    const std::string foreign = image::ThisSystemRuns().format == Format::Pe ? Build(Elf{}) : Build(X86());
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"notes.txt", "The new version fixes the printing of invoices.\r\n"},
        {"empty.exe", ""},
        {"QZ_Update.sh", "#!/bin/sh\nexec ./QZ_Update.exe \"$@\"\n"},
        {"other.exe", foreign},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(WriteFileBytes(dir.appDir() + f.name, f.bytes));
        const ProgramFit fit = CheckProgramFitsHere(dir.appDir() + f.name);
        // A program of the other format is NotAProgram too, not OtherMachine: that verdict is for
        // files in the system's own format. The shell script is refused as well, although a shell
        // could run it.
        EXPECT_EQ(fit.fault, ProgramFault::NotAProgram);
        EXPECT_EQ(fit.machine, "");
        EXPECT_EQ(fit.error, 0);
        EXPECT_EQ(fit.runs, NamesOfThisSystem());
    }
}

TEST(ProgramFitsHere, AMissingFileIsUnreadableWithTheSystemsCode) {
    TempDir dir;
    // The code the system gives any reading of the same file.
    NothingRead nothing;
    // The callback drops its data, as this call is made only to learn the cause and the error
    // code.
    ASSERT_FALSE(ReadFileInPieces(
        dir.appDir() + "missing.exe", 4096, [](const unsigned char*, std::size_t) {}, &nothing));
    ASSERT_EQ(nothing.cause, NothingRead::OpenFailed);
    // Without a code other than zero here, the comparison below could pass although the check had
    // reported no error at all.
    ASSERT_NE(nothing.error, 0);
    const ProgramFit fit = CheckProgramFitsHere(dir.appDir() + "missing.exe");
    EXPECT_EQ(fit.fault, ProgramFault::Unreadable);
    EXPECT_EQ(fit.error, nothing.error);
    EXPECT_EQ(fit.machine, "");
    EXPECT_EQ(fit.runs, NamesOfThisSystem());
}

} // namespace
