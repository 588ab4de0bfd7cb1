// Processes: the system's snapshot and termination, and the starts of WinExec and ShellExecute.
#include "platform/Process.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Wide.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

// The folder of a full path ("" when it has none).
std::wstring FolderOf(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"\\:");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// Starts a command line with the given working folder; `program` names the program file itself when
// it is given, so that nothing of the command line is searched for it.
bool Start(const wchar_t* program, std::wstring commandLine, const std::wstring& folder, WORD show, DWORD flags) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return false;
    win32::Handle process(pi.hProcess), thread(pi.hThread);
    return true;
}

// Starts a program as WinExec does, with its folder as its working folder. The path is quoted, so
// that no part of a folder name with blanks is taken for the program.
bool Start(const std::string& path, WORD show, DWORD flags) {
    std::wstring wide;
    if (!win32::WidePath(path, wide) || wide.empty()) return false;
    return Start(nullptr, L"\"" + wide + L"\"", FolderOf(wide), show, flags);
}

// The TOKEN_USER of a process's token; empty when it cannot be read.
std::vector<BYTE> TokenUserOf(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    win32::Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
    return user;
}

// Whether the process runs under the current user's account (elevated or not). Another user's
// process may still be opened by an administrator, so its token's user is compared with ours; a token
// that cannot be read is not ours.
bool CurrentUsers(HANDLE process) {
    const std::vector<BYTE> theirs = TokenUserOf(process);
    const std::vector<BYTE> ours = TokenUserOf(::GetCurrentProcess());
    if (theirs.empty() || ours.empty()) return false;
    return ::EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                      reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

const std::wstring kUncPrefix = L"\\\\?\\UNC\\", kPrefix = L"\\\\?\\";

std::wstring WithoutPrefix(const std::wstring& path) {
    if (path.compare(0, kUncPrefix.size(), kUncPrefix) == 0) return L"\\\\" + path.substr(kUncPrefix.size());
    if (path.compare(0, kPrefix.size(), kPrefix) == 0) return path.substr(kPrefix.size());
    return path;
}

// The full path of a path; beyond MAX_PATH a path is only opened or read with the "\\?\" prefix, so
// then it has it. Empty when it cannot be made full.
std::wstring FullForTheSystem(const std::wstring& path, std::wstring& full) {
    full.assign(32768, L'\0');
    const DWORD n = ::GetFullPathNameW(WithoutPrefix(path).c_str(), static_cast<DWORD>(full.size()),
                                       full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        full.clear();
        return {};
    }
    full.resize(n);
    return full.size() < MAX_PATH             ? full
           : full.compare(0, 2, L"\\\\") == 0 ? kUncPrefix + full.substr(2)
                                              : kPrefix + full;
}

// A path in one spelling, so that two spellings of one file compare equal without regard to case:
// without the "\\?\" prefix, full, "\" separators, no "." or ".." parts, long names for short ones
// where the path exists.
std::wstring OneSpelling(const std::wstring& path) {
    std::wstring full;
    const std::wstring asked = FullForTheSystem(path, full);
    if (asked.empty()) return WithoutPrefix(path);
    std::wstring longer(32768, L'\0');
    const DWORD n = ::GetLongPathNameW(asked.c_str(), longer.data(), static_cast<DWORD>(longer.size()));
    if (n == 0 || n >= longer.size()) return full;
    longer.resize(n);
    return WithoutPrefix(longer);
}

// What the file system knows a file by, whichever path leads to it (another drive letter for the same
// folder, a network drive and its UNC path, a junction): its volume's serial number and its number on
// that volume. The 128-bit form where the system gives it (the 64-bit index need not be unique on
// every file system), and the 64-bit form.
struct FileIdentity {
    bool wide = false;
    ULONGLONG wideVolume = 0;
    FILE_ID_128 wideId{};
    bool narrow = false;
    DWORD volume = 0;
    ULONGLONG index = 0;
};

// FileIdInfo and its record, which the headers give only to programs for newer systems than ours;
// older systems refuse the class, and the 64-bit form then stands alone.
constexpr int kFileIdInfoClass = 18;
struct FileIdInfoRecord {
    ULONGLONG VolumeSerialNumber;
    FILE_ID_128 FileId;
};

// An id of nothing but zeros or nothing but ones numbers no file.
bool Numbers(const FILE_ID_128& id) {
    bool zeros = true, ones = true;
    for (BYTE b : id.Identifier) {
        zeros = zeros && b == 0;
        ones = ones && b == 0xFF;
    }
    return !zeros && !ones;
}

FileIdentity IdentityOf(const std::wstring& path) {
    FileIdentity identity;
    std::wstring full;
    const std::wstring asked = FullForTheSystem(path, full);
    if (asked.empty()) return identity;
    // Its attributes alone, and every sharing: a running program's image is open without write
    // sharing, and a file that another program holds still tells what it is.
    win32::Handle file(::CreateFileW(asked.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return identity;
    FileIdInfoRecord id{};
    if (::GetFileInformationByHandleEx(file.get(), static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileIdInfoClass),
                                       &id, sizeof id) &&
        Numbers(id.FileId)) {
        identity.wide = true;
        identity.wideVolume = id.VolumeSerialNumber;
        identity.wideId = id.FileId;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file.get(), &info)) {
        const ULONGLONG index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        if (index != 0 && index != ~0ULL) {
            identity.narrow = true;
            identity.volume = info.dwVolumeSerialNumber;
            identity.index = index;
        }
    }
    return identity;
}

enum class Same { Yes, No, Unknown };

// The forms that both sides have are compared, the 128-bit one first.
Same SameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.wide && b.wide)
        return a.wideVolume == b.wideVolume &&
                       std::memcmp(a.wideId.Identifier, b.wideId.Identifier, sizeof a.wideId.Identifier) == 0
                   ? Same::Yes
                   : Same::No;
    if (a.narrow && b.narrow) return a.volume == b.volume && a.index == b.index ? Same::Yes : Same::No;
    return Same::Unknown;
}

} // namespace

std::vector<ProcessEntry> SnapshotProcesses() {
    std::vector<ProcessEntry> result;
    win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return result;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        ProcessEntry e;
        e.pid = static_cast<int>(entry.th32ProcessID);
        // As the ANSI snapshot gives it: '?' for what cp936 cannot hold.
        e.exeFile = win32::FromWideLossy(entry.szExeFile);
        result.push_back(std::move(e));
    }
    return result;
}

bool RunsProgramIn(const ProcessEntry& process, const std::string& folder, const std::string& fileName) {
    if (process.pid <= 0) return false;
    // A process that cannot be opened (a protected one, or one that has ended) is left alone.
    win32::Handle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process.pid)));
    if (!handle || !CurrentUsers(handle.get())) return false;
    std::wstring image(32768, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    if (!::QueryFullProcessImageNameW(handle.get(), 0, image.data(), &size)) return false;
    image.resize(size);
    std::wstring wanted;
    if (!win32::WidePath(folder + fileName, wanted) || wanted.empty()) return false;
    // The program is the folder's file itself, whichever way either path spells it; the spelling is
    // compared only where the file system cannot tell (a file that cannot be opened even for its
    // attributes, or a file system that numbers no files).
    const Same same = SameFile(IdentityOf(image), IdentityOf(wanted));
    if (same != Same::Unknown) return same == Same::Yes;
    const std::wstring a = OneSpelling(image), b = OneSpelling(wanted);
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

bool TerminateProcess(int pid) {
    if (pid <= 0) return false;
    win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    return process && ::TerminateProcess(process.get(), 0);
}

bool TerminateProcesses(const std::vector<int>& pids, unsigned timeoutMs) {
    // TerminateProcess returns at once; the process object is signalled once the system has ended the
    // process and closed its files.
    std::vector<win32::Handle> ended;
    bool all = true;
    for (int pid : pids) {
        if (pid <= 0) continue;
        win32::Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
        if (!process) {
            // Where it may be ended but not waited for, it is ended all the same.
            if (TerminateProcess(pid)) all = false;
            continue;
        }
        // One that is already on its way out refuses the request; it is waited for all the same.
        ::TerminateProcess(process.get(), 0);
        ended.push_back(std::move(process));
    }
    const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
    for (const auto& process : ended) {
        const ULONGLONG now = ::GetTickCount64();
        const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (::WaitForSingleObject(process.get(), left) != WAIT_OBJECT_0) all = false;
    }
    return all;
}

bool StartProgram(const std::string& path, bool hidden) {
    return Start(path, hidden ? SW_HIDE : SW_SHOWNORMAL, 0);
}

bool ShellOpen(const std::string& path) {
    std::wstring wide;
    if (!win32::WidePath(path, wide) || wide.empty()) return false;
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

ScriptLanguage NativeScriptLanguage() { return ScriptLanguage::WindowsBatch; }

void Utf8Arguments(int& argc, char**& argv) {
    int n = 0;
    win32::LocalMemory list(::CommandLineToArgvW(::GetCommandLineW(), &n));
    if (!list || n <= 0) return;
    // Kept for the life of the program, as the C runtime keeps its own.
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    texts.assign(static_cast<std::size_t>(n), std::string());
    const auto* wide = static_cast<wchar_t**>(list.get());
    for (int i = 0; i < n; ++i)
        if (!win32::ToUtf8(wide[i], texts[static_cast<std::size_t>(i)])) return;
    pointers.clear();
    for (auto& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = n;
    argv = pointers.data();
}

namespace {

// A folder reached through a network path ("\\server\share\..." or its long form): the command interpreter
// cannot work in one, it falls back to the Windows folder.
bool IsNetworkPath(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return true;
    if (path.rfind(L"\\\\", 0) != 0) return false;
    // "\\?\C:\..." and "\\.\C:\..." are local paths in their long form.
    return !(path.size() >= 6 && (path[2] == L'?' || path[2] == L'.') && path[3] == L'\\' && path[5] == L':');
}

bool HasPercent(const std::wstring& path) { return path.find(L'%') != std::wstring::npos; }

bool Startable(const std::wstring& path) { return !(HasPercent(path) && IsNetworkPath(path)); }

} // namespace

bool ScriptStartable(const std::string& path) {
    std::wstring wide;
    if (!win32::WidePath(path, wide) || wide.empty()) return false;
    return Startable(wide);
}

bool StartDetachedScript(const std::string& path) {
    // The command interpreter runs the batch in a console of its own that is never shown. The batch is
    // named by its full path, so that it is found whatever folder the interpreter ends up working in: in
    // a network folder it cannot work, and takes the Windows folder. "/s" strips the outer pair of quotes
    // alone, so the quoted path is one name even with "&" or brackets in it.
    //
    // It expands "%" in its own command line, though. A path with one is named by its file name alone
    // instead, with ".\" so that it is found in the working folder also where the system no longer looks
    // there for a bare name (NoDefaultCurrentDirectoryInExePath); from a network folder that cannot work
    // (ScriptStartable).
    std::wstring wide;
    if (!win32::WidePath(path, wide) || wide.empty()) return false;
    const std::wstring folder = FolderOf(wide);
    const std::wstring name = wide.substr(folder.size());
    if (folder.empty() || name.empty() || name.find_first_of(L"%\"") != std::wstring::npos) return false;
    if (!Startable(wide)) return false;
    wchar_t system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    const std::wstring interpreter = std::wstring(system, n) + L"\\cmd.exe";
    const std::wstring script = HasPercent(wide) ? L".\\" + name : wide;
    return Start(interpreter.c_str(), L"\"" + interpreter + L"\" /d /s /c \"\"" + script + L"\"\"", folder, SW_HIDE,
                 CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
}

} // namespace platform
