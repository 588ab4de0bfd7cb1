// The proxy password's protection on Windows: the user's own data protection of the system, stored as
// the Linux build stores it (the prefix, then base64 on one line).
#include "platform/Protect.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

TEST(ProtectWin32, RoundTripInTheSettingsFilesForm) {
    const std::string secret = "p@ss word\xC9\xFD";
    const std::string stored = ProtectData(secret);
    EXPECT_EQ(stored.rfind(ProtectedPrefix, 0), 0u);
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(stored.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", std::string(ProtectedPrefix).size()),
              std::string::npos);
    EXPECT_LE(stored.size(), 2047u); // what one read of the value returns
    EXPECT_NE(ProtectData(secret), stored); // fresh salt every time

    std::string plain;
    ASSERT_TRUE(UnprotectData(stored, plain));
    EXPECT_EQ(plain, secret);
    ASSERT_TRUE(UnprotectData(ProtectData(""), plain));
    EXPECT_EQ(plain, "");
}

TEST(ProtectWin32, WhatDoesNotUnprotectIsRefused) {
    const std::string stored = ProtectData("secret");
    std::string tampered = stored;
    tampered[tampered.size() - 6] = tampered[tampered.size() - 6] == 'A' ? 'B' : 'A';
    std::string plain = "unchanged";
    for (const std::string& s :
         {std::string("secret"), std::string(""), std::string("QZP1:"), std::string("QZP1:not base64!"),
          std::string("QZP1:AAAA"), tampered, std::string("qzp1:") + stored.substr(5),
          // the Linux form (another protection, another key) does not open here
          std::string("QZP1:3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==")}) {
        EXPECT_FALSE(UnprotectData(s, plain)) << s;
    }
    EXPECT_EQ(plain, "unchanged");
}

} // namespace
