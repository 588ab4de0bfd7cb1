/*
 * Checks that ProtectData and UnprotectData give a secret back through a key file, and that
 * damaged text, a wrong key or a key file open to others is refused. The fixture points the shared
 * key path into a temporary folder for each test and clears it afterwards. ProtectData creates the
 * key when there is none and throws if the key file is unacceptable, whereas UnprotectData returns
 * false and creates nothing.
 */
#include "platform/Protect.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using namespace platform;
using testsupport::TempDir;

class Protect : public ::testing::Test {
protected:
    TempDir dir;
    // Nothing here creates config/qz, so the first ProtectData has to make the folders too.
    std::string keyFile = dir.path() + "/config/qz/protect.key";
    void SetUp() override { SetProtectKeyFile(keyFile); }
    void TearDown() override { SetProtectKeyFile(""); }
};

TEST_F(Protect, RoundTripThroughAKeyFileOfItsOwner) {
    const std::string secret = "p@ss word\xC9\xFD";
    std::string stored = ProtectData(secret);
    EXPECT_EQ(stored.rfind(ProtectedPrefix, 0), 0u);
    EXPECT_EQ(stored.find(secret), std::string::npos);
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(ProtectData(secret), stored); // a fresh nonce every time

    std::string plain;
    ASSERT_TRUE(UnprotectData(stored, plain));
    EXPECT_EQ(plain, secret);
    ASSERT_TRUE(UnprotectData(ProtectData(""), plain));
    EXPECT_EQ(plain, "");

    struct stat st;
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(Protect, WhatDoesNotUnprotectIsRefused) {
    std::string stored = ProtectData("secret");
    std::string tampered = stored;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    std::string plain = "unchanged";
    // The last entry has its prefix in lower case, which must not match.
    for (const std::string& s : {std::string("secret"), std::string(""), std::string("QZP1:"),
                                 std::string("QZP1:not base64!"), std::string("QZP1:AAAA"), tampered,
                                 std::string("qzp1:") + stored.substr(5)}) {
        EXPECT_FALSE(UnprotectData(s, plain)) << s;
    }
    EXPECT_EQ(plain, "unchanged");

    // Another user's key (another key file) does not open it.
    SetProtectKeyFile(dir.path() + "/other.key");
    // Makes the second key. Without it the next call would fail for want of a key and not because
    // the key is wrong.
    ProtectData("x");
    EXPECT_FALSE(UnprotectData(stored, plain));
    // Without any key file nothing opens, and no key is made by reading.
    SetProtectKeyFile(dir.path() + "/none.key");
    EXPECT_FALSE(UnprotectData(stored, plain));
    EXPECT_FALSE(dir.exists("none.key"));
}

TEST_F(Protect, KeyFileThatOthersCouldReadIsRefused) {
    std::string stored = ProtectData("secret");
    ASSERT_EQ(::chmod(keyFile.c_str(), 0640), 0);
    EXPECT_THROW(ProtectData("x"), std::runtime_error);
    std::string plain;
    EXPECT_FALSE(UnprotectData(stored, plain));
    // The stored text opens again, so a refusal must leave the key in place and not replace it.
    ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    EXPECT_TRUE(UnprotectData(stored, plain));

    if (::geteuid() == 0) { // only the superuser can give the file away
        // The group argument -1 leaves the group alone, so with the mode still 0600 the owner is
        // the one thing wrong.
        ASSERT_EQ(::chown(keyFile.c_str(), 4242, static_cast<gid_t>(-1)), 0);
        EXPECT_THROW(ProtectData("x"), std::runtime_error);
        EXPECT_FALSE(UnprotectData(stored, plain));
    }
}

TEST_F(Protect, FirstUseFromManyThreadsMakesOneKey) {
    // Sized beforehand so that each thread writes an element of its own without a lock. If two
    // threads made different keys, some of the eight texts would not open with the key that
    // remained.
    std::vector<std::string> stored(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stored.size(); ++i)
        threads.emplace_back([&stored, i] { stored[i] = ProtectData("pw" + std::to_string(i)); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < stored.size(); ++i) {
        std::string plain;
        ASSERT_TRUE(UnprotectData(stored[i], plain)) << i;
        EXPECT_EQ(plain, "pw" + std::to_string(i));
    }
}

TEST_F(Protect, DefaultKeyFileLivesInTheUsersConfigFolder) {
    SetProtectKeyFile("");
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; later, old serves just to tell
    // whether the variable was set.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (dir.path() + "/xdg").c_str(), 1);
    std::string stored = ProtectData("x");
    std::string plain;
    EXPECT_TRUE(UnprotectData(stored, plain));
    struct stat st;
    EXPECT_EQ(::stat((dir.path() + "/xdg/qz_update/protect.key").c_str(), &st), 0);
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
