/*
 * Carries out file and folder operations on POSIX calls for callers that spell paths in cp936 with
 * either separator. A path goes through ToNativePath first, which gives UTF-8 with forward
 * slashes, and a path that cannot be converted makes the operation fail before the disk is
 * touched. Names coming back from the system take the other way through FromNativeName. Most
 * results are a plain bool, while ReadFileInPieces also reports why nothing was read and throws
 * once reading has begun. FileWriter and FileRangeReader keep a descriptor open between calls, and
 * a null native_ marks one that failed to open or was closed.
 */
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/PathSpelling.h"
#include "platform/Text.h"
#include "platform/posix/PosixFiles.h"

namespace platform {

namespace {

// Follows symbolic links, so a link counts as whatever it points to and a dangling one as absent.
bool StatNative(const std::string& path, struct stat& st) {
    std::string native;
    return ToNativePath(path, native) && ::stat(native.c_str(), &st) == 0;
}

// write(2) may take fewer bytes than offered, so the loop moves on by what was taken. With n == 0
// it succeeds without a system call. After a failure part of the data may already be written.
bool WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

bool ToNativePath(const std::string& path, std::string& native) {
    // Convert first: a cp936 trail byte may be 0x5C and must not turn into a separator.
    if (!TryCp936ToUtf8(path, native)) return false;
    // Replacing byte by byte is correct only in UTF-8, where the bytes of a multi-byte character
    // are all 0x80 or above, so a 0x5C found here is a real backslash.
    for (auto& c : native)
        if (c == '\\') c = '/';
    return true;
}

// Takes a single name, not a path: slashes stay as they are, and ExecutablePath turns them itself.
bool FromNativeName(const std::string& native, std::string& cp936) { return TryUtf8ToCp936(native, cp936); }

bool FileExists(const std::string& path) {
    struct stat st;
    return StatNative(path, st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return StatNative(path, st) && S_ISDIR(st.st_mode);
}

// Succeeds as well when the folder already exists. After a failure the parents made so far remain.
bool ForceDirectories(const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native) || native.empty()) return false;
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    struct stat st;
    // Create each missing folder from the top down; a folder made by someone else meanwhile is fine.
    for (std::size_t pos = 1; pos <= native.size(); ++pos) {
        // Stops at each separator and at the end: for "a/b" that is pos 1, giving "a", and pos 3,
        // giving "a/b". Starting at 1 keeps the leading slash of an absolute path from yielding an
        // empty part.
        if (pos != native.size() && native[pos] != '/') continue;
        std::string part = native.substr(0, pos);
        if (::stat(part.c_str(), &st) == 0) continue;
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    // An existing part was accepted above whatever its kind, so this last check is what rejects a
    // regular file standing at the full path.
    return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& path) {
    std::string native;
    return ToNativePath(path, native) && ::unlink(native.c_str()) == 0;
}

// Never takes the place of an existing target, unlike MoveFileOver and RenameReplacing.
bool MoveFile(const std::string& from, const std::string& to) {
    std::string src, dst;
    if (!ToNativePath(from, src) || !ToNativePath(to, dst)) return false;
    // The kernel checks for the target and renames in one step, so no other process can slip a
    // file in between.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Only an unsupported call leads to the fallback; an existing target (EEXIST) or a missing
    // source ends here.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // File systems without the no-replace rename: a hard link fails on an existing name as well.
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) return false;
    // Folders cannot be hard-linked, so they get a look at the target followed by a plain rename.
    if (S_ISDIR(st.st_mode)) {
        if (::lstat(dst.c_str(), &st) == 0) return false;
        return ::rename(src.c_str(), dst.c_str()) == 0;
    }
    if (::link(src.c_str(), dst.c_str()) != 0) return false;
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is taken back, so that a failed move leaves the source where it was.
    if (::unlink(src.c_str()) != 0) {
        ::unlink(dst.c_str());
        return false;
    }
    return true;
}

bool MoveFileOver(const std::string& from, const std::string& to) {
    std::string src, dst;
    if (!ToNativePath(from, src) || !ToNativePath(to, dst)) return false;
    // rename(2) would also take the place of an empty folder.
    struct stat st;
    // lstat looks at the name itself, so a symbolic link to a folder is not refused: the rename
    // replaces the link and leaves the folder alone.
    if (::lstat(dst.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return ::rename(src.c_str(), dst.c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::string src, dst;
    if (!ToNativePath(from, src) || !ToNativePath(to, dst)) return false;
    int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    // The mode counts only when the file is created, and the umask still applies; an existing
    // target keeps its own rights.
    int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        // A read error and the end of the file leave by the same break; only the error clears ok.
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!WriteAll(out, buf, static_cast<std::size_t>(r))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at the close, so its result decides as well.
    if (::close(out) != 0) ok = false;
    return ok;
}

bool SetReadOnly(const std::string& path, bool readOnly) {
    std::string native;
    struct stat st;
    if (!ToNativePath(path, native) || ::stat(native.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Setting takes the write bit from everyone, clearing gives it back to the owner alone: 0664
    // becomes 0444 and then 0644.
    mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
    return ::chmod(native.c_str(), mode) == 0;
}

// A folder that cannot be opened gives an empty list, the same as an empty one. The "." and ".."
// entries are passed on when the system returns them.
std::vector<DirEntry> ListDirectory(const std::string& dir) {
    std::vector<DirEntry> entries;
    std::string native;
    if (!ToNativePath(dir, native)) return entries;
    DIR* d = ::opendir(native.empty() ? "." : native.c_str());
    if (!d) return entries;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        DirEntry entry;
        // A backslash in a POSIX name would read as a separator here, so such a name cannot be addressed.
        if (name.find('\\') != std::string::npos || !FromNativeName(name, entry.name)) continue;
        // d_type spares a stat per entry. Some file systems leave it unknown, and for a link it
        // says nothing of the target, so those two cases ask stat, which follows the link. A
        // dangling link is listed as no directory.
        if (e->d_type == DT_DIR) {
            entry.isDirectory = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            std::string full = native + (native.empty() || native.back() == '/' ? "" : "/") + name;
            entry.isDirectory = ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(d);
    return entries;
}

// A file's mode does not keep it from being renamed or deleted here.
bool ClearReadOnly(const std::string&) { return false; }

// Gives the new file its rights before it takes the old one's place: those of the old file if
// there is one, otherwise execute rights when the content is a program. It reports nothing, so a
// failure simply leaves the mode as it was.
void PrepareReplacement(const std::string& newFile, const std::string& oldFile) {
    std::string newNative, oldNative;
    if (!ToNativePath(newFile, newNative) || !ToNativePath(oldFile, oldNative)) return;
    struct stat st;
    if (::stat(oldNative.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The access rights alone: a download never takes the set-user-ID or set-group-ID bit.
        ::chmod(newNative.c_str(), st.st_mode & 0777);
        return;
    }
    int fd = ::open(newNative.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    // Zero-filled, so that after a read of two or three bytes the four-byte ELF comparison still
    // works on defined data and fails.
    char head[4] = {};
    const bool program = ::read(fd, head, sizeof head) >= 2 &&
                         (std::memcmp(head, "#!", 2) == 0 || std::memcmp(head, "\x7f" "ELF", 4) == 0);
    if (program && ::fstat(fd, &st) == 0) {
        // Whoever may read it may run it.
        const mode_t read = st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
        ::fchmod(fd, (st.st_mode & 07777) | (read >> 2));
    }
    ::close(fd);
}

// Hands the file to the callback in order, in pieces of one window with a shorter last one. False
// means the callback was never called and `nothing`, if given, holds the reason; an error after
// the reading began throws FileReadError, when some pieces may already have been delivered.
bool ReadFileInPieces(const std::string& path, uint64_t window,
                      const std::function<void(const unsigned char*, std::size_t)>& piece, NothingRead* nothing) {
    NothingRead unused;
    NothingRead& why = nothing ? *nothing : unused;
    // The default reason, which stands for a path that cannot be converted and for anything but a
    // regular file.
    why = {NothingRead::NotAFile, 0};
    std::string native;
    if (!ToNativePath(path, native)) return false;
    // O_NONBLOCK keeps a FIFO from stalling the open; it changes nothing for a regular file.
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = {NothingRead::OpenFailed, errno};
        return false;
    }
    // Closes the descriptor on every way out, including an exception from the callback or from the
    // reads below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        why = {NothingRead::OpenFailed, errno};
        return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    if (st.st_size <= 0) {
        why = {NothingRead::Empty, 0};
        return false;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // The clamp comes first, so that a window of 0 still makes progress and the rounding below
    // cannot overflow.
    window = std::clamp<uint64_t>(window, 1, uint64_t(1) << 30);
    // Rounds up to whole pages and holds no more than the file needs. With 4096-byte pages a
    // window of 5000 becomes 8192; for a file of 3000 bytes it is then cut to 4096.
    window = std::min((window + page - 1) / page * page, (size + page - 1) / page * page);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Copied into one buffer that stays in the processor's cache: on Linux that is faster than
    // reading through a mapping, whose every page costs a fault.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(window));
    for (uint64_t offset = 0; offset < size;) {
        const auto want = static_cast<std::size_t>(std::min(window, size - offset));
        std::size_t got = 0;
        // Fills the piece completely before handing it over, since pread may return less than
        // asked.
        while (got < want) {
            const ssize_t r = ::pread(fd, buffer.get() + got, want - got, static_cast<off_t>(offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw FileReadError("The file could not be read");
            // The size was taken at the open: a file cut meanwhile is not read as a shorter one.
            if (r == 0) throw FileReadError("The file was cut while it was read");
            got += static_cast<std::size_t>(r);
        }
        // The buffer is used again for the next piece, so the callback must copy what it wants to
        // keep.
        piece(buffer.get(), want);
        offset += want;
    }
    return true;
}

// Appends to what `bytes` already holds, and on an error leaves there what was read so far;
// ReadFileBytes clears it itself.
bool ReadToEnd(int fd, std::string& bytes) {
    char buf[1 << 16];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        bytes.append(buf, static_cast<std::size_t>(r));
    }
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    bytes.clear();
    std::string native;
    if (!ToNativePath(path, native)) return false;
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The size is only a hint for the allocation. Reading goes on to the real end, so a file that
    // has grown since, or one that reports size 0 yet has content, is read whole.
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    const bool ok = ReadToEnd(fd, bytes);
    ::close(fd);
    if (!ok) bytes.clear();
    return ok;
}

// Writes straight into the target, which is emptied at the open; a false result can leave it empty
// or incomplete.
bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::string native;
    if (!ToNativePath(path, native)) return false;
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size());
    if (::close(fd) != 0) ok = false;
    return ok;
}

struct FileWriter::Native {
    explicit Native(int f) : fd(f) {}
    Descriptor fd;
};

// Does not throw when the file cannot be opened: native_ stays null and Write, Restart and Close
// then return false.
FileWriter::FileWriter(const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native)) return;
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) native_ = std::make_unique<Native>(fd);
}

// Defined here because destroying the unique_ptr needs the complete Native type.
FileWriter::~FileWriter() = default;

bool FileWriter::Write(const void* data, std::size_t size) {
    return native_ && WriteAll(native_->fd.get(), static_cast<const char*>(data), size);
}

// Both steps are needed: ftruncate leaves the write position where it was, and without the seek
// the next write would leave a gap of zero bytes before it.
bool FileWriter::Restart() {
    return native_ && ::ftruncate(native_->fd.get(), 0) == 0 && ::lseek(native_->fd.get(), 0, SEEK_SET) == 0;
}

// The call that tells whether the data was accepted to the end. A second call returns false, as
// nothing is open any more.
bool FileWriter::Close() {
    if (!native_) return false;
    const bool ok = native_->fd.Close();
    native_.reset();
    return ok;
}

struct FileRangeReader::Native {
    explicit Native(int f) : fd(f) {}
    Descriptor fd;
};

FileRangeReader::FileRangeReader(const std::string& path) {
    std::string native;
    if (!ToNativePath(path, native)) {
        // No system call has failed here, so an errno value for an invalid byte sequence is set by
        // hand.
        error_ = EILSEQ;
        return;
    }
    // O_NONBLOCK keeps a FIFO from stalling the open.
    auto file = std::make_unique<Native>(::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (file->fd.get() < 0 || ::fstat(file->fd.get(), &st) != 0) {
        error_ = errno;
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        // An object that opened but is neither a file nor a folder leaves the error at 0, so 0
        // alone does not mean that the reader is usable.
        error_ = S_ISDIR(st.st_mode) ? EISDIR : 0;
        return;
    }
    // Handed over only after all checks, so a non-null native_ means an open regular file.
    native_ = std::move(file);
}

FileRangeReader::~FileRangeReader() = default;

// Reaching the end of the file is no error: in a file of 100 bytes, offset 90 with size 20 gives
// 10 bytes and true, and an offset past the end gives none and true. Without an open file the
// result is empty and false. pread leaves the file position alone, so calls may ask for ranges in
// any order.
bool FileRangeReader::Read(uint64_t offset, std::size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    std::size_t got = 0;
    while (native_ && got < size) {
        const ssize_t r = ::pread(native_->fd.get(), bytes.data() + got, size - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error_ = errno;
            bytes.clear();
            return false;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return native_ != nullptr;
}

// Leaves every decision about the target to rename(2), without the folder check of MoveFileOver.
bool RenameReplacing(const std::string& from, const std::string& to) {
    std::string src, dst;
    return ToNativePath(from, src) && ToNativePath(to, dst) && ::rename(src.c_str(), dst.c_str()) == 0;
}

namespace {

// The entry of a folder (cp936, either separator, "" for the current folder) whose name equals `part`
// without regard to case; of several, the first in byte order, so that the choice never varies.
bool FindInOtherCase(const std::string& dir, const std::string& part, std::string& match) {
    std::string native;
    if (!ToNativePath(dir, native)) return false;
    DIR* d = ::opendir(native.empty() ? "." : native.c_str());
    if (!d) return false;
    const std::string folded = FoldNameCase(part);
    bool found = false;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        std::string cp936;
        if (name == "." || name == ".." || name.find('\\') != std::string::npos || !FromNativeName(name, cp936))
            continue;
        // Folder order is arbitrary, so the scan runs to the end and keeps the smallest match. For
        // "readme", "README" wins over "Readme", since 'E' (0x45) sorts before 'e' (0x65).
        if (FoldNameCase(cp936) == folded && (!found || cp936 < match)) {
            match = cp936;
            found = true;
        }
    }
    ::closedir(d);
    return found;
}

} // namespace

// `dir` and `part` are joined as they are, so `dir` must be empty or end with a separator. When
// nothing matches, `spelt` keeps its value.
bool SpellingInFolder(const std::string& dir, const std::string& part, std::string& spelt) {
    // A name that exists as written is kept.
    std::string native;
    struct stat st;
    // lstat makes a dangling link count as an existing name too.
    if (ToNativePath(dir + part, native) && ::lstat(native.c_str(), &st) == 0) {
        spelt = part;
        return true;
    }
    return FindInOtherCase(dir, part, spelt);
}

std::string ExecutablePath() {
    std::string native(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", native.data(), native.size());
    // readlink cuts a long result without notice and adds no NUL, so a result that fills all 4096
    // bytes counts as cut and gives an empty path.
    if (n <= 0 || static_cast<std::size_t>(n) >= native.size()) return {};
    native.resize(static_cast<std::size_t>(n));
    // A name that cp936 cannot hold would come back with "?" in place of what it cannot hold, and a
    // backslash would read as a separator: either names another file.
    std::string path;
    if (native.find('\\') != std::string::npos || !FromNativeName(native, path)) return {};
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

// The working folder belongs to the whole process: relative paths given to the functions above
// resolve against the new one from then on.
bool SetWorkingFolder(const std::string& folder) {
    std::string native;
    return ToNativePath(folder, native) && !native.empty() && ::chdir(native.c_str()) == 0;
}

} // namespace platform
