// What this Windows starts: its native machine, this program's own, and the machines its compatibility
// layers run. The calls that tell the latter came with later Windows versions: each is looked up in
// kernel32 at run time, so that the program still starts on Windows 7.
//
// Under Wine (8.0) only the native machine and this program's own are asked of the system: it has
// IsWow64Process2 but neither GetMachineTypeAttributes nor IsWow64GuestMachineSupported, so there the
// fixed rule answers. It also shows x86 and x64 systems alone: ARM64 Windows (its x86, ARM32 and, on
// Windows 11, x64 programs) and a system without WOW64 are never seen under it.
#include "platform/ProgramImage.h"

#include <algorithm>
#include <initializer_list>

#include "platform/win32/Windows.h"

namespace platform::image {

namespace {

constexpr USHORT kX86 = IMAGE_FILE_MACHINE_I386;
constexpr USHORT kX64 = IMAGE_FILE_MACHINE_AMD64;
constexpr USHORT kArm64 = IMAGE_FILE_MACHINE_ARM64;
constexpr USHORT kArm = IMAGE_FILE_MACHINE_ARMNT; // Thumb-2: what 32-bit ARM Windows runs
constexpr USHORT kIa64 = IMAGE_FILE_MACHINE_IA64;
constexpr int kUserEnabled = 1; // MACHINE_ATTRIBUTES: programs of the machine run in user mode

// Declared here: the headers offer them only to programs that need Windows 10 or later.
using IsWow64Process2Call = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);      // Windows 10 1511
using IsWow64GuestMachineSupportedCall = HRESULT(WINAPI*)(USHORT, BOOL*); // Windows 10 1709
using GetMachineTypeAttributesCall = HRESULT(WINAPI*)(USHORT, int*);      // Windows 11; MACHINE_ATTRIBUTES

template <typename Call> Call Kernel32(const char* name) {
    return reinterpret_cast<Call>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

USHORT NativeMachine() {
    if (const auto isWow64Process2 = Kernel32<IsWow64Process2Call>("IsWow64Process2")) {
        USHORT process = 0, native = 0;
        if (isWow64Process2(::GetCurrentProcess(), &process, &native) && native != 0) return native;
    }
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_INTEL:
        return kX86;
    case PROCESSOR_ARCHITECTURE_AMD64:
        return kX64;
    case PROCESSOR_ARCHITECTURE_ARM64:
        return kArm64;
    case PROCESSOR_ARCHITECTURE_ARM:
        return kArm;
    case PROCESSOR_ARCHITECTURE_IA64:
        return kIa64;
    default:
        return 0;
    }
}

// As the loader mapped this program: it runs, so its machine can be started.
USHORT OwnMachine() {
    const auto* base = reinterpret_cast<const unsigned char*>(::GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew)->FileHeader.Machine;
}

// Before the calls that tell it, the documented rule: 64-bit Windows runs 32-bit x86 programs through
// WOW64; ARM64 Windows runs x86 and ARM32 programs as well.
bool FixedRuleRuns(USHORT native, USHORT guest) {
    if (guest == kX86) return native == kX64 || native == kArm64 || native == kIa64;
    return guest == kArm && native == kArm64;
}

} // namespace

Runnable ThisSystemRuns() {
    std::vector<USHORT> codes;
    const auto add = [&codes](USHORT code) {
        if (code != 0 && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    };
    const USHORT native = NativeMachine();
    add(native);
    add(OwnMachine());
    const auto attributes = Kernel32<GetMachineTypeAttributesCall>("GetMachineTypeAttributes");
    const auto guestSupported = Kernel32<IsWow64GuestMachineSupportedCall>("IsWow64GuestMachineSupported");
    for (const USHORT guest : {kX86, kX64, kArm64, kArm}) {
        if (attributes) {
            int a = 0;
            if (SUCCEEDED(attributes(guest, &a)) && (a & kUserEnabled)) add(guest);
        } else if (guestSupported) {
            BOOL supported = FALSE;
            if (SUCCEEDED(guestSupported(guest, &supported)) && supported) add(guest);
        } else if (FixedRuleRuns(native, guest)) {
            add(guest);
        }
    }
    Runnable runs{Format::Pe, {}};
    for (const USHORT code : codes)
        runs.machines.push_back(Machine{code, 0, false});
    return runs;
}

} // namespace platform::image
