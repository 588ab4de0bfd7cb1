#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

const std::string SuccessUtf8 = "升级成功！";
const std::string SuccessCp936 = "\xC9\xFD\xBC\xB6\xB3\xC9\xB9\xA6\xA3\xA1";

TEST(Text, Cp936ConversionBothWays) {
    EXPECT_EQ(Utf8ToCp936(SuccessUtf8), SuccessCp936);
    EXPECT_EQ(Cp936ToUtf8(SuccessCp936), SuccessUtf8);
    EXPECT_EQ(Utf8ToCp936("plain ASCII"), "plain ASCII");
    EXPECT_EQ(Utf8ToCp936(""), "");

    std::string out;
    EXPECT_TRUE(TryUtf8ToCp936(SuccessUtf8, out));
    EXPECT_EQ(out, SuccessCp936);
    EXPECT_TRUE(TryCp936ToUtf8(SuccessCp936, out));
    EXPECT_EQ(out, SuccessUtf8);
}

TEST(Text, UnconvertibleBytesBecomeQuestionMarksOrFail) {
    // An emoji has no cp936 form; 0xFF is no cp936 byte; a lone lead byte at the end is cut short.
    EXPECT_EQ(Utf8ToCp936("a\xF0\x9F\x98\x80" "b"), "a?b");
    EXPECT_EQ(Utf8ToCp936("a\xFF" "b"), "a?b");
    EXPECT_EQ(Cp936ToUtf8("a\xFF" "b"), "a?b");
    EXPECT_EQ(Cp936ToUtf8("ab\xC9"), "ab?");

    std::string out = "untouched";
    EXPECT_FALSE(TryUtf8ToCp936("a\xF0\x9F\x98\x80", out));
    EXPECT_FALSE(TryCp936ToUtf8("ab\xC9", out));
    EXPECT_FALSE(TryUtf8ToCp936("\xC3", out)); // cut UTF-8 sequence
}

TEST(Text, LastDelimiterSkipsTrailBytes) {
    // 0x95 0x5C is one double-byte character whose trail byte is the code of "\".
    const std::string s = "dir\\sub\\\x95\x5C";
    EXPECT_EQ(FindLastDelimiter(s, "\\:"), 7u);
    EXPECT_EQ(FindLastDelimiter("C:name", "\\:"), 1u);
    EXPECT_EQ(FindLastDelimiter("name", "\\:"), std::string::npos);
    EXPECT_EQ(FindLastDelimiter("\x95\x5C", "\\"), std::string::npos);
    EXPECT_EQ(FindLastDelimiter("a\\", "\\"), 1u);
    // A lone lead byte at the very end has no trail byte to hide.
    EXPECT_EQ(FindLastDelimiter("a\\\x95", "\\"), 1u);
    EXPECT_TRUE(IsCp936LeadByte(0x81));
    EXPECT_TRUE(IsCp936LeadByte(0xFE));
    EXPECT_FALSE(IsCp936LeadByte(0x80));
    EXPECT_FALSE(IsCp936LeadByte(0xFF));
    EXPECT_FALSE(IsCp936LeadByte('a'));
}

TEST(Text, AsciiCaseFoldingLeavesOtherBytes) {
    EXPECT_EQ(AsciiUpper("zv.exe"), "ZV.EXE");
    EXPECT_EQ(AsciiUpper("a" + SuccessCp936 + "z"), "A" + SuccessCp936 + "Z");
    EXPECT_TRUE(AsciiEqualNoCase("SetInfo", "SETINFO"));
    EXPECT_TRUE(AsciiEqualNoCase("", ""));
    EXPECT_FALSE(AsciiEqualNoCase("SetInfo", "SetInf"));
    // 0xC9 and 0xE9 differ only in the bit that ASCII folding uses: they must stay different.
    EXPECT_FALSE(AsciiEqualNoCase("\xC9", "\xE9"));
    EXPECT_FALSE(AsciiEqualNoCase("[", "{"));
}

TEST(Text, TrimDropsControlsAndBlanks) {
    EXPECT_EQ(Trim(" \t\r\n x y \x01\x1F "), "x y");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim(SuccessCp936), SuccessCp936); // bytes above 127 are not blanks
}

TEST(Text, WholeNumberConversion) {
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},           {"00", true, 0},           {"0x0", true, 0},          {"0X1f", true, 31},
        {"$1F", true, 31},        {"x10", true, 16},         {"X10", true, 16},         {"8080", true, 8080},
        {"  12", true, 12},       {"-5", true, -5},          {"+7", true, 7},           {"-$10", true, -16},
        {"2147483647", true, 2147483647},                    {"-2147483648", true, INT32_MIN},
        {"$7FFFFFFF", true, INT32_MAX},
        {"2147483648", false, 0}, {"-2147483649", false, 0}, {"$80000000", false, 0},   {"", false, 0},
        {" ", false, 0},          {"12 ", false, 0},         {"1 2", false, 0},         {"abc", false, 0},
        {"false", false, 0},      {"$", false, 0},           {"0x", false, 0},          {"-", false, 0},
        {"1.5", false, 0},         {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 12345;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(Text, NameCaseFoldsLettersOnly) {
    const struct {
        std::string name, folded;
    } cases[] = {
        {"Data\\prices.TXT", "DATA\\PRICES.TXT"},
        {Utf8ToCp936("ａｂ－ΑαωЁёя升级"), Utf8ToCp936("ＡＢ－ΑΑΩЁЁЯ升级")},
        // Trail bytes in the range of ASCII letters stay: 0x81 0x61 is one character, not "a".
        {"\x81\x61x", "\x81\x61X"},
        {"\x95\x5C", "\x95\x5C"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldNameCase(c.name), c.folded) << Cp936ToUtf8(c.name);
}

} // namespace
