#include "engine/ProcessKill.h"

#include <cstdio>
#include <cstdint>

#include "engine/Shared.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Text.h"

std::vector<platform::ProcessEntry> FindProcessesByName(const std::string& name, const std::string& folder) {
    std::vector<platform::ProcessEntry> found;
    // An empty name would match an entry whose file-name part is empty; it names no program.
    if (name.empty()) return found;
    const std::string wanted = platform::AsciiUpper(name);
    for (auto& entry : platform::SnapshotProcesses()) {
        const std::string exe = platform::AsciiUpper(entry.exeFile);
        if (platform::AsciiUpper(FileNamePart(entry.exeFile)) != wanted && exe != wanted) continue;
        // Another folder's copy of the program is another installation's.
        if (platform::RunsProgramIn(entry, folder, FileNamePart(name))) found.push_back(std::move(entry));
    }
    return found;
}

void KillProcessByName(const std::string& name) {
    std::vector<int> pids;
    for (const auto& entry : FindProcessesByName(name, AppDir))
        pids.push_back(entry.pid);
    // The swap follows at once, and a file that an ended program still holds would fail it and roll the
    // whole run back: wait until they have exited. One that cannot be ended is passed over; one that
    // outlasts the wait is left to the swap's own retries.
    platform::TerminateProcesses(pids, kProcessExitWaitMs);
}

std::string GetFileVersionText(const std::string& path) {
    uint32_t ms = 0;
    uint32_t ls = 0;
    if (!platform::ReadFixedFileVersion(path, ms, ls)) return "0.0.0.0";
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF),
                  static_cast<int>(ls >> 16), static_cast<int>(ls & 0xFFFF));
    return text;
}
