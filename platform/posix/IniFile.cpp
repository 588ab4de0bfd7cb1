#include "platform/IniFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Files.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::size_t MaxValueBytes = 2047;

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

// Replaces the file with `text`: written to a temporary file beside it and renamed over it, so that a
// failed write leaves the former content.
void Store(const std::string& path, const std::string& text) {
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
    const char* p = text.data();
    std::size_t left = text.size();
    while (ok && left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else {
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), native.c_str()) == 0) return;
    ::unlink(tmp.c_str());
    WriteFailed(path);
}

} // namespace

std::string IniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const {
    Parsed p = Load(path_);
    std::size_t body = p.FindSection(section);
    if (body == std::string::npos) return def;
    std::size_t end = p.SectionEnd(body);
    std::string_view k, v;
    std::size_t vs;
    for (std::size_t i = body; i < end; ++i)
        if (KeyValue(p.line(i), k, v, vs) && AsciiEqualNoCase(k, key))
            return std::string(v.substr(0, MaxValueBytes));
    return def;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    int32_t n;
    if (!TryStrToInt(ReadString(section, key, ""), n)) return def;
    return n != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    Parsed p = Load(path_);
    const std::string eol = LineEnd(p.text);
    std::string& t = p.text;
    std::size_t body = p.FindSection(section);
    if (body == std::string::npos) {
        if (!t.empty() && t.back() != '\n') t += eol;
        t += "[" + section + "]" + eol + key + "=" + value + eol;
        Store(path_, t);
        return;
    }
    std::size_t end = p.SectionEnd(body);
    std::string_view k, v;
    std::size_t vs;
    for (std::size_t i = body; i < end; ++i) {
        if (KeyValue(p.line(i), k, v, vs) && AsciiEqualNoCase(k, key)) {
            std::size_t from = p.lines[i].begin + vs;
            t.replace(from, p.lines[i].end - from, value);
            Store(path_, t);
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
    Store(path_, t);
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

std::vector<std::string> IniFile::ReadSectionKeys(const std::string& section, std::size_t bufferBytes) const {
    std::vector<std::string> keys;
    Parsed p = Load(path_);
    std::size_t body = p.FindSection(section);
    if (body == std::string::npos) return keys;
    std::size_t end = p.SectionEnd(body);
    std::size_t used = 1; // the closing zero byte
    std::string_view k, v;
    std::size_t vs;
    for (std::size_t i = body; i < end; ++i) {
        if (!KeyValue(p.line(i), k, v, vs) || k.empty()) continue;
        if (bufferBytes != 0 && used + k.size() + 1 > bufferBytes) break;
        used += k.size() + 1;
        keys.emplace_back(k);
    }
    return keys;
}

} // namespace platform
