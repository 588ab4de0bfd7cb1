#pragma once
// MD5 message digest (RFC 1321).
#include <array>
#include <cstdint>
#include <string>

struct MD5_CTX {
    uint32_t state[4];  // A, B, C, D
    uint32_t count[2];  // bits fed so far modulo 2^64, low word first
    uint8_t buffer[64]; // bytes of the block that is not complete yet
};

using MD5Digest = std::array<uint8_t, 16>;

void MD5Init(MD5_CTX& ctx);
void MD5Update(MD5_CTX& ctx, const void* input, uint32_t length);
MD5Digest MD5Final(MD5_CTX& ctx);
// Digest of a whole file, read one window at a time; a file that cannot be opened (or is empty)
// gives the digest of empty input. A read error of the file throws, without a digest.
MD5Digest MD5File(const std::string& path);
// The same digest for a publisher, who must not take a file that cannot be read for an empty one: false,
// with the reason in `why` (cp936), when the file cannot be opened for reading: the system's, of the open
// that the reading made. A read error throws as in MD5File.
bool MD5FileReadable(const std::string& path, MD5Digest& digest, std::string& why);
std::string DigestToHex(const MD5Digest& digest);

// Bytes of a file that MD5File holds at once. A window is released before the next is read, so that
// digesting a file of any size holds no more than this of it in memory.
extern uint64_t MD5FileWindow;
// Largest piece of a window fed to MD5Update in one call. Tests lower both to show the piecewise paths.
extern uint64_t MD5FilePiece;
