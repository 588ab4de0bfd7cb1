#pragma once
// File system services. Paths are cp936 texts; either "\" or "/" separates their parts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// cp936 path with either separator -> the native path of the file system as UTF-8 text ("/" separators
// on POSIX; on Windows "\" separators, the UTF-16 name written in UTF-8).
// Fails (returns false) when the text cannot be converted.
bool ToNativePath(const std::string& path, std::string& native);
// Native name (as the file system reports it) -> cp936 text; false when cp936 cannot represent it.
bool FromNativeName(const std::string& native, std::string& cp936);

bool FileExists(const std::string& path);      // true only for a file, never for a folder
bool DirectoryExists(const std::string& path); // true only for a folder
// Creates the folder and every missing folder above it; true when it exists afterwards.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
// Renames a file; fails when the new name exists or its folder is missing (no replace).
bool MoveFile(const std::string& from, const std::string& to);
// Renames a file onto the name of another file, which it replaces in the same step: the name holds the
// one or the other at every moment. (A delete and then a rename leave it empty in between, and for good
// where the delete is only marked because another program still holds the file, as a virus scanner does
// on Windows: the rename then fails.) A read-only mark on the file replaced does not keep it. On Windows
// a file there that another program holds open cannot be replaced: that is tried again for about a
// second. False, both files as they were, when it cannot; never replaces a folder.
bool MoveFileOver(const std::string& from, const std::string& to);
// Copies a file, replacing the target.
bool CopyFile(const std::string& from, const std::string& to);
bool SetReadOnly(const std::string& path, bool readOnly);
// Clears a file's read-only mark where it keeps the file from being deleted or replaced (the attribute on
// Windows; a file copied from a disc or an archive has it). True when it was set and is cleared now, so
// that the caller can set it again. On Linux a file's mode never keeps it from going: nothing to do, false.
bool ClearReadOnly(const std::string& path);
// Deletes a file that a read-only mark would keep (a folder copied from a disc or an archive is read-only
// throughout); the mark comes back when the file stays all the same, and the system's error tells why.
bool DeleteFileOverReadOnly(const std::string& path);
// Before a downloaded file takes an old file's place: on Linux it gets the old file's access rights
// (read, write and run; never the set-user-ID or set-group-ID bit), or, with no old file, the right to
// run when it is a program (an executable image or a script with "#!"); downloads are saved without
// those rights. On Windows it gets the old file's attributes (read-only, hidden, system...).
// Best effort: failures are ignored.
void PrepareReplacement(const std::string& newFile, const std::string& oldFile);

struct DirEntry {
    std::string name; // cp936
    bool isDirectory = false;
};
// Every entry of a folder in the order the file system gives, "." and ".." and hidden ones included.
// Entries whose names cp936 cannot represent are left out (the ANSI functions could not open them).
// Empty when the folder cannot be read.
std::vector<DirEntry> ListDirectory(const std::string& dir);

// A read error of a file: raised where the read cannot go on (the medium fails, the file was cut
// meanwhile).
class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why ReadFileInPieces handed over nothing. Told by the reading itself: a second open could find the
// file otherwise (another program lets one open in and not the other, or the file changes meanwhile).
struct NothingRead {
    enum Cause {
        Empty,      // opened, a file without content
        NotAFile,   // opened as something else (a folder, a pipe, a device), or a name the system cannot take
        OpenFailed, // the open, or the size query after it, failed: `error` holds the system's code
    };
    Cause cause = Empty;
    int error = 0;
};

// Hands a whole file, in order, to `piece` in pieces of at most `window` bytes (rounded up to whole
// pages), holding one piece in memory at a time, read into one buffer. Returns false, having handed
// over nothing, when the file cannot be opened (or is no file) or is empty; `nothing`, when given, then
// says which. A piece that cannot be read (the medium fails, the file is cut meanwhile) throws
// FileReadError.
bool ReadFileInPieces(const std::string& path, uint64_t window,
                      const std::function<void(const unsigned char*, std::size_t)>& piece,
                      NothingRead* nothing = nullptr);

// Whole file into memory; false when it cannot be read.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// Creates or replaces a file with the given bytes; false on any failure.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// A file written from its start, piece by piece: created, or emptied when it exists. Closed by the
// destructor when Close was not called.
class FileWriter {
public:
    explicit FileWriter(const std::string& path);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    bool opened() const { return native_ != nullptr; } // false when the file could not be created
    // Appends the bytes; false on any failure (a full disk among them).
    bool Write(const void* data, std::size_t size);
    // Empties the file again; the next write goes to its start.
    bool Restart();
    // False when the file could not be completed; it stays on disk either way.
    bool Close();

private:
    struct Native; // the open file
    std::unique_ptr<Native> native_;
};

// A file opened to read a few of its bytes where asked (a header), never the whole of it. Closed by the
// destructor.
class FileRangeReader {
public:
    explicit FileRangeReader(const std::string& path);
    ~FileRangeReader();
    FileRangeReader(const FileRangeReader&) = delete;
    FileRangeReader& operator=(const FileRangeReader&) = delete;
    // False when it could not be opened as a file: error() says why.
    bool opened() const { return native_ != nullptr; }
    // Up to `size` bytes from `offset` on into `bytes`, fewer where the file ends; false on a read error.
    bool Read(uint64_t offset, std::size_t size, std::string& bytes);
    // The system's code for the failed open or read (errno; GetLastError on Windows). A folder is refused
    // with the code its read would give on Linux (EISDIR), as Windows refuses to open it; a name the
    // system cannot take with the code for a text that has no conversion. 0 for what opened but holds no
    // data of its own to read (a pipe, a device).
    int error() const { return error_; }

private:
    struct Native; // the open file
    std::unique_ptr<Native> native_;
    int error_ = 0;
};

// Renames a file, replacing the target when it exists; false on failure.
bool RenameReplacing(const std::string& from, const std::string& to);

// The path with each of its parts spelt as the file system holds the file or folder that it names
// without regard to case (letters folded as FoldNameCase does): a part that exists as written is kept,
// else the entry whose name matches in another case is taken; from the first part that exists in no
// case on, the parts keep their spelling. Separators, "." and ".." parts stay as they are. Where the
// file system already matches names without regard to case, the path is returned unchanged.
std::string MatchExistingPath(const std::string& path);

// Full path of the running executable (cp936, native separators turned into "\"). Empty when it
// cannot be read or cannot be named in cp936 without change (a character that cp936 cannot hold, or a
// backslash inside a name).
std::string ExecutablePath();

// Makes `folder` this process's working folder, which the programs it starts inherit where they are
// given none. False when the system refuses it.
bool SetWorkingFolder(const std::string& folder);

} // namespace platform
