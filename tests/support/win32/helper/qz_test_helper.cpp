// A small Windows program that the tests start, name as they need (a managed program, an updater) and
// end. It carries a version resource. Its behaviour:
//   (no arguments)          appends "<word> <show mode>" to starts.txt in its own folder and ends; the
//                           word is what a copy carries at its end ("QZWORD=<word>"), else "helper"
//   sleep <ms>              waits, then ends
//   mutex <name> <file> <ms> creates the named mutex, writes "taken" or "held" to the file, waits
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring OwnPath() {
    wchar_t buf[32768];
    const DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
    return std::wstring(buf, n);
}

// The word a copy of this program carries behind its image.
std::string Word(const std::wstring& self) {
    FILE* f = ::_wfopen(self.c_str(), L"rb");
    if (!f) return "helper";
    std::string tail(256, '\0');
    std::fseek(f, -256, SEEK_END);
    tail.resize(std::fread(tail.data(), 1, tail.size(), f));
    std::fclose(f);
    const std::size_t at = tail.rfind("QZWORD=");
    if (at == std::string::npos) return "helper";
    std::string word = tail.substr(at + 7);
    return word.substr(0, word.find_first_of("\r\n"));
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
        Append(self.substr(0, self.find_last_of(L'\\') + 1) + L"starts.txt",
               Word(self) + " " + std::to_string(show) + "\n");
        return 0;
    }
    const std::wstring mode = argv[1];
    if (mode == L"sleep" && argc == 3) {
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
        return 0;
    }
    if (mode == L"mutex" && argc == 5) {
        const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, argv[2]);
        const bool taken = mutex && ::GetLastError() == ERROR_ALREADY_EXISTS;
        Append(argv[3], taken ? "taken\n" : "held\n");
        ::Sleep(static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10)));
        if (mutex) ::CloseHandle(mutex);
        return 0;
    }
    return 2;
}
