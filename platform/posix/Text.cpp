/*
 * Converts text between UTF-8 and cp936 and offers the string helpers that work on the bytes of
 * such text. The four conversion functions all go through Convert: the Try forms fail on a
 * character that cannot be converted, the others put '?' in its place. In cp936 the second byte of
 * a pair can equal an ASCII letter or a backslash, so code that looks for such characters has to
 * walk from the start and step over whole pairs.
 */
#include "platform/Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iconv.h>

namespace platform {

namespace {

// Length of the UTF-8 sequence that starts with c (1 for a stray byte, so that we always advance).
std::size_t Utf8SeqLen(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    // Bytes above 0xF4 also arrive here and count as 1, as do continuation bytes and 0xC0 and 0xC1
    // below.
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// Runs iconv over the whole input. With `strict`, any byte that cannot be converted fails the call;
// otherwise it becomes '?' and the conversion goes on behind it.
bool Convert(const char* to, const char* from, std::string_view in, std::string& out, bool strict,
             bool fromUtf8) {
    // Both encodings keep ASCII as it is; most paths and keys are ASCII alone.
    if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        out.assign(in);
        return true;
    }
    // `in` must not be a view of `out`, whose contents are dropped here before the input is read.
    out.clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;

    // Only a first guess; the loop doubles it whenever iconv reports E2BIG.
    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::size_t done = 0;
    bool ok = true;
    while (srcLeft > 0) {
        // Worked out afresh each round, since a resize may move the buffer. iconv itself advances
        // src and srcLeft past what it has converted, so a retry goes on from there.
        char* dst = out.data() + done;
        std::size_t dstLeft = out.size() - done;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL (a sequence cut short at the end)
        if (strict) {
            ok = false;
            break;
        }
        // One '?' stands for one whole character where its length can be told: the UTF-8 bytes F0
        // 9F 98 80 become a single '?'. In cp936 a lead byte without a valid trail is skipped
        // alone, so 81 20 becomes '?' and the space survives.
        std::size_t skip = 1;
        if (fromUtf8) {
            skip = Utf8SeqLen(static_cast<unsigned char>(*src));
        } else if (IsCp936LeadByte(static_cast<unsigned char>(*src)) && srcLeft >= 2) {
            unsigned char trail = static_cast<unsigned char>(src[1]);
            if (trail >= 0x40 && trail != 0x7F && trail != 0xFF) skip = 2;
        }
        // A sequence cut short at the end may claim more bytes than are left; without this srcLeft
        // would wrap around.
        if (skip > srcLeft) skip = srcLeft;
        src += skip;
        srcLeft -= skip;
        if (done == out.size()) out.resize(out.size() * 2);
        out[done++] = '?';
    }
    iconv_close(cd);
    if (!ok) {
        out.clear();
        return false;
    }
    out.resize(done);
    return true;
}

} // namespace

std::string Utf8ToCp936(std::string_view utf8) {
    std::string out;
    // Without `strict` the call fails only when iconv has no such converter, and the result is
    // then empty.
    Convert("CP936", "UTF-8", utf8, out, false, true);
    return out;
}

std::string Cp936ToUtf8(std::string_view cp936) {
    std::string out;
    Convert("UTF-8", "CP936", cp936, out, false, false);
    return out;
}

bool TryUtf8ToCp936(std::string_view utf8, std::string& out) {
    return Convert("CP936", "UTF-8", utf8, out, true, true);
}

bool TryCp936ToUtf8(std::string_view cp936, std::string& out) {
    return Convert("UTF-8", "CP936", cp936, out, true, false);
}

bool IsCp936LeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

// Gives the byte index of the last delimiter, or npos. It must scan forwards, as a byte seen from
// the end can't be told from a trail byte: in 61 5C 95 5C the answer for a backslash is 1, not 3.
// The delimiters must be single-byte characters.
std::size_t FindLastDelimiter(std::string_view s, std::string_view delimiters) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (IsCp936LeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) {
            ++i; // the trail byte is never a delimiter
            continue;
        }
        if (delimiters.find(s[i]) != std::string_view::npos) found = i;
    }
    return found;
}

// Bytes outside a..z stay as they are, whatever the locale.
std::string AsciiUpper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

// Capitalises ASCII and the two-byte Latin, Greek and Cyrillic letters of cp936, for example A3E1
// to A3C1 and A7D1 to A7A1. The length never changes.
std::string FoldNameCase(std::string_view s) {
    std::string r(s);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(r[i]);
        if (IsCp936LeadByte(c) && i + 1 < r.size()) {
            const unsigned char t = static_cast<unsigned char>(r[i + 1]);
            // Small letters lie a fixed distance above their capitals: full-width Latin and Greek 0x20
            // (A3E1.., A6C1..), Cyrillic 0x30 (A7D1..).
            if ((c == 0xA3 && t >= 0xE1 && t <= 0xFA) || (c == 0xA6 && t >= 0xC1 && t <= 0xD8))
                r[i + 1] = static_cast<char>(t - 0x20);
            else if (c == 0xA7 && t >= 0xD1 && t <= 0xF1)
                r[i + 1] = static_cast<char>(t - 0x30);
            // Steps over the trail byte, which may lie in a..z and would otherwise be changed into
            // another character.
            ++i;
            continue;
        }
        if (c >= 'a' && c <= 'z') r[i] = static_cast<char>(c - 'a' + 'A');
    }
    return r;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Cuts spaces and control characters, NUL included. The unsigned casts keep bytes from 0x80 up
// from counting as negative, and so as blanks.
std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

// Accepts leading spaces, a sign, then decimal digits or hex behind "$", "x" or "0x": "-$10" gives
// -16. Anything behind the digits, even a space, fails the call, and `value` is then left
// untouched.
bool TryStrToInt(std::string_view s, int32_t& value) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses empty input and a lone sign or hex prefix.
    if (i >= s.size()) return false;
    int64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" passes, "2147483648" doesn't. Hex
    // follows the same limit, so "$FFFFFFFF" is refused and not read as -1.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        magnitude = magnitude * base + d;
        // Tested after each digit, so the 64-bit magnitude cannot overflow however long the input
        // is.
        if (magnitude > limit) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace platform
