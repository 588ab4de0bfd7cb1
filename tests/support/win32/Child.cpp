/*
 * Starts and watches Windows processes for the tests, and makes named copies of the helper
 * program. A Child owns its process handle: the constructor keeps it, Ended() waits on it, and the
 * destructor ends what still runs before closing it.
 */
#include "tests/support/win32/Child.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/TimeFactor.h"

namespace testsupport {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    // The first call only measures. Given an explicit length, it counts no terminating null, so
    // the string gets exactly n characters.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string HelperPath() { return QZ_TEST_HELPER; }

void CopyHelper(const std::string& path, const std::string& word) {
    CopyHelper(path, word, "");
}

void CopyHelper(const std::string& path, const std::string& word, const std::string& record,
                const std::string& cwdRecord) {
    const std::filesystem::path to(Wide(path));
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(std::filesystem::path(Wide(HelperPath())), to,
                               std::filesystem::copy_options::overwrite_existing);
    // The lines go behind the executable's image, which still runs with them. The helper searches
    // only its last 1024 bytes, so the word and both paths must fit in there together.
    std::ofstream out(to, std::ios::binary | std::ios::app);
    out << "\nQZWORD=" << word << "\n";
    if (!record.empty()) out << "QZRECORD=" << record << "\n";
    if (!cwdRecord.empty()) out << "QZCWD=" << cwdRecord << "\n";
    if (!out) throw std::runtime_error("cannot copy the helper to " + path);
}

Child::Child(const std::string& program, const std::vector<std::string>& args) {
    std::wstring commandLine = L"\"" + Wide(program) + L"\"";
    for (const auto& a : args) commandLine += L" \"" + Wide(a) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A failed start leaves process_ null, which started(), Ended(), ExitCode() and the destructor
    // all check.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
}

Child::~Child() {
    if (!process_) return;
    if (!Ended(0)) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(process_);
}

bool Child::Ended(DWORD ms) const {
    // INFINITE is a marker and not a duration, so it is passed on unscaled.
    const DWORD limit = ms == INFINITE ? INFINITE : static_cast<DWORD>(Scaled(std::chrono::milliseconds(ms)).count());
    return process_ && ::WaitForSingleObject(process_, limit) == WAIT_OBJECT_0;
}

DWORD Child::ExitCode() const {
    // A child that never started reports STILL_ACTIVE, the same as one that still runs.
    DWORD code = STILL_ACTIVE;
    if (process_) ::GetExitCodeProcess(process_, &code);
    return code;
}

} // namespace testsupport
