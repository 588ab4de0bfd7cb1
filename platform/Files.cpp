// The file services that need no call of the system themselves.
#include "platform/Files.h"

#include "platform/PathSpelling.h"
#include "platform/SystemError.h"
#include "platform/Text.h"

namespace platform {

bool DeleteFileOverReadOnly(const std::string& path) {
    const bool cleared = ClearReadOnly(path);
    if (DeleteFile(path))
        return true;
    // The caller may want to say why it stays: the delete's error, not the mark's.
    const int error = LastSystemError();
    if (cleared)
        SetReadOnly(path, true);
    SetLastSystemError(error);
    return false;
}

std::string MatchExistingPath(const std::string& path) {
    std::string out;
    bool exists = true; // every part so far names something that exists
    std::size_t i = 0;
    while (i < path.size()) {
        if (path[i] == '\\' || path[i] == '/') {
            out += path[i++];
            continue;
        }
        std::size_t j = i;
        while (j < path.size() && path[j] != '\\' && path[j] != '/')
            j += IsCp936LeadByte(static_cast<unsigned char>(path[j])) && j + 1 < path.size() ? 2 : 1;
        std::string part = path.substr(i, j - i);
        if (exists && part != "." && part != "..") {
            std::string spelt;
            if (SpellingInFolder(out, part, spelt))
                part = spelt;
            else
                exists = false;
        }
        out += part;
        i = j;
    }
    return out;
}

} // namespace platform
