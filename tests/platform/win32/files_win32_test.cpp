// File services on Windows: names converted through code page 936 whatever the system's ANSI code page
// is, the W functions' paths, attributes and sharing.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/win32/Child.h"

namespace {

using namespace platform;
using testsupport::TempDir;
using testsupport::Wide;

// The names in a folder as the file system holds them, UTF-8.
std::vector<std::string> NamesOnDisk(const std::string& native) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Wide(native)))) {
        const std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FilesWin32, GbkNameInASubFolder) {
    // The test passes under any ANSI code page; it shows most where the system's is not 936.
    RecordProperty("AnsiCodePage", static_cast<int>(::GetACP()));
    TempDir dir;
    const std::string folder = Utf8ToCp936("升级 数据");
    const std::string file = Utf8ToCp936("发票.txt");
    const std::string path = dir.appDir() + folder + "\\" + file;
    ASSERT_TRUE(ForceDirectories(dir.appDir() + folder));
    ASSERT_TRUE(WriteFileBytes(path, "gbk"));
    EXPECT_TRUE(FileExists(path));
    EXPECT_TRUE(DirectoryExists(dir.appDir() + folder));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(path, back));
    EXPECT_EQ(back, "gbk");
    // On disk the names are the characters themselves.
    EXPECT_EQ(NamesOnDisk(dir.path()), std::vector<std::string>{"升级 数据"});
    EXPECT_EQ(NamesOnDisk(dir.file("升级 数据")), std::vector<std::string>{"发票.txt"});
    EXPECT_EQ(dir.read("升级 数据/发票.txt"), "gbk");
    // And they come back as the same cp936 bytes.
    const auto entries = ListDirectory(dir.appDir() + folder);
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const DirEntry& e) {
        return e.name == file && !e.isDirectory;
    });
    EXPECT_TRUE(listed);
    {
        FileMapping map(path);
        ASSERT_TRUE(map.valid());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()), map.size()), "gbk");
        // A file mapped for its digest is not moved away under it.
        EXPECT_FALSE(MoveFile(path, dir.appDir() + folder + "\\" + Utf8ToCp936("旧.txt")));
    }
    EXPECT_TRUE(MoveFile(path, dir.appDir() + folder + "\\" + Utf8ToCp936("旧.txt")));
    EXPECT_EQ(dir.read("升级 数据/旧.txt"), "gbk");
}

TEST(FilesWin32, ListingLeavesOutNamesThatCp936CannotHold) {
    TempDir dir;
    dir.write("plain.txt", "1");
    dir.write("升级.txt", "2");
    dir.write("한글.txt", "3");       // Hangul: no cp936 name could open it
    dir.write("\xF0\x9F\x98\x80.txt", "4"); // beyond the basic plane
    dir.write("sub/x", "5");
    ASSERT_TRUE(::SetFileAttributesW(Wide(dir.file("plain.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& e : ListDirectory(dir.appDir())) got.emplace_back(e.name, e.isDirectory);
    std::sort(got.begin(), got.end());
    const std::vector<std::pair<std::string, bool>> want = {
        {".", true}, {"..", true}, {"plain.txt", false}, {"sub", true}, {"\xC9\xFD\xBC\xB6.txt", false}};
    EXPECT_EQ(got, want);
    EXPECT_TRUE(ListDirectory(dir.appDir() + "missing").empty());
    EXPECT_TRUE(ListDirectory(dir.appDir() + "plain.txt").empty());
}

TEST(FilesWin32, NativePathsAreTheWideNames) {
    std::string native;
    ASSERT_TRUE(ToNativePath("C:\\tmp/a\\b.txt", native));
    EXPECT_EQ(native, "C:\\tmp\\a\\b.txt");
    // The trail byte 0x5C of a double-byte character is part of the character, not a separator.
    const std::string wide = "\x95\x5C";
    ASSERT_TRUE(ToNativePath("C:\\tmp\\" + wide + ".txt", native));
    EXPECT_EQ(native, "C:\\tmp\\" + Cp936ToUtf8(wide) + ".txt");
    EXPECT_FALSE(ToNativePath("bad\x81", native));

    const std::string exe = ExecutablePath();
    EXPECT_EQ(exe.find('/'), std::string::npos);
    EXPECT_EQ(exe.substr(exe.size() - 18), "platform_tests.exe");
    EXPECT_TRUE(FileExists(exe));
}

TEST(FilesWin32, ReadOnlyIsTheAttribute) {
    TempDir dir;
    dir.write("f", "x");
    const std::wstring f = Wide(dir.file("f"));
    ASSERT_TRUE(SetReadOnly(dir.appDir() + "f", true));
    EXPECT_NE(::GetFileAttributesW(f.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ASSERT_TRUE(SetReadOnly(dir.appDir() + "f", false));
    EXPECT_EQ(::GetFileAttributesW(f.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

// A file that another program holds without letting others read it cannot be mapped: its digest is
// that of empty input. And a mapped file cannot be cut short under the mapping.
TEST(FilesWin32, MappingAndTheSharingOfOthers) {
    TempDir dir;
    dir.write("held.bin", std::string(5000, 'h'));
    dir.write("mapped.bin", std::string(8192, 'm'));
    const HANDLE held = ::CreateFileW(Wide(dir.file("held.bin")).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    FileMapping blocked(dir.appDir() + "held.bin");
    EXPECT_FALSE(blocked.opened());
    EXPECT_FALSE(blocked.valid());
    ::CloseHandle(held);

    FileMapping map(dir.appDir() + "mapped.bin");
    ASSERT_TRUE(map.valid());
    const HANDLE other = ::CreateFileW(Wide(dir.file("mapped.bin")).c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(::SetEndOfFile(other));
    ::CloseHandle(other);
    unsigned ms = 0;
    ReadMapped([&] {
        for (uint64_t i = 0; i < map.size(); ++i) ms += map.data()[i] == 'm';
    });
    EXPECT_EQ(ms, 8192u);
}

} // namespace
