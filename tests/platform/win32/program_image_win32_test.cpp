// The program check on Windows: what this Windows runs, told from this build's word size and the native
// machine the system reports (x64 and x86 under wine64; x86 alone under 32-bit Wine), x86 and x64
// programs against it, a system DLL, and the system's codes for files that cannot be read.
#include "platform/ProgramImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Text.h"
#include "platform/win32/Wide.h"
#include "tests/platform/program_image_headers.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unreadable.h"

namespace {

using namespace platform;
using namespace program_headers;
using testsupport::TempDir;

const std::string kBuiltFor = sizeof(void*) == 8 ? "x64" : "x86";

// What the system says it is natively. GetNativeSystemInfo answers on every Windows this runs on (and
// is not the call the check itself asks first).
bool NativeX64() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}

bool NativeX86() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL;
}

TEST(ProgramFitsHereWin32, ThisWindowsRunsItsOwnMachineAndWow64s) {
    if (!NativeX64() && !NativeX86()) GTEST_SKIP() << "written for x86 and x64 Windows";
    // 64-bit Windows runs 32-bit x86 programs as well; 32-bit Windows nothing else.
    const std::vector<std::string> runs =
        NativeX64() ? std::vector<std::string>{"x64", "x86"} : std::vector<std::string>{"x86"};
    const ProgramFit fit = CheckProgramFitsHere(ExecutablePath());
    std::string told;
    for (const std::string& r : fit.runs)
        told += (told.empty() ? "" : " ") + r;
    RecordProperty("Runs", told);
    EXPECT_EQ(fit.fault, ProgramFault::None);
    EXPECT_EQ(fit.machine, kBuiltFor);
    EXPECT_EQ(fit.runs, runs);
}

// This program's file in the form of an x86 or an x64 program: its own bytes, the machine and the
// optional header's magic written over where they are not its own already.
std::string ThisProgramAs(uint16_t machine) {
    std::string bytes;
    if (!ReadFileBytes(ExecutablePath(), bytes)) return {};
    const uint32_t pe = Get32(bytes, 0x3C);
    Put16(bytes, pe + 4, machine);
    Put16(bytes, pe + 24, machine == 0x8664 ? 0x20B : 0x10B);
    return bytes;
}

TEST(ProgramFitsHereWin32, X86AndX64ProgramsFitWhereTheSystemRunsThem) {
    if (!NativeX64() && !NativeX86()) GTEST_SKIP() << "written for x86 and x64 Windows";
    TempDir dir;
    const struct {
        const char* name;
        uint16_t machine;
        bool runs;
    } programs[] = {
        {"x86", 0x14C, true},
        {"x64", 0x8664, NativeX64()},
    };
    for (const auto& p : programs) {
        SCOPED_TRACE(p.name);
        const std::string path = dir.appDir() + p.name + ".exe";
        ASSERT_TRUE(WriteFileBytes(path, ThisProgramAs(p.machine)));
        const ProgramFit fit = CheckProgramFitsHere(path);
        EXPECT_EQ(fit.fault, p.runs ? ProgramFault::None : ProgramFault::OtherMachine);
        EXPECT_EQ(fit.machine, p.name);
        if (!p.runs) {
            EXPECT_EQ(fit.runs, std::vector<std::string>{"x86"});
        }
    }
}

TEST(ProgramFitsHereWin32, ASystemDllIsNoProgram) {
    wchar_t wide[MAX_PATH * 4];
    const DWORD n = ::GetModuleFileNameW(::GetModuleHandleW(L"kernel32.dll"), wide, MAX_PATH * 4);
    ASSERT_GT(n, 0u);
    std::string path;
    ASSERT_TRUE(win32::FromWide(std::wstring(wide, n), path));
    const ProgramFit fit = CheckProgramFitsHere(path);
    EXPECT_EQ(fit.fault, ProgramFault::NotAProgram) << path;
    EXPECT_EQ(fit.error, 0);
}

TEST(ProgramFitsHereWin32, AProgramBeyondMaxPathFits) {
    TempDir dir;
    std::string folder = dir.appDir();
    for (int i = 0; folder.size() < 300; ++i)
        folder += std::string(40, static_cast<char>('a' + i)) + "\\";
    ASSERT_TRUE(ForceDirectories(folder));
    const std::string path = folder + Utf8ToCp936("升级程序.exe");
    ASSERT_TRUE(CopyFile(ExecutablePath(), path));
    const ProgramFit fit = CheckProgramFitsHere(path);
    EXPECT_EQ(fit.fault, ProgramFault::None);
    EXPECT_EQ(fit.machine, kBuiltFor);
}

TEST(ProgramFitsHereWin32, FilesThatCannotBeReadGiveTheSystemsCode) {
    TempDir dir;
    ASSERT_TRUE(ForceDirectories(dir.appDir() + "folder.exe"));
    ASSERT_TRUE(CopyFile(ExecutablePath(), dir.appDir() + "held.exe"));
    // Another program holds it open and lets no one else read it.
    const testsupport::UnreadableFile held(dir.file("held.exe"));
    ASSERT_TRUE(held.ok());
    const struct {
        const char* name;
        int error;
    } cases[] = {
        {"missing.exe", ERROR_FILE_NOT_FOUND},
        {"no folder\\QZ_Update.exe", ERROR_PATH_NOT_FOUND},
        {"folder.exe", ERROR_ACCESS_DENIED},
        {"held.exe", ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramFit fit = CheckProgramFitsHere(dir.appDir() + c.name);
        EXPECT_EQ(fit.fault, ProgramFault::Unreadable);
        EXPECT_EQ(fit.error, c.error);
        EXPECT_EQ(fit.machine, "");
        EXPECT_FALSE(fit.runs.empty());
    }
}

} // namespace
