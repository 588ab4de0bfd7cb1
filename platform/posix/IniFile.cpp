#include "platform/IniFile.h"
#include "platform/posix/PosixFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::size_t MaxValueBytes = IniMaxValueBytes;

// Writes the bytes in as many calls as it takes; how many went in before an error.
std::size_t WriteOut(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    return done;
}

// One line of the file as it stands: [begin, end) is its text without the line end,
// next is where the following line starts.
struct Line {
    std::size_t begin, end, next;
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t next = lf == std::string::npos ? text.size() : lf + 1;
        std::size_t end = lf == std::string::npos ? text.size() : lf;
        if (end > pos && text[end - 1] == '\r') --end;
        lines.push_back({pos, end, next});
        pos = next;
    }
    return lines;
}

std::string_view Strip(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The section named on a line, or false when the line is no section line.
bool SectionName(std::string_view line, std::string_view& name) {
    line = Strip(line);
    if (line.empty() || line.front() != '[') return false;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) return false;
    name = Strip(line.substr(1, close - 1));
    return true;
}

// Key and value of a key line; false for blank lines, comments and lines without "=".
bool KeyValue(std::string_view line, std::string_view& key, std::string_view& value, std::size_t& valueStart) {
    std::string_view s = Strip(line);
    if (s.empty() || s.front() == ';') return false;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    key = Strip(line.substr(0, eq));
    value = Strip(line.substr(eq + 1));
    valueStart = eq + 1;
    return true;
}

struct Parsed {
    std::string text;
    std::vector<Line> lines;
    std::string_view line(std::size_t i) const {
        return std::string_view(text).substr(lines[i].begin, lines[i].end - lines[i].begin);
    }
    // Index of the first line of the section's body, or npos when the section is absent.
    std::size_t FindSection(const std::string& section) const {
        std::string_view name;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (SectionName(line(i), name) && AsciiEqualNoCase(name, section)) return i + 1;
        return std::string::npos;
    }
    // One past the last line of the section's body.
    std::size_t SectionEnd(std::size_t body) const {
        std::string_view name;
        std::size_t i = body;
        while (i < lines.size() && !SectionName(line(i), name)) ++i;
        return i;
    }
};

Parsed Load(const std::string& path) {
    Parsed p;
    ReadFileBytes(path, p.text);
    p.lines = SplitLines(p.text);
    return p;
}

// The line end that the file already uses; CR LF for a file of our own.
std::string LineEnd(const std::string& text) {
    std::size_t lf = text.find('\n');
    if (lf == std::string::npos || (lf > 0 && text[lf - 1] == '\r')) return "\r\n";
    return "\n";
}

[[noreturn]] void WriteFailed(const std::string& path) { throw IniWriteError("Unable to write to " + path); }

// What tells one state of a file from another without reading it. The change time moves with every
// change of content, mode, attributes or links, and cannot be set back by anyone.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    long long mtimeNs = 0, ctimeNs = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
    Identity id;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return id;
}

// Reads a plain file whole, as ReadFileBytes does. `id` gets the file's identity when it stayed the
// same from before the first byte to after the last, so that the text can stand for that identity.
bool ReadWithIdentity(const std::string& native, std::string& text, std::optional<Identity>& id) {
    text.clear();
    id.reset();
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat before;
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(fd);
        return false;
    }
    text.reserve(static_cast<std::size_t>(before.st_size));
    const bool ok = ReadToEnd(fd, text);
    struct stat after;
    if (ok && ::fstat(fd, &after) == 0 && IdentityOf(after) == IdentityOf(before)) id = IdentityOf(after);
    ::close(fd);
    if (!ok) text.clear();
    return ok;
}

// Replaces the file with `text`: written to a temporary file beside it and renamed over it, so that a
// failed write leaves the former content. `written` gets the identity of the new file, when known.
void Store(const std::string& path, const std::string& text, std::optional<Identity>& written) {
    written.reset();
    std::string native;
    if (!ToNativePath(path, native)) WriteFailed(path);
    struct stat st;
    bool exists = ::stat(native.c_str(), &st) == 0;
    // A file without write permission is read-only, also for a superuser who could replace it.
    if (exists && (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0)) WriteFailed(path);
    // The "~" keeps a leftover of a killed run out of the folder's digests.
    static std::atomic<unsigned> serial{0};
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = native + ".~" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) WriteFailed(path);
    bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && WriteOut(fd, text) == text.size();
    struct stat mine;
    bool known = ok && ::fstat(fd, &mine) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), native.c_str()) == 0) {
        // The rename moves the change time: take it from the path, if the path is still our file.
        struct stat now;
        if (known && ::stat(native.c_str(), &now) == 0 && now.st_dev == mine.st_dev && now.st_ino == mine.st_ino)
            written = IdentityOf(now);
        return;
    }
    ::unlink(tmp.c_str());
    WriteFailed(path);
}

// A value read as the profile functions read it: one pair of matching quotes around it is dropped.
std::string_view Unquoted(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// ASCII case folded, as names are matched.
std::string Folded(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Names as they are matched: without regard to ASCII case.
struct CaseBlindHash {
    std::size_t operator()(std::string_view s) const {
        std::size_t h = 14695981039346656037ull;
        for (char c : s) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        return h;
    }
};
struct CaseBlindEqual {
    bool operator()(std::string_view a, std::string_view b) const { return AsciiEqualNoCase(a, b); }
};

// A stretch of the cached text.
struct Span {
    std::size_t begin, size;
};

// What a read looks up: the first section of each name, and in it the first line of each key.
struct SectionIndex {
    std::vector<Span> keys; // every key but the empty one, in file order
    std::unordered_map<std::string, Span, CaseBlindHash, CaseBlindEqual> values;
};
struct ReadIndex {
    std::unordered_map<std::string, SectionIndex, CaseBlindHash, CaseBlindEqual> sections;
    SectionIndex* current = nullptr; // where the next key line goes; nullptr: before any section, or in a repeat
    std::size_t lines = 0;           // lines indexed so far
};

} // namespace

// The parse of the file, an index of its last section (what an append at the end must know), and,
// once the object has been read from, an index for reads.
struct IniFile::Cache {
    Parsed parsed;
    std::string eol;
    Identity id; // the default (size -1) matches no file: the text is good for one read only
    std::unique_ptr<ReadIndex> index;
    std::unordered_set<std::string> sections; // folded names of all sections
    bool inSection = false;                   // a section line has been seen
    std::string lastSection;                  // folded name of the file's last section
    bool lastIsFirst = false;                 // ... and no earlier section has that name
    std::unordered_set<std::string> lastKeys; // folded keys of that section

    Cache(std::string text, const Identity& identity) : id(identity) {
        eol = LineEnd(text);
        parsed.text = std::move(text);
        AddLines(0);
    }
    // Indexes the lines of the text from `from`, the start of a line.
    void AddLines(std::size_t from) {
        std::vector<Line> added = SplitLines(parsed.text.substr(from));
        for (Line l : added) {
            l.begin += from;
            l.end += from;
            l.next += from;
            parsed.lines.push_back(l);
            std::string_view text = parsed.line(parsed.lines.size() - 1), name, k, v;
            std::size_t vs;
            if (SectionName(text, name)) {
                inSection = true;
                lastSection = Folded(name);
                lastIsFirst = sections.insert(lastSection).second;
                lastKeys.clear();
            } else if (inSection && KeyValue(text, k, v, vs)) {
                lastKeys.insert(Folded(k));
            }
        }
    }
    // The read index, brought up to the last line (appends only add lines at the end).
    const ReadIndex& Indexed() {
        if (!index) index = std::make_unique<ReadIndex>();
        ReadIndex& x = *index;
        for (; x.lines < parsed.lines.size(); ++x.lines) {
            std::string_view text = parsed.line(x.lines), name, k, v;
            std::size_t vs;
            if (SectionName(text, name)) {
                auto [it, added] = x.sections.try_emplace(std::string(name));
                x.current = added ? &it->second : nullptr;
            } else if (x.current && KeyValue(text, k, v, vs)) {
                const auto at = [&](std::string_view part) {
                    return Span{static_cast<std::size_t>(part.data() - parsed.text.data()), part.size()};
                };
                if (!k.empty()) x.current->keys.push_back(at(k));
                x.current->values.try_emplace(std::string(k), at(v));
            }
        }
        return x;
    }
    std::string_view Text(Span s) const { return std::string_view(parsed.text).substr(s.begin, s.size); }
    // Whether a new key of the section goes at the very end: the section is the first of its name and
    // the file's last, the key is not in it, and the file ends with a line end behind a line that is
    // not blank (the key goes behind the section's last such line).
    bool AppendsAtEnd(const std::string& section, const std::string& key) const {
        const std::string& t = parsed.text;
        if (!inSection || !lastIsFirst || t.empty() || t.back() != '\n') return false;
        if (Strip(parsed.line(parsed.lines.size() - 1)).empty()) return false;
        return Folded(section) == lastSection && lastKeys.count(Folded(key)) == 0;
    }
};

void IniFile::CacheDeleter::operator()(Cache* cache) const {
    delete cache;
}

// Appends a new key behind the end of the file as this object last wrote it. False, having written
// nothing, when the append cannot stand for the rewrite: the file changed since, or is something a
// rewrite would treat otherwise (no plain file of its own, read-only, append-only or immutable).
bool IniFile::TryAppend(const std::string& section, const std::string& key, const std::string& value) {
    Cache& c = *cache_;
    if (!c.AppendsAtEnd(section, key)) return false;
    std::string native;
    if (!ToNativePath(path_, native)) return false;
    int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_mode & S_IWUSR) != 0 &&
                IdentityOf(st) == c.id;
#ifdef __linux__
    int flags = 0;
    if (same && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0)
        same = false;
#endif
    if (!same) {
        ::close(fd);
        return false;
    }
    const std::string line = key + "=" + value + c.eol;
    const std::size_t done = WriteOut(fd, line);
    bool ok = done == line.size();
    if (!ok && done > 0) {
        // Part of a line would spoil the file: take it back (nothing more to do should that fail too).
        [[maybe_unused]] int undone = ::ftruncate(fd, st.st_size);
    }
    struct stat after;
    bool known = ok && ::fstat(fd, &after) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        cache_.reset();
        WriteFailed(path_);
    }
    if (!known) {
        cache_.reset();
        return true;
    }
    const std::size_t from = c.parsed.text.size();
    c.parsed.text += line;
    c.AddLines(from);
    c.id = IdentityOf(after);
    return true;
}

// One stat tells whether the remembered text still stands for the file. Content changed at the same
// size within one tick of the file system's clock passes for unchanged: that is the limit of the check.
IniFile::Cache* IniFile::Current() const {
    std::string native;
    struct stat st;
    if (!ToNativePath(path_, native) || ::stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cache_.reset();
        return nullptr;
    }
    if (cache_ && IdentityOf(st) == cache_->id) return cache_.get();
    cache_.reset();
    std::string text;
    std::optional<Identity> id;
    if (!ReadWithIdentity(native, text, id)) return nullptr;
    cache_.reset(new Cache(std::move(text), id.value_or(Identity{})));
    return cache_.get();
}

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Cache* c = Current();
    if (!c) return def;
    const ReadIndex& x = c->Indexed();
    auto s = x.sections.find(section);
    if (s == x.sections.end()) return def;
    auto v = s->second.values.find(key);
    if (v == s->second.values.end()) return def;
    return std::string(Unquoted(c->Text(v->second)).substr(0, MaxValueBytes));
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    int32_t n;
    if (!TryStrToInt(ReadString(section, key, ""), n)) return def;
    return n != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cache_ && TryAppend(section, key, value)) return;

    // The whole file is rewritten: from what this object read or wrote last when the file is still that.
    Parsed p;
    std::string native;
    struct stat st;
    if (cache_ && ToNativePath(path_, native) && ::stat(native.c_str(), &st) == 0 && IdentityOf(st) == cache_->id)
        p = std::move(cache_->parsed);
    else
        p = Load(path_);
    cache_.reset();

    const std::string eol = LineEnd(p.text);
    std::string& t = p.text;
    std::optional<Identity> written;
    // Remembers the new content once it stands in the file.
    auto store = [&] {
        Store(path_, t, written);
        if (written) cache_.reset(new Cache(std::move(t), *written));
    };
    std::size_t body = p.FindSection(section);
    if (body == std::string::npos) {
        if (!t.empty() && t.back() != '\n') t += eol;
        t += "[" + section + "]" + eol + key + "=" + value + eol;
        store();
        return;
    }
    std::size_t end = p.SectionEnd(body);
    std::string_view k, v;
    std::size_t vs;
    for (std::size_t i = body; i < end; ++i) {
        if (KeyValue(p.line(i), k, v, vs) && AsciiEqualNoCase(k, key)) {
            std::size_t from = p.lines[i].begin + vs;
            t.replace(from, p.lines[i].end - from, value);
            store();
            return;
        }
    }
    // New key: behind the section's last line that is not blank.
    std::size_t last = body;
    for (std::size_t i = body; i < end; ++i)
        if (!Strip(p.line(i)).empty()) last = i + 1;
    std::size_t at;
    std::string insert = key + "=" + value + eol;
    if (last == 0) {
        at = 0;
    } else {
        const Line& prev = p.lines[last - 1];
        at = prev.next;
        if (prev.next == prev.end) insert = eol + insert; // the file's last line had no line end
    }
    t.insert(at, insert);
    store();
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::ReadSectionKeys(const std::string& section, std::size_t bufferBytes) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> keys;
    Cache* c = Current();
    if (!c) return keys;
    const ReadIndex& x = c->Indexed();
    auto s = x.sections.find(section);
    if (s == x.sections.end()) return keys;
    std::size_t used = 1; // the closing zero byte
    for (Span k : s->second.keys) {
        if (bufferBytes != 0 && used + k.size + 1 > bufferBytes) break;
        used += k.size + 1;
        keys.emplace_back(c->Text(k));
    }
    return keys;
}

} // namespace platform
