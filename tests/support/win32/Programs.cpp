/*
 * Runs other programs for the tests, counts this process's own threads and holds files open.
 * RunProgram() and RunningProgram both go through Start(), which builds the command line and hands
 * back a process handle that the caller must close. RunProgram() waits for the end and returns the
 * exit code, while RunningProgram keeps the handle until Kill().
 */
#include "tests/support/Programs.h"

#include "tests/support/win32/Child.h"

#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

// One argument as the C runtime of the started program splits it back out of the command line.
std::wstring Quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are escapes only in front of a quote. For one backslash and a quote, 1 * 2 +
        // 1 = 3 backslashes are written before the quote; in a\b the single one stays as it is.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

} // namespace

// Starts a program with its output discarded (the error output into `errWrite` when given); the
// process handle, or none.
HANDLE Start(const std::string& program, const std::vector<std::string>& args, HANDLE errWrite) {
    std::wstring commandLine = Quoted(Wide(program));
    for (const auto& a : args) commandLine += L" " + Quoted(Wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // Input and output stay null, so what the program prints is dropped. The error handle is null
    // too unless the caller gave one.
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi{};
    // Handles are inherited only when there is an error pipe to pass on. CreateProcessW may write
    // into the command line, so it gets the string's own buffer.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, errWrite != nullptr, CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

int RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* err) {
    HANDLE errRead = nullptr, errWrite = nullptr;
    if (err) {
        err->clear();
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        // Both ends come out inheritable. The read end is then withdrawn from inheritance, so the
        // program receives the write end alone.
        if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) return -1;
        ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    }
    const HANDLE process = Start(program, args, errWrite);
    // This must come before the read loop. The pipe reports its end only once every write handle
    // is closed, so with our copy still open ReadFile would wait for good after the program has
    // ended.
    if (errWrite) ::CloseHandle(errWrite);
    if (err) {
        char buf[4096];
        DWORD got = 0;
        while (process && ::ReadFile(errRead, buf, sizeof buf, &got, nullptr) && got > 0) err->append(buf, got);
        ::CloseHandle(errRead);
    }
    if (!process) return -1;
    DWORD code = static_cast<DWORD>(-1);
    // A program still running after two minutes is ended with code 255. The second wait lets that
    // take effect before the exit code is read; for a program that has already ended it returns at
    // once.
    if (::WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) ::TerminateProcess(process, 255);
    ::WaitForSingleObject(process, 10000);
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return static_cast<int>(code);
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args) {
    const HANDLE process = Start(program, args, nullptr);
    if (process) handle_ = reinterpret_cast<std::intptr_t>(process);
}

RunningProgram::~RunningProgram() { Kill(); }

void RunningProgram::Kill() {
    // The value -1 means that no process is held, so the destructor does nothing after an earlier
    // Kill().
    if (handle_ == -1) return;
    const auto process = reinterpret_cast<HANDLE>(handle_);
    ::TerminateProcess(process, 9);
    ::WaitForSingleObject(process, 10000);
    ::CloseHandle(process);
    handle_ = -1;
}

// The system keeps threads of its own in the process (a pool that HTTP and file services wake, and
// that lingers a while after them); they start in ntdll. The program's own threads start elsewhere.
bool SystemThread(DWORD id) {
    using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    // Looked up once, on the first call. If the function can't be found, no thread is taken for a
    // system thread and ThreadCount() counts them all.
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    const HANDLE thread = ::OpenThread(THREAD_QUERY_INFORMATION, FALSE, id);
    if (!thread || !query) return false;
    void* start = nullptr;
    const bool known = query(thread, 9 /* the Win32 start address */, &start, sizeof start, nullptr) == 0;
    ::CloseHandle(thread);
    HMODULE module = nullptr;
    return known &&
           ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(start), &module) &&
           module == ::GetModuleHandleW(L"ntdll.dll");
}

int ThreadCount() {
    int n = 0;
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // The snapshot holds the threads of every process whatever id is asked for, hence the check of
    // the owner.
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == ::GetCurrentProcessId() && !SystemThread(entry.th32ThreadID)) ++n;
    ::CloseHandle(snapshot);
    return n;
}

void MakeRecordingProgram(const std::string& path, const std::string& record) {
    CopyHelper(path, "started", record);
}

HeldFile::HeldFile(std::string path) : path_(std::move(path)) {
    // Others may open the file for reading only: writing, renaming and deleting fail while the
    // handle is open. The backup flag lets a folder be held in the same way.
    const HANDLE h = ::CreateFileW(Wide(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ok_ = h != INVALID_HANDLE_VALUE;
    handle_ = ok_ ? h : nullptr;
}

HeldFile::~HeldFile() {
    if (handle_) ::CloseHandle(static_cast<HANDLE>(handle_));
}

std::string ProgramForThisSystem() {
    std::ifstream in(std::filesystem::path(Wide(HelperPath())), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace testsupport
