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
// Digest of a whole file, mapped read-only; a file that cannot be opened or mapped (or is empty)
// gives the digest of empty input.
MD5Digest MD5File(const std::string& path);
std::string DigestToHex(const MD5Digest& digest);

// Largest piece of a mapped file fed to MD5Update in one call. A file that fits is fed in a single
// call; a larger one (4 GiB or more) in pieces. Tests lower it to show the piecewise path.
extern uint64_t MD5FilePiece;
