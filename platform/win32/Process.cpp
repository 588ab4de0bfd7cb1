// Processes: the system's snapshot and termination, and the starts of WinExec and ShellExecute.
#include "platform/Process.h"

#include "platform/win32/Handles.h"
#include "platform/win32/Wide.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace platform {

namespace {

// The folder of a full path ("" when it has none).
std::wstring FolderOf(const std::wstring& path) {
    const std::size_t at = path.find_last_of(L"\\:");
    return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// Starts a command line as WinExec does, with the program's folder as its working folder. The path
// is quoted, so that no part of a folder name with blanks is taken for the program.
bool Start(const std::string& path, WORD show, DWORD flags) {
    std::wstring wide;
    if (!win32::WidePath(path, wide) || wide.empty()) return false;
    std::wstring commandLine = L"\"" + wide + L"\"";
    const std::wstring folder = FolderOf(wide);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = show;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &si, &pi))
        return false;
    win32::Handle process(pi.hProcess), thread(pi.hThread);
    return true;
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

// The snapshot names processes by image name alone, and termination by name keeps to that.
bool RunsProgramIn(const ProcessEntry&, const std::string&, const std::string&) { return true; }

bool TerminateProcess(int pid) {
    if (pid <= 0) return false;
    win32::Handle process(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    return process && ::TerminateProcess(process.get(), 0);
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

bool StartDetachedScript(const std::string& path) {
    // The command interpreter runs the batch in a console of its own that is never shown.
    return Start(path, SW_HIDE, CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP);
}

} // namespace platform
