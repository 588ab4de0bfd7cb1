// Publishes a release folder: writes its "SerValueMD5.ini" with the version text, the optional
// post-update file and the MD5 digest of every file, using the updater's own listing and digests.
// A release with a name that cannot be a key, with names that would land on one another in a run, or
// with a file that cannot be read, is refused and nothing is written; files that the updater never lists,
// and the updater's own working files, are reported and left out; a "system.ini" is published with a
// warning.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "engine/CheckUpThread.h"
#include "engine/ManifestKeys.h"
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

const char* FaultText(KeyFault fault) {
    switch (fault) {
    case KeyFault::None: return "";
    case KeyFault::Empty: return "has no name";
    case KeyFault::ControlCharacter: return "holds a control character, which cuts or splits its manifest line";
    case KeyFault::Unsafe: return "holds \":\", which the updater reads as a drive or stream and never updates";
    case KeyFault::EqualsSign: return "holds \"=\", which ends a key in the manifest";
    case KeyFault::CommentOrSection: return "begins with \";\" or \"[\", which makes its manifest line a comment or a section";
    case KeyFault::LeadingBlank: return "begins with a blank, which is dropped when the manifest is read";
    case KeyFault::NoFileName: return "names a folder";
    case KeyFault::PartEndsBadly: return "has a part that ends in \".\" or a blank, which Windows drops from a name";
    case KeyFault::DeviceName: return "has a part that Windows opens as a device (CON, CONIN$, CONOUT$, PRN, AUX, NUL, COM0-9, LPT0-9, "
                                    "with or without an extension, also with blanks before it)";
    }
    return "cannot be a key";
}

// A key as the vendor sees the file: the native name below the release folder.
std::string Shown(const std::string& key) {
    std::string shown = platform::Cp936ToUtf8(key);
    for (auto& c : shown)
        if (c == '\\') c = '/';
    return shown;
}

// Reports every file below `native` that the updater's listing passes over, with the reason: a name
// with "~" or "$", a name that code page 936 cannot hold, or a backslash that would read as a separator.
// Such a file is not published: a client could never list it, so it would download it at every run.
void ReportUnlisted(const std::filesystem::path& native, const std::string& shown, const std::string& why) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(native, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string path = shown.empty() ? name : shown + "/" + name;
        std::string reason = why;
        std::string cp936;
        if (reason.empty()) {
            if (!platform::TryUtf8ToCp936(name, cp936))
                reason = "code page 936 cannot hold the name \"" + name + "\"";
            else if (name.find_first_of("~$") != std::string::npos)
                reason = "the name \"" + name + "\" holds \"~\" or \"$\"";
            else if (name.find('\\') != std::string::npos)
                reason = "the name \"" + name + "\" holds a backslash, which the updater reads as a separator";
        }
        if (it->is_directory(ec))
            ReportUnlisted(it->path(), path, reason);
        else if (!reason.empty())
            std::fprintf(stderr, "qz_manifest: %s: not published, the updater never lists it: %s\n", path.c_str(),
                         reason.c_str());
    }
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
    std::string nativeDir;
    if (platform::ToNativePath(dir, nativeDir)) ReportUnlisted(nativeDir, "", "");

    // The keys the updater would see, each checked as the updater checks the server's keys.
    std::vector<std::string> keys, paths;
    bool refused = false;
    for (const auto& path : ListFiles(dir, ".*")) {
        const std::string key = path.substr(dir.size());
        // The run's own files at the top of the folder are never part of a release: a client's log is open
        // for its whole run and cannot be replaced. The old manifest is this tool's own output.
        if (IsRunFileKey(key)) {
            if (KeyIdentity(key) != KeyIdentity("SerValueMD5.ini"))
                std::fprintf(stderr, "qz_manifest: %s: not published, it is one of the updater's own working files\n",
                             Shown(key).c_str());
            continue;
        }
        if (KeyIdentity(key) == KeyIdentity("system.ini"))
            std::fprintf(stderr, "qz_manifest: %s: warning: published, so every client's settings (server, proxy, "
                         "program) are replaced by this copy\n", Shown(key).c_str());
        if (const KeyFault fault = KeyFaultOf(key); fault != KeyFault::None) {
            std::fprintf(stderr, "qz_manifest: %s: cannot be published, its name %s\n", Shown(key).c_str(),
                         FaultText(fault));
            refused = true;
            continue;
        }
        keys.push_back(key);
        paths.push_back(path);
    }
    // Any file may change in a later release, so every entry counts as one that runs.
    for (const KeyClash& clash : FindKeyClashes(keys, std::vector<bool>(keys.size(), true))) {
        const std::string& first = keys[clash.first];
        const std::string& second = keys[clash.second];
        if (KeyIdentity(first) == KeyIdentity(second))
            std::fprintf(stderr, "qz_manifest: %s: cannot be published, it names the same file as %s (names are "
                         "compared without regard to case)\n", Shown(second).c_str(), Shown(first).c_str());
        else
            std::fprintf(stderr, "qz_manifest: %s: cannot be published beside %s: the download (\".tmp\"), part file "
                         "(\".tmp~\") or \"Old_\" backup of one would take the other's name or a folder above "
                         "it\n", Shown(second).c_str(), Shown(first).c_str());
        refused = true;
    }
    // Every digest before anything is written: a file that cannot be read would be published with the
    // digest of empty input, and every client's download of it would fail.
    std::vector<std::string> digests;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        MD5Digest digest{};
        std::string why;
        try {
            if (MD5FileReadable(paths[i], digest, why)) {
                digests.push_back(DigestToHex(digest));
                continue;
            }
        } catch (const std::exception& e) {
            why = e.what();
        }
        std::fprintf(stderr, "qz_manifest: %s: cannot be read: %s\n", Shown(keys[i]).c_str(),
                     platform::Cp936ToUtf8(why).c_str());
        refused = true;
    }
    if (refused) {
        std::fprintf(stderr, "qz_manifest: nothing written: rename, remove or free the files named above\n");
        return 1;
    }

    platform::DeleteFile(manifestPath);
    int listed = 0;
    try {
        platform::IniFile manifest(manifestPath);
        manifest.WriteString("UpdateDec", "FileVer", version);
        if (!jbFileName.empty()) manifest.WriteString("UpdateDec", "JBFileName", jbFileName);
        for (std::size_t i = 0; i < keys.size(); ++i) {
            manifest.WriteString("FileMD5Value", keys[i], digests[i]);
            ++listed;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qz_manifest: %s\n", e.what());
        return 1;
    }
    std::printf("%s: %d files\n", argv[1], listed);
    return 0;
}
