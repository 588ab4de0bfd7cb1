#pragma once
// Text helpers. Inside the program every text is a std::string of code page 936 (GBK) bytes;
// conversion to UTF-8 happens only at the edges (file names, GUI captions, URLs).
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// UTF-8 -> cp936 and back (iconv). Bytes that cannot be converted are replaced by '?'.
std::string Utf8ToCp936(std::string_view utf8);
std::string Cp936ToUtf8(std::string_view cp936);
// Strict variant: false when the text cannot be represented in the target encoding.
bool TryUtf8ToCp936(std::string_view utf8, std::string& out);
bool TryCp936ToUtf8(std::string_view cp936, std::string& out);

// Length of the UTF-8 sequence that a byte starts; 1 for a byte that starts none, so that a reader of
// a broken text always moves on.
std::size_t Utf8SequenceLength(unsigned char lead);

// True when byte i of s is the lead byte of a double-byte cp936 character (so i+1 is its trail byte).
bool IsCp936LeadByte(unsigned char c);
// Index of the last byte of s that equals one of the given single-byte delimiters and is not the
// trail byte of a double-byte character; npos when there is none.
std::size_t FindLastDelimiter(std::string_view s, std::string_view delimiters);

// ASCII-only upper/lower case folding: bytes outside a..z / A..Z stay unchanged.
std::string AsciiUpper(std::string_view s);
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
// A name with its letters in capitals as a file system that ignores case compares names: the ASCII
// letters, and the Greek, Cyrillic and full-width Latin letters of cp936; every other byte and
// double-byte character stays as it is (a trail byte is never taken for an ASCII letter).
std::string FoldNameCase(std::string_view cp936);

// Drops the characters of code 0..32 at both ends.
std::string Trim(std::string_view s);

// Whole-number conversion of the platform: leading blanks skipped, optional sign, decimal digits or
// hexadecimal digits behind "$", "x", "X", "0x" or "0X"; anything else (also a trailing blank), an empty
// text or a value beyond the signed 32-bit range fails.
bool TryStrToInt(std::string_view s, int32_t& value);

} // namespace platform
