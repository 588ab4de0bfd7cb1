// The conversions between cp936, UTF-8 and UTF-16 over the system's code page tables, with code page
// 936 named explicitly.
#include "platform/Text.h"

#include <algorithm>
#include <climits>

#include "platform/win32/Handles.h"
#include "platform/win32/Wide.h"

namespace platform {

namespace win32 {

namespace {

// Bytes below 0x80 mean the same in cp936, UTF-8 and UTF-16, so such text can be copied unit by
// unit. The cast matters where char is signed: 0x81 would compare as negative and pass.
bool Ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Asks for the length first, then converts into a string of that size. Empty input is answered
// here because the system call treats a length of 0 as an error.
bool MultiToWide(UINT codePage, std::string_view in, std::wstring& out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > INT_MAX) return false;
    const int len = static_cast<int>(in.size());
    const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), len, nullptr, 0);
    if (n <= 0) return false;
    out.resize(static_cast<std::size_t>(n));
    return ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, in.data(), len, out.data(), n) == n;
}

bool WideToMulti(UINT codePage, std::wstring_view in, std::string& out) {
    out.clear();
    if (in.empty()) return true;
    if (in.size() > INT_MAX) return false;
    const int len = static_cast<int>(in.size());
    // UTF-8 takes every character but a lone surrogate; code page 936 lacks many, and a character it
    // lacks must fail rather than turn into a look-alike.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // For CP_UTF8 the system call demands a null pointer here and fails otherwise; for code page
    // 936 the flag tells that a character was replaced.
    BOOL* used = utf8 ? nullptr : &usedDefault;
    const int n = ::WideCharToMultiByte(codePage, flags, in.data(), len, nullptr, 0, nullptr, used);
    if (n <= 0 || usedDefault) return false;
    out.resize(static_cast<std::size_t>(n));
    return ::WideCharToMultiByte(codePage, flags, in.data(), len, out.data(), n, nullptr, used) == n && !usedDefault;
}

// UTF-8 to UTF-16, '?' for each sequence that cannot be read.
std::wstring Utf8ToWideLossy(std::string_view utf8) {
    std::wstring out, piece;
    if (MultiToWide(CP_UTF8, utf8, out)) return out;
    for (std::size_t i = 0; i < utf8.size();) {
        // The length is cut to what remains, so a sequence broken off at the end fails to convert.
        // It must be at least 1: an empty piece converts successfully and the loop would not
        // advance.
        const std::size_t len = std::min(Utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        if (MultiToWide(CP_UTF8, utf8.substr(i, len), piece)) {
            out += piece;
            i += len;
        } else {
            out += L'?';
            // Only one byte is skipped, so a good character right after a broken sequence is still
            // read.
            i += 1;
        }
    }
    return out;
}

} // namespace

bool ToWide(std::string_view cp936, std::wstring& wide) {
    if (Ascii(cp936)) {
        wide.assign(cp936.begin(), cp936.end());
        return true;
    }
    return MultiToWide(Cp936, cp936, wide);
}

bool FromWide(std::wstring_view wide, std::string& cp936) {
    if (std::all_of(wide.begin(), wide.end(), [](wchar_t c) { return c < 0x80; })) {
        cp936.assign(wide.begin(), wide.end());
        return true;
    }
    return WideToMulti(Cp936, wide, cp936);
}

bool ToUtf8(std::wstring_view wide, std::string& utf8) { return WideToMulti(CP_UTF8, wide, utf8); }

std::wstring ToWideLossy(std::string_view cp936) {
    std::wstring out, piece;
    if (ToWide(cp936, out)) return out;
    for (std::size_t i = 0; i < cp936.size();) {
        const auto c = static_cast<unsigned char>(cp936[i]);
        std::size_t len = IsCp936LeadByte(c) && i + 1 < cp936.size() ? 2 : 1;
        if (MultiToWide(Cp936, cp936.substr(i, len), piece)) {
            out += piece;
        } else {
            out += L'?';
            // A lead byte whose trail byte is out of range stands alone; the next byte starts afresh.
            if (len == 2) {
                // For 0x81 0x20 the pair fails and 0x20 cannot be a trail byte, so the result is
                // '?' and then a space. When a pair fails although its trail byte is in range, one
                // '?' covers both bytes.
                const auto trail = static_cast<unsigned char>(cp936[i + 1]);
                if (trail < 0x40 || trail == 0x7F || trail == 0xFF) len = 1;
            }
        }
        i += len;
    }
    return out;
}

std::string FromWideLossy(std::wstring_view wide) {
    std::string out, piece;
    if (FromWide(wide, out)) return out;
    for (std::size_t i = 0; i < wide.size();) {
        // A surrogate pair is one character, so U+1F600 (0xD83D 0xDE00) gives one '?' and not two;
        // a lone surrogate is tried by itself.
        const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                          wide[i + 1] <= 0xDFFF;
        const std::size_t len = pair ? 2 : 1;
        out += WideToMulti(Cp936, wide.substr(i, len), piece) ? piece : std::string("?");
        i += len;
    }
    return out;
}

bool WidePath(const std::string& path, std::wstring& wide) {
    // Convert first: a cp936 trail byte may be 0x2F and must not turn into a separator.
    if (!ToWide(path, wide)) return false;
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    return true;
}

std::wstring LongPath(const std::wstring& plain) {
    if (plain.empty() || plain.rfind(L"\\\\?\\", 0) == 0 || plain.rfind(L"\\\\.\\", 0) == 0) return plain;
    // Forms such as \dir and C:name count as absolute here, although they depend on the current
    // drive or folder; GetFullPathNameW resolves them below.
    const bool absolute = plain[0] == L'\\' || plain[0] == L'/' || (plain.size() >= 2 && plain[1] == L':');
    // The plain form holds up to MAX_PATH - 12 characters everywhere (CreateDirectory's limit).
    if (!absolute && plain.size() < MAX_PATH - 12) return plain;
    std::wstring full(plain.size() + MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(plain.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // On success n leaves out the terminator and is below the size; when the room is too small n
    // counts it, so it is then the size to use for the second call.
    if (n >= full.size()) { // the current folder is longer than room was made for
        full.assign(n, L'\0');
        n = ::GetFullPathNameW(plain.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    if (n == 0 || n >= full.size()) return plain;
    full.resize(n);
    if (full.rfind(L"\\\\", 0) == 0) {
        // "\\.\CON" names a device and stays; "\\server\share" takes the UNC form.
        if (full.rfind(L"\\\\.\\", 0) == 0 || full.rfind(L"\\\\?\\", 0) == 0) return full;
        // \\server\share\a loses its two leading backslashes and becomes \\?\UNC\server\share\a.
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

bool FilePath(const std::string& path, std::wstring& wide) {
    if (!WidePath(path, wide)) return false;
    wide = LongPath(wide);
    return true;
}

std::string SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer through the buffer argument, hence the
    // cast; IGNORE_INSERTS leaves marks such as %1 in the text, as no arguments are given for
    // them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const LocalMemory owned(buffer);
    std::wstring text(buffer ? buffer : L"", buffer ? n : 0);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    if (text.empty()) return "System error " + std::to_string(error);
    return FromWideLossy(text);
}

} // namespace win32

std::string Utf8ToCp936(std::string_view utf8) { return win32::FromWideLossy(win32::Utf8ToWideLossy(utf8)); }

std::string Cp936ToUtf8(std::string_view cp936) {
    std::string out;
    win32::WideToMulti(CP_UTF8, win32::ToWideLossy(cp936), out);
    return out;
}

bool TryUtf8ToCp936(std::string_view utf8, std::string& out) {
    std::wstring wide;
    if (win32::MultiToWide(CP_UTF8, utf8, wide) && win32::FromWide(wide, out)) return true;
    // A failed conversion can leave output behind; clearing it means that false comes with an
    // empty text.
    out.clear();
    return false;
}

bool TryCp936ToUtf8(std::string_view cp936, std::string& out) {
    std::wstring wide;
    if (win32::ToWide(cp936, wide) && win32::WideToMulti(CP_UTF8, wide, out)) return true;
    out.clear();
    return false;
}

} // namespace platform
