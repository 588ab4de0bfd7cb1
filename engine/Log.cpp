#include "engine/Log.h"

#include <vector>

#include "engine/Shared.h"
#include "platform/Files.h"

std::unique_ptr<platform::LogStream> LogStream;

namespace {

constexpr std::size_t KeepBelow = 2000; // a longer log loses its first TrimLines lines at start
constexpr std::size_t TrimLines = 500;

// Lines end at CR LF, a lone CR or a lone LF; a line end at the very end starts no further line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text, start, i - start);
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text, start);
    return lines;
}

} // namespace

std::string LogFilePath() { return AppDir + "Update_Log.txt"; }

std::string FormatLogLine(platform::TDateTime when, const std::string& message) {
    return platform::FormatLogTime(when) + "--" + message + "\r\n";
}

void TrimLogFile() {
    const std::string path = LogFilePath();
    if (!platform::FileExists(path)) return;
    std::vector<std::string> lines = SplitLines(platform::ReadWholeFileShared(path));
    std::size_t drop = 0;
    if (lines.size() > KeepBelow) {
        // The first lines go one by one, with a pause of 1 ms after each removal.
        const platform::FineTimer fine;
        for (; drop < TrimLines; ++drop) platform::Sleep(1);
    }
    std::string out;
    for (std::size_t i = drop; i < lines.size(); ++i) {
        out += lines[i];
        out += "\r\n";
    }
    platform::RewriteFileExclusive(path, out);
}

void OpenLogFile() {
    const std::string path = LogFilePath();
    LogStream.reset();
    auto mode = platform::FileExists(path) ? platform::LogStream::Mode::OpenExisting
                                           : platform::LogStream::Mode::CreateNew;
    LogStream = std::make_unique<platform::LogStream>(path, mode);
}

void WriteLog(const std::string& message) {
    try {
        if (!LogStream) return;
        LogStream->AppendAtEnd(FormatLogLine(platform::Now(), message));
    } catch (...) {
        // A lost log line must never stop the run.
    }
}
