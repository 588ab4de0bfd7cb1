/*
 * Holds the values shared for one run and the helpers that take cp936 paths and keys apart. The
 * loops over bytes step across a lead byte together with its trail byte, since a trail byte may be
 * 0x5C, the code of a backslash. FileNamePart and FolderPart cut at the same delimiter, so folder
 * and name joined give the path again.
 */
#include "engine/Shared.h"

#include "platform/Text.h"

std::string AppDir;
std::unique_ptr<TStringList> UpdateList;
std::atomic<bool> UpdateOk{true};
std::atomic<bool> StopUpdate{false};
std::atomic<bool> CheckDone{false};
bool SelfUpdate = false;
bool SelfInStep = false;
std::string JBFileName;
std::string FileVer;

std::string T(std::string_view utf8) { return platform::Utf8ToCp936(utf8); }

std::string FileNamePart(std::string_view path) {
    std::size_t at = platform::FindLastDelimiter(path, "\\:");
    return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

std::string BackslashesToSlashes(std::string_view path) {
    std::string s(path);
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (platform::IsCp936LeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ++i;
        else if (s[i] == '\\') s[i] = '/';
    }
    return s;
}

std::string FolderPart(std::string_view path) {
    std::size_t at = platform::FindLastDelimiter(path, "\\:");
    return at == std::string_view::npos ? std::string() : std::string(path.substr(0, at + 1));
}

bool IsUnsafeRelativeName(std::string_view name) {
    if (!name.empty() && (name.front() == '\\' || name.front() == '/')) return true;
    if (name.find(':') != std::string_view::npos) return true; // ':' is never a cp936 trail byte
    // Pieces between separators, read as the file system will: a trail byte 0x5C is no separator.
    std::size_t start = 0;
    // The index runs one past the end so that the last piece is tested too: "a\.." is caught
    // there, while "a..b" is a single piece and passes.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && platform::IsCp936LeadByte(static_cast<unsigned char>(name[i])) &&
            i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (i == name.size() || name[i] == '\\' || name[i] == '/') {
            if (name.substr(start, i - start) == "..") return true;
            start = i + 1;
        }
    }
    return false;
}

// The folder does not matter, so "sub\QZ_Update.exe" matches as well; letter case does.
bool IsSelfEntry(std::string_view key) { return FileNamePart(key) == SelfExeName; }
