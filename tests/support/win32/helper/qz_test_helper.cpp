// A small Windows program that the tests start, name as they need (a managed program, an updater) and
// end. It carries a version resource. Its behaviour:
//   (no arguments)          appends "<word> <show mode>" to starts.txt in its own folder and ends; the
//                           word is what a copy carries at its end ("QZWORD=<word>"), else "helper";
//                           a copy that also carries "QZRECORD=<file>" appends "<word>" alone to that file;
//                           one that carries "QZCWD=<file>" first appends its working folder to that file
//   sleep <ms>              waits, then ends
//   mutex <name> <file> <ms> creates the named mutex, writes "taken" or "held" to the file, waits
//   closedmutex <name> <file> <ms>  the same with a mutex whose access list grants nobody anything, as
//                           one made by a program of other rights is closed to this user
//   hold <file> <ready> <ms> opens the file for reading, letting others read it alone (no rename, no
//                           delete), writes "held" to the file <ready>, waits, then closes it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring OwnPath() {
    wchar_t buf[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
    std::wstring path(buf, n);
    // Wine names a program started from a network path "UNC\server\share\...", without its two backslashes.
    if (path.rfind(L"UNC\\", 0) == 0) path = L"\\\\" + path.substr(4);
    return path;
}

// A value that a copy of this program carries behind its image ("<key>=<value>" on a line), else `otherwise`.
std::string Carried(const std::wstring& self, const std::string& key, const std::string& otherwise) {
    FILE* f = ::_wfopen(self.c_str(), L"rb");
    if (!f) return otherwise;
    std::string tail(1024, '\0');
    std::fseek(f, -1024, SEEK_END);
    tail.resize(std::fread(tail.data(), 1, tail.size(), f));
    std::fclose(f);
    const std::size_t at = tail.rfind("\n" + key + "=");
    if (at == std::string::npos) return otherwise;
    std::string value = tail.substr(at + key.size() + 2);
    return value.substr(0, value.find_first_of("\r\n"));
}

std::wstring FromUtf8(const std::string& utf8) {
    std::wstring w(utf8.size(), L'\0');
    w.resize(static_cast<std::size_t>(
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), static_cast<int>(w.size()))));
    return w;
}

std::string Utf8(const std::wstring& w) {
    std::string s(w.size() * 3, '\0');
    s.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                                            static_cast<int>(s.size()), nullptr, nullptr)));
    return s;
}

void Append(const std::wstring& file, const std::string& line) {
    FILE* f = ::_wfopen(file.c_str(), L"ab");
    if (!f) return;
    std::fputs(line.c_str(), f);
    std::fclose(f);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 1) {
        const std::wstring self = OwnPath();
        STARTUPINFOW si{};
        si.cb = sizeof si;
        ::GetStartupInfoW(&si);
        const int show = (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : -1;
        const std::string word = Carried(self, "QZWORD", "helper");
        const std::string record = Carried(self, "QZRECORD", "");
        const std::string cwdRecord = Carried(self, "QZCWD", "");
        if (!cwdRecord.empty()) {
            wchar_t cwd[32768];
            const DWORD n = ::GetCurrentDirectoryW(32768, cwd);
            Append(FromUtf8(cwdRecord), Utf8(std::wstring(cwd, n < 32768 ? n : 0)) + "\n");
        }
        if (!record.empty()) {
            Append(FromUtf8(record), word + "\n");
            return 0;
        }
        Append(self.substr(0, self.find_last_of(L'\\') + 1) + L"starts.txt", word + " " + std::to_string(show) + "\n");
        return 0;
    }
    const std::wstring mode = argv[1];
    if (mode == L"sleep" && argc == 3) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if ((mode == L"mutex" || mode == L"closedmutex") && argc == 5) {
        // An empty access list (not a missing one, which grants everything).
        SECURITY_DESCRIPTOR sd;
        ACL acl;
        ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        ::InitializeAcl(&acl, sizeof acl, ACL_REVISION);
        ::SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
        SECURITY_ATTRIBUTES closed{sizeof closed, &sd, FALSE};
        const HANDLE mutex = ::CreateMutexW(mode == L"closedmutex" ? &closed : nullptr, FALSE, argv[2]);
        const bool taken = mutex && ::GetLastError() == ERROR_ALREADY_EXISTS;
        Append(argv[3], taken ? "taken\n" : "held\n");
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        if (mutex) ::CloseHandle(mutex);
        return 0;
    }
    if (mode == L"hold" && argc == 5) {
        const HANDLE file = ::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        Append(argv[3], "held\n");
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        ::CloseHandle(file);
        return 0;
    }
    return 2;
}
