// Publishes a release folder: writes its "SerValueMD5.ini" with the version text, the optional
// post-update file and the MD5 digest of every file, using the updater's own listing and digests.
#include <cstdio>
#include <exception>
#include <string>

#include "engine/CheckUpThread.h"
#include "engine/Md5.h"
#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace {

int Usage(const char* why) {
    std::fprintf(
        stderr,
        "qz_manifest: %s\n"
        "usage: qz_manifest <release-folder> <FileVer> [JBFileName]\n"
        "  writes <release-folder>/SerValueMD5.ini listing every file of the folder\n"
        "  JBFileName: the post-update file, relative to the folder (no \"..\" part, not absolute)\n",
        why);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    platform::Utf8Arguments(argc, argv);
    if (argc < 3 || argc > 4) return Usage("wrong number of arguments");

    std::string dir;
    std::string version;
    std::string jbFileName;
    if (!platform::TryUtf8ToCp936(argv[1], dir) || platform::Trim(dir).empty())
        return Usage("the release folder must be a non-empty name that code page 936 can hold");
    if (!platform::TryUtf8ToCp936(argv[2], version) || version.empty())
        return Usage("FileVer must be a non-empty text that code page 936 can hold");
    if (argc == 4) {
        if (!platform::TryUtf8ToCp936(argv[3], jbFileName) || jbFileName.empty())
            return Usage("JBFileName must be a non-empty name that code page 936 can hold");
        if (IsUnsafeRelativeName(jbFileName))
            return Usage("JBFileName must be relative to the folder, without a \"..\" part");
    }

    // Keys are the paths below the folder with backslashes, so the folder is written the same way.
    dir = platform::Trim(dir);
    for (auto& c : dir)
        if (c == '/') c = '\\';
    while (dir.size() > 1 && platform::FindLastDelimiter(dir, "\\") == dir.size() - 1)
        dir.pop_back();
    if (dir != "\\") dir += '\\';
    if (!platform::DirectoryExists(dir)) return Usage("the release folder does not exist");

    const std::string manifestPath = dir + "SerValueMD5.ini";
    const TStringList files = ListFiles(dir, ".*");
    platform::DeleteFile(manifestPath);
    int listed = 0;
    try {
        platform::IniFile manifest(manifestPath);
        manifest.WriteString("UpdateDec", "FileVer", version);
        if (!jbFileName.empty()) manifest.WriteString("UpdateDec", "JBFileName", jbFileName);
        for (const auto& path : files) {
            const std::string key = path.substr(dir.size());
            // The manifests are the run's own files, never part of a release.
            if (platform::AsciiEqualNoCase(key, "SerValueMD5.ini") ||
                platform::AsciiEqualNoCase(key, "ValueMD5.ini"))
                continue;
            manifest.WriteString("FileMD5Value", key, DigestToHex(MD5File(path)));
            ++listed;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz_manifest: %s\n", e.what());
        return 1;
    }
    std::printf("%s: %d files\n", argv[1], listed);
    return 0;
}
