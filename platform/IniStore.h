#pragma once
// How the INI reader and writer reach the file system: the identity of a file's state, a whole read,
// a replacing write and an append. Each platform has its own; IniFile's parse and edit logic is shared.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/IniFile.h"

namespace platform::inistore {

// What tells one state of a file from another without reading it: the file itself, its size and the
// times of its last change (the change time moves with every change of content or attributes).
struct Identity {
    uint64_t volume = 0;
    uint64_t index = 0;
    int64_t size = -1; // -1 matches no file
    int64_t writeTime = 0;
    int64_t changeTime = 0;
    bool operator==(const Identity&) const = default;
};

[[noreturn]] inline void WriteFailed(const std::string& path) { throw IniWriteError("Unable to write to " + path); }

// The identity of the plain file at `path` now; false when there is none (absent, a folder...).
bool IdentityOf(const std::string& path, Identity& id);
// Reads the plain file whole. `id` gets its identity when it stayed the same from before the first
// byte to after the last, so that the text can stand for that identity. False when it cannot be read.
bool ReadWithIdentity(const std::string& path, std::string& text, std::optional<Identity>& id);
// Replaces the file with `text` so that a failed write leaves the former content; a missing file is
// created. `written` gets the new file's identity when known. Throws IniWriteError.
void Store(const std::string& path, const std::string& text, std::optional<Identity>& written);
// Appends `line` when the file is still `expected` and an append stands for a rewrite (a plain file
// of its own that may be written). False, having written nothing, when it does not. Throws
// IniWriteError when the write fails (a part of the line is taken back). `after` gets the identity
// that the file has afterwards, when known.
bool Append(const std::string& path, const Identity& expected, const std::string& line,
            std::optional<Identity>& after);

} // namespace platform::inistore
