#include "engine/Md5.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/Files.h"
#include "platform/SystemError.h"

uint64_t MD5FileWindow = uint64_t(4) << 20;
uint64_t MD5FilePiece = uint64_t(1) << 30;

namespace {

const uint8_t PADDING[64] = {0x80};
const char HexDigits[] = "0123456789abcdef";

// Written for speed: every routine inlines into MD5Transform, which keeps the state in registers.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }
// (x & z) | (y & ~z); the two parts share no bit, so adding them lets y & ~z start before x is known.
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) + (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

inline void RotateLeft(uint32_t& x, int n) { x = (x << n) | (x >> (32 - n)); }

inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += F(b, c, d);
    RotateLeft(a, s);
    a += b;
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += G(b, c, d);
    RotateLeft(a, s);
    a += b;
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += H(b, c, d);
    RotateLeft(a, s);
    a += b;
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
    a += x + t;
    a += I(b, c, d);
    RotateLeft(a, s);
    a += b;
}

// Bytes to words, low byte first; len counts bytes, whole words are converted.
inline void Decode(uint32_t* output, const uint8_t* input, std::size_t len) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(output, input, len & ~std::size_t(3));
    } else {
        for (std::size_t i = 0, j = 0; j + 3 < len; ++i, j += 4)
            output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) | (uint32_t(input[j + 2]) << 16) |
                        (uint32_t(input[j + 3]) << 24);
    }
}

// Words to bytes, low byte first; count is a number of words.
inline void Encode(uint8_t* output, const uint32_t* input, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        output[4 * i] = uint8_t(input[i]);
        output[4 * i + 1] = uint8_t(input[i] >> 8);
        output[4 * i + 2] = uint8_t(input[i] >> 16);
        output[4 * i + 3] = uint8_t(input[i] >> 24);
    }
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t x[16];
    Decode(x, block, 64);

    // Round 1
    FF(a, b, c, d, x[0], 7, 0xd76aa478);
    FF(d, a, b, c, x[1], 12, 0xe8c7b756);
    FF(c, d, a, b, x[2], 17, 0x242070db);
    FF(b, c, d, a, x[3], 22, 0xc1bdceee);
    FF(a, b, c, d, x[4], 7, 0xf57c0faf);
    FF(d, a, b, c, x[5], 12, 0x4787c62a);
    FF(c, d, a, b, x[6], 17, 0xa8304613);
    FF(b, c, d, a, x[7], 22, 0xfd469501);
    FF(a, b, c, d, x[8], 7, 0x698098d8);
    FF(d, a, b, c, x[9], 12, 0x8b44f7af);
    FF(c, d, a, b, x[10], 17, 0xffff5bb1);
    FF(b, c, d, a, x[11], 22, 0x895cd7be);
    FF(a, b, c, d, x[12], 7, 0x6b901122);
    FF(d, a, b, c, x[13], 12, 0xfd987193);
    FF(c, d, a, b, x[14], 17, 0xa679438e);
    FF(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    GG(a, b, c, d, x[1], 5, 0xf61e2562);
    GG(d, a, b, c, x[6], 9, 0xc040b340);
    GG(c, d, a, b, x[11], 14, 0x265e5a51);
    GG(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], 5, 0xd62f105d);
    GG(d, a, b, c, x[10], 9, 0x02441453);
    GG(c, d, a, b, x[15], 14, 0xd8a1e681);
    GG(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], 5, 0x21e1cde6);
    GG(d, a, b, c, x[14], 9, 0xc33707d6);
    GG(c, d, a, b, x[3], 14, 0xf4d50d87);
    GG(b, c, d, a, x[8], 20, 0x455a14ed);
    GG(a, b, c, d, x[13], 5, 0xa9e3e905);
    GG(d, a, b, c, x[2], 9, 0xfcefa3f8);
    GG(c, d, a, b, x[7], 14, 0x676f02d9);
    GG(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    HH(a, b, c, d, x[5], 4, 0xfffa3942);
    HH(d, a, b, c, x[8], 11, 0x8771f681);
    HH(c, d, a, b, x[11], 16, 0x6d9d6122);
    HH(b, c, d, a, x[14], 23, 0xfde5380c);
    HH(a, b, c, d, x[1], 4, 0xa4beea44);
    HH(d, a, b, c, x[4], 11, 0x4bdecfa9);
    HH(c, d, a, b, x[7], 16, 0xf6bb4b60);
    HH(b, c, d, a, x[10], 23, 0xbebfbc70);
    HH(a, b, c, d, x[13], 4, 0x289b7ec6);
    HH(d, a, b, c, x[0], 11, 0xeaa127fa);
    HH(c, d, a, b, x[3], 16, 0xd4ef3085);
    HH(b, c, d, a, x[6], 23, 0x04881d05);
    HH(a, b, c, d, x[9], 4, 0xd9d4d039);
    HH(d, a, b, c, x[12], 11, 0xe6db99e5);
    HH(c, d, a, b, x[15], 16, 0x1fa27cf8);
    HH(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    II(a, b, c, d, x[0], 6, 0xf4292244);
    II(d, a, b, c, x[7], 10, 0x432aff97);
    II(c, d, a, b, x[14], 15, 0xab9423a7);
    II(b, c, d, a, x[5], 21, 0xfc93a039);
    II(a, b, c, d, x[12], 6, 0x655b59c3);
    II(d, a, b, c, x[3], 10, 0x8f0ccc92);
    II(c, d, a, b, x[10], 15, 0xffeff47d);
    II(b, c, d, a, x[1], 21, 0x85845dd1);
    II(a, b, c, d, x[8], 6, 0x6fa87e4f);
    II(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    II(c, d, a, b, x[6], 15, 0xa3014314);
    II(b, c, d, a, x[13], 21, 0x4e0811a1);
    II(a, b, c, d, x[4], 6, 0xf7537e82);
    II(d, a, b, c, x[11], 10, 0xbd3af235);
    II(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    II(b, c, d, a, x[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5_CTX& ctx) {
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void MD5Update(MD5_CTX& ctx, const void* input, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(input);
    uint32_t index = (ctx.count[0] >> 3) & 0x3F;
    uint32_t bits = length << 3;
    ctx.count[0] += bits;
    if (ctx.count[0] < bits) ++ctx.count[1];
    ctx.count[1] += length >> 29;

    uint32_t partLen = 64 - index;
    uint32_t i = 0;
    if (length >= partLen) {
        std::memcpy(&ctx.buffer[index], in, partLen);
        MD5Transform(ctx.state, ctx.buffer);
        // Whole blocks straight from the input. The bound is written as i <= length - 64 so that it
        // cannot wrap for inputs near 4 GiB.
        for (i = partLen; length >= 64 && i <= length - 64; i += 64) MD5Transform(ctx.state, &in[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&ctx.buffer[index], &in[i], length - i);
}

MD5Digest MD5Final(MD5_CTX& ctx) {
    uint8_t bits[8];
    Encode(bits, ctx.count, 2);
    uint32_t index = (ctx.count[0] >> 3) & 0x3F;
    uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(ctx, PADDING, padLen);
    MD5Update(ctx, bits, 8);
    MD5Digest digest;
    Encode(digest.data(), ctx.state, 4);
    std::memset(&ctx, 0, sizeof ctx);
    return digest;
}

namespace {

// The one reading of a file into a digest. False, with the digest of empty input, when nothing was read:
// the file is empty or could not be opened (`nothing` says which).
bool DigestFile(const std::string& path, MD5Digest& digest, platform::NothingRead* nothing = nullptr) {
    MD5_CTX ctx;
    MD5Init(ctx);
    // The count of one update is 32 bits wide: pieces keep to it. A file truncated by another program
    // while it is read raises here instead of ending the process.
    const uint64_t piece = std::clamp<uint64_t>(MD5FilePiece, 1, UINT32_MAX);
    const bool read = platform::ReadFileInPieces(path, MD5FileWindow, [&](const unsigned char* p, std::size_t n) {
        while (n > 0) {
            const auto k = static_cast<uint32_t>(std::min<uint64_t>(n, piece));
            MD5Update(ctx, p, k);
            p += k;
            n -= k;
        }
    }, nothing);
    digest = MD5Final(ctx);
    return read;
}

} // namespace

MD5Digest MD5File(const std::string& path) {
    // The updater's own listing counts a file it cannot read as changed: it gets the empty digest.
    MD5Digest digest;
    DigestFile(path, digest);
    return digest;
}

bool MD5FileReadable(const std::string& path, MD5Digest& digest, std::string& why) {
    // The reason is the reading's own: a second open, made otherwise or later, could find the file
    // otherwise, and reading the file whole to tell an empty one would not fit a 32-bit tool's memory.
    platform::NothingRead nothing;
    if (DigestFile(path, digest, &nothing)) return true;
    switch (nothing.cause) {
    case platform::NothingRead::Empty: return true;
    case platform::NothingRead::NotAFile: why = "it is not a file that can be read"; return false;
    case platform::NothingRead::OpenFailed: why = platform::SystemErrorText(nothing.error); return false;
    }
    return false;
}

std::string DigestToHex(const MD5Digest& digest) {
    std::string text;
    text.reserve(32);
    for (uint8_t byte : digest) {
        text += HexDigits[byte >> 4];
        text += HexDigits[byte & 0x0F];
    }
    return text;
}
