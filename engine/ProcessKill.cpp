#include "engine/ProcessKill.h"

#include <cstdio>
#include <cstdint>

#include "engine/Shared.h"
#include "platform/FileVersion.h"
#include "platform/Process.h"
#include "platform/Text.h"

void KillProcessByName(const std::string& name) {
    // An empty name would match an entry whose file-name part is empty; it names no program.
    if (name.empty()) return;
    const std::string wanted = platform::AsciiUpper(name);
    for (const auto& entry : platform::SnapshotProcesses()) {
        const std::string exe = platform::AsciiUpper(entry.exeFile);
        if (platform::AsciiUpper(FileNamePart(entry.exeFile)) == wanted || exe == wanted)
            platform::TerminateProcess(entry.pid); // one that cannot be ended is passed over
    }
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
