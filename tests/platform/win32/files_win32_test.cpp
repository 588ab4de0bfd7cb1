// File services on Windows: names converted through code page 936 whatever the system's ANSI code page
// is, the W functions' paths (the long form among them), attributes and sharing.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/Text.h"
#include "platform/win32/Wide.h"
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
    std::string pieces;
    EXPECT_TRUE(ReadFileInPieces(path, 4096, [&](const unsigned char* p, std::size_t n) {
        pieces.append(reinterpret_cast<const char*>(p), n);
    }));
    EXPECT_EQ(pieces, "gbk");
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

// A file that another program holds without letting this read share it cannot be read: its digest is that
// of empty input, and the read tells the system's reason. A holder with delete access keeps out an open
// that does not share deletion, as this read's does not. A file being read for its digest is not mapped:
// its owner can still cut it short (under a mapping the system refuses with ERROR_USER_MAPPED_FILE, and
// Wine refuses as well), and the read then raises instead of passing for a shorter file.
TEST(FilesWin32, PiecesAndTheSharingOfOthers) {
    TempDir dir;
    dir.write("held.bin", std::string(5000, 'h'));
    dir.write("cut.bin", std::string(3 * 4096, 'c'));
    const struct {
        const char* name;
        DWORD access, share;
    } holders[] = {
        {"no sharing", GENERIC_READ, 0},
        {"delete access", GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    int calls = 0;
    for (const auto& h : holders) {
        SCOPED_TRACE(h.name);
        const HANDLE held =
            ::CreateFileW(Wide(dir.file("held.bin")).c_str(), h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        NothingRead nothing;
        EXPECT_FALSE(ReadFileInPieces(
            dir.appDir() + "held.bin", 4096, [&](const unsigned char*, std::size_t) { ++calls; }, &nothing));
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(nothing.cause, NothingRead::OpenFailed);
        EXPECT_EQ(nothing.error, ERROR_SHARING_VIOLATION);
        ::CloseHandle(held);
    }

    bool cut = false;
    DWORD refusal = 0;
    EXPECT_THROW(ReadFileInPieces(dir.appDir() + "cut.bin", 4096,
                                  [&](const unsigned char*, std::size_t) {
                                      if (++calls > 1) return;
                                      const HANDLE owner =
                                          ::CreateFileW(Wide(dir.file("cut.bin")).c_str(), GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
                                      cut = owner != INVALID_HANDLE_VALUE && ::SetEndOfFile(owner);
                                      refusal = cut ? 0 : ::GetLastError();
                                      if (owner != INVALID_HANDLE_VALUE) ::CloseHandle(owner);
                                  }),
                 FileReadError);
    EXPECT_TRUE(cut) << "the owner could not cut the file short: error " << refusal;
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(dir.read("cut.bin").size(), 0u);
}

// The path every file call takes: full, in the "\\?\" form that knows no MAX_PATH limit, with what the
// system would resolve in a plain path ("/", ".", "..") resolved first, since the long form keeps them.
TEST(FilesWin32, FilePathTakesTheLongForm) {
    wchar_t cwd[4096];
    const DWORD n = ::GetCurrentDirectoryW(4096, cwd);
    ASSERT_GT(n, 0u);
    std::wstring here(cwd, n);
    if (here.back() != L'\\') here += L'\\';
    const std::string deep(300, 'd');
    const std::wstring wideDeep(300, L'd');
    const struct {
        const char* name;
        std::string path;
        std::wstring wide;
    } cases[] = {
        {"drive path", "C:\\dir\\f.txt", L"\\\\?\\C:\\dir\\f.txt"},
        {"drive root", "C:\\", L"\\\\?\\C:\\"},
        {"drive path past 260", "C:\\" + deep + "\\f.txt", L"\\\\?\\C:\\" + wideDeep + L"\\f.txt"},
        {"forward slashes", "C:/dir/sub/f.txt", L"\\\\?\\C:\\dir\\sub\\f.txt"},
        {"\".\" and \"..\" parts", "C:\\dir\\.\\sub\\..\\f.txt", L"\\\\?\\C:\\dir\\f.txt"},
        {"\"..\" above the root", "C:\\..\\f.txt", L"\\\\?\\C:\\f.txt"},
        {"a folder's trailing separator", "C:\\dir\\sub\\", L"\\\\?\\C:\\dir\\sub\\"},
        {"UNC path", "\\\\server\\share\\dir\\f.txt", L"\\\\?\\UNC\\server\\share\\dir\\f.txt"},
        {"UNC path with \"..\" and slashes", "//server/share/dir/../f.txt", L"\\\\?\\UNC\\server\\share\\f.txt"},
        {"already in the long form", "\\\\?\\C:\\dir\\..\\f.txt", L"\\\\?\\C:\\dir\\..\\f.txt"},
        {"already in the long UNC form", "\\\\?\\UNC\\server\\share\\f.txt", L"\\\\?\\UNC\\server\\share\\f.txt"},
        {"a device", "\\\\.\\pipe\\qz", L"\\\\.\\pipe\\qz"},
        {"short relative path stays relative", "sub\\f.txt", L"sub\\f.txt"},
        {"short relative path with slashes", "sub/../f.txt", L"sub\\..\\f.txt"},
        {"long relative path made absolute", "sub\\..\\" + deep, L"\\\\?\\" + here + wideDeep},
        {"cp936 names", Utf8ToCp936("C:\\升级\\发票.txt"), L"\\\\?\\C:\\\x5347\x7EA7\\\x53D1\x7968.txt"},
    };
    for (const auto& c : cases) {
        std::wstring wide;
        ASSERT_TRUE(win32::FilePath(c.path, wide)) << c.name;
        EXPECT_EQ(wide, c.wide) << c.name;
    }
    std::wstring wide;
    EXPECT_FALSE(win32::FilePath("C:\\bad\x81", wide));
    // What is no file call keeps the plain form.
    ASSERT_TRUE(win32::WidePath("C:/dir/./f.txt", wide));
    EXPECT_EQ(wide, L"C:\\dir\\.\\f.txt");
}

// A file deep in the folder, its path longer than MAX_PATH, through every file service. Wine does not
// enforce the limit, so this passes there with plain paths too; on Windows the plain form fails.
TEST(FilesWin32, AFileBeyondMaxPath) {
    TempDir dir;
    std::string folder = dir.appDir();
    for (int i = 0; folder.size() < 300; ++i) folder += std::string(40, static_cast<char>('a' + i)) + "\\";
    const std::string file = folder + Utf8ToCp936("发票.txt");
    ASSERT_GT(file.size(), 300u);
    ASSERT_TRUE(ForceDirectories(folder));
    EXPECT_TRUE(DirectoryExists(folder));
    ASSERT_TRUE(WriteFileBytes(file, "deep"));
    EXPECT_TRUE(FileExists(file));
    const auto entries = ListDirectory(folder);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const DirEntry& e) {
        return e.name == Utf8ToCp936("发票.txt");
    }));
    EXPECT_EQ(MatchExistingPath(file), file);
    std::string pieces;
    EXPECT_TRUE(ReadFileInPieces(file, 4096, [&](const unsigned char* p, std::size_t k) {
        pieces.append(reinterpret_cast<const char*>(p), k);
    }));
    EXPECT_EQ(pieces, "deep");
    ASSERT_TRUE(CopyFile(file, folder + "copy.txt"));
    ASSERT_TRUE(MoveFile(folder + "copy.txt", folder + "moved.txt"));
    ASSERT_TRUE(SetReadOnly(folder + "moved.txt", true));
    EXPECT_TRUE(ClearReadOnly(folder + "moved.txt"));
    {
        FileWriter w(folder + "written.txt");
        ASSERT_TRUE(w.opened());
        EXPECT_TRUE(w.Write("w", 1));
        EXPECT_TRUE(w.Close());
    }
    ASSERT_TRUE(RenameReplacing(folder + "written.txt", folder + "moved.txt"));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(folder + "moved.txt", back));
    EXPECT_EQ(back, "w");
    EXPECT_TRUE(DeleteFile(folder + "moved.txt"));
    EXPECT_TRUE(DeleteFile(file));
    EXPECT_FALSE(FileExists(file));
}

// Before a download takes an old file's place it takes the old file's attributes, read-only among
// them; ClearReadOnly takes the mark off where it stands in the way of a delete.
TEST(FilesWin32, ReplacementTakesTheOldFilesAttributes) {
    TempDir dir;
    constexpr DWORD kShown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    const struct {
        const char* name;
        DWORD old; // 0: no old file
        DWORD expected;
    } cases[] = {
        {"read-only", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
        {"hidden and read-only", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
        {"system", FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
        {"plain", FILE_ATTRIBUTE_NORMAL, 0},
        {"no old file", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::SetFileAttributesW(Wide(dir.file("new.tmp")).c_str(), FILE_ATTRIBUTE_NORMAL);
        ::SetFileAttributesW(Wide(dir.file("old")).c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(Wide(dir.file("old")).c_str());
        dir.write("new.tmp", "new");
        if (c.old) {
            dir.write("old", "old");
            ASSERT_TRUE(::SetFileAttributesW(Wide(dir.file("old")).c_str(), c.old));
        }
        PrepareReplacement(dir.appDir() + "new.tmp", dir.appDir() + "old");
        EXPECT_EQ(::GetFileAttributesW(Wide(dir.file("new.tmp")).c_str()) & kShown, c.expected);
    }
    // A plain file: nothing to clear, and its other attributes stay.
    dir.write("plain", "plain");
    ASSERT_TRUE(::SetFileAttributesW(Wide(dir.file("plain")).c_str(), FILE_ATTRIBUTE_HIDDEN));
    EXPECT_FALSE(ClearReadOnly(dir.appDir() + "plain"));
    EXPECT_EQ(::GetFileAttributesW(Wide(dir.file("plain")).c_str()) & kShown,
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(SetReadOnly(dir.appDir() + "new.tmp", true));
    EXPECT_FALSE(DeleteFile(dir.appDir() + "new.tmp")) << "the mark keeps the file";
    EXPECT_TRUE(ClearReadOnly(dir.appDir() + "new.tmp"));
    EXPECT_FALSE(ClearReadOnly(dir.appDir() + "new.tmp"));
    EXPECT_TRUE(DeleteFile(dir.appDir() + "new.tmp"));
    EXPECT_FALSE(ClearReadOnly(dir.appDir() + "missing"));
}

// A file that another program holds open, even letting others delete it (a virus scanner looking at a
// fresh file), cannot be replaced: the move fails, both files stay, and the read-only mark taken off for
// the move comes back. Once the other program lets go, the move takes the name.
TEST(FilesWin32, MoveFileOverAFileThatAnotherProgramHolds) {
    TempDir dir;
    dir.write("from", "backup");
    dir.write("to", "new");
    ASSERT_TRUE(SetReadOnly(dir.appDir() + "to", true));
    const HANDLE scanner = ::CreateFileW(Wide(dir.file("to")).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileOver(dir.appDir() + "from", dir.appDir() + "to"));
    EXPECT_EQ(dir.read("from"), "backup");
    EXPECT_EQ(dir.read("to"), "new");
    EXPECT_NE(::GetFileAttributesW(Wide(dir.file("to")).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ::CloseHandle(scanner);
    EXPECT_TRUE(MoveFileOver(dir.appDir() + "from", dir.appDir() + "to"));
    EXPECT_EQ(dir.read("to"), "backup");
    EXPECT_FALSE(dir.exists("from"));
}

} // namespace
