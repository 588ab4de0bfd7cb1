#include "engine/Md5.h"

#include <cstring>
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::TempDir;

const char* const EmptyDigest = "d41d8cd98f00b204e9800998ecf8427e";

std::string Digest(const std::string& bytes) {
    MD5_CTX ctx;
    MD5Init(ctx);
    MD5Update(ctx, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return DigestToHex(MD5Final(ctx));
}

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

TEST(Md5, Rfc1321Suite) {
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", EmptyDigest},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(c.input), c.digest) << '"' << c.input << '"';
}

TEST(Md5, PaddingBoundaries) {
    // 55 bytes still take the length in their own block; 56 to 63 need a second one; and so on.
    struct Case {
        std::size_t n;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},  {64, "014842d480b571495a4a0363793f7367"},
        {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(std::string(c.n, 'a')), c.digest) << c.n;
}

TEST(Md5, SplitFeedingGivesTheSameDigest) {
    const std::string data = Pattern(100000);
    const std::string whole = Digest(data);
    EXPECT_EQ(whole, "59f08777fcd1aa2b8e0c8f892cfaae09");
    for (std::size_t step : {1u, 7u, 63u, 64u, 65u, 4096u, 99999u}) {
        MD5_CTX ctx;
        MD5Init(ctx);
        for (std::size_t at = 0; at < data.size(); at += step) {
            MD5Update(ctx, data.data() + at, static_cast<uint32_t>(std::min(step, data.size() - at)));
            MD5Update(ctx, data.data(), 0);
        }
        EXPECT_EQ(DigestToHex(MD5Final(ctx)), whole) << step;
    }
}

TEST(Md5, BitCountCarriesIntoItsHighWord) {
    MD5_CTX ctx;
    MD5Init(ctx);
    ctx.count[0] = 0xFFFFFFF8u; // 2^32 - 8 bits: one more byte wraps the low word
    MD5Update(ctx, "x", 1);
    EXPECT_EQ(ctx.count[0], 0u);
    EXPECT_EQ(ctx.count[1], 1u);
    ctx.count[1] = 0;
    MD5Update(ctx, "", 0);
    EXPECT_EQ(ctx.count[1], 0u);
}

TEST(Md5, RecordIsClearedByFinal) {
    MD5_CTX ctx;
    MD5Init(ctx);
    MD5Update(ctx, "some bytes left in the buffer", 29);
    MD5Final(ctx);
    MD5_CTX zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Md5, HexTextIsLowerCaseHighNibbleFirst) {
    EXPECT_EQ(Digest("144"), "0a09c8844ba8f0936c20bd791130d6b6");
    MD5Digest d{};
    d[0] = 0x0A;
    d[15] = 0xF0;
    EXPECT_EQ(DigestToHex(d), "0a0000000000000000000000000000f0");
}

TEST(Md5, FilesThatCannotBeReadGetTheEmptyDigest) {
    TempDir dir;
    dir.write("empty", "");
    ASSERT_TRUE(platform::ForceDirectories(dir.appDir() + "folder"));
    for (const char* rel : {"missing", "empty", "folder"})
        EXPECT_EQ(DigestToHex(MD5File(dir.appDir() + rel)), EmptyDigest) << rel;
}

TEST(Md5, FileDigestedWholeAlsoInPieces) {
    TempDir dir;
    const std::string data = Pattern(100000);
    dir.write("sub/data.bin", data);
    const std::string path = dir.appDir() + "sub\\data.bin";
    const std::string whole = Digest(data);
    EXPECT_EQ(DigestToHex(MD5File(path)), whole);

    // A file larger than one piece (as one of 4 GiB or more is by default) is fed piece by piece and
    // still digested whole; pieces that are no multiple of the block size as well.
    const uint64_t saved = MD5FilePiece;
    for (uint64_t piece : {4096u, 1000u, 1u, 99999u, 100000u}) {
        MD5FilePiece = piece;
        EXPECT_EQ(DigestToHex(MD5File(path)), whole) << piece;
    }
    MD5FilePiece = saved;
    EXPECT_GE(MD5FilePiece, uint64_t(1) << 30);
    EXPECT_LE(MD5FilePiece, uint64_t(UINT32_MAX));

    // Read a window at a time, whatever the window: one page, a few, one that is no whole number of
    // pages, one larger than the file; the last window of the file is a partial one.
    const uint64_t savedWindow = MD5FileWindow;
    for (uint64_t window : {1u, 4096u, 12288u, 5000u, 1u << 20}) {
        MD5FileWindow = window;
        EXPECT_EQ(DigestToHex(MD5File(path)), whole) << window;
    }
    MD5FileWindow = savedWindow;
}

} // namespace
