// The byte rules of cp936 texts, case folding and number reading: the same on every platform.
#include "platform/Text.h"

#include <climits>

namespace platform {

// A trail byte can have a value from this range or an ASCII one, so the answer holds only for a
// byte that begins a character. Callers have to walk a text from its start, as the loops below do.
bool IsCp936LeadByte(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::size_t Utf8SequenceLength(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4) return 4;
    // F0 to F4 have already returned, so what fails the inner test here is F5 to FF, which start
    // no sequence and count as 1.
    if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2) return 2;
    return 1;
}

// The search runs forwards although the last match is wanted, because from the end a trail byte
// cannot be told from a single byte. In the bytes 61 5C 95 5C with "\" as delimiter, the result is
// 1: the 5C at index 3 belongs to the character 95 5C.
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

std::string AsciiUpper(std::string_view s) {
    std::string r(s);
    for (auto& c : r)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string FoldNameCase(std::string_view s) {
    std::string r(s);
    for (std::size_t i = 0; i < r.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(r[i]);
        // A lead byte that ends the text has no partner; it falls through to the ASCII test, which
        // leaves it alone.
        if (IsCp936LeadByte(c) && i + 1 < r.size()) {
            const unsigned char t = static_cast<unsigned char>(r[i + 1]);
            // Small letters lie a fixed distance above their capitals: full-width Latin and Greek 0x20
            // (A3E1.., A6C1..), Cyrillic 0x30 (A7D1..).
            if ((c == 0xA3 && t >= 0xE1 && t <= 0xFA) || (c == 0xA6 && t >= 0xC1 && t <= 0xD8))
                r[i + 1] = static_cast<char>(t - 0x20);
            else if (c == 0xA7 && t >= 0xD1 && t <= 0xF1)
                r[i + 1] = static_cast<char>(t - 0x30);
            // Steps over the trail byte, which may have the value of a small letter and would
            // otherwise be changed into another character.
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

std::string Trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return std::string(s.substr(b, e - b));
}

// `value` is written only on success, so a caller's default survives a failure.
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
    // Refuses a text with no digit after its blanks, sign or prefix, such as "", "-" or "0x".
    if (i >= s.size()) return false;
    int64_t magnitude = 0;
    // The negative side reaches one further: "-2147483648" passes and "2147483648" fails.
    // Hexadecimal digits obey the same limit, so "$FFFFFFFF" fails instead of becoming -1.
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        magnitude = magnitude * base + d;
        // Tested after each digit, so the magnitude stays far inside 64 bits however long the text
        // is.
        if (magnitude > limit) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

} // namespace platform
