#include "engine/CheckUpThread.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "engine/ManifestKeys.h"
#include "engine/Md5.h"
#include "engine/Settings.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Http.h"
#include "platform/IniFile.h"
#include "platform/Text.h"

std::atomic<int32_t> CheckState{csNone};

namespace {

const char* const kSection = "FileMD5Value";
const char* const kLocalManifest = "ValueMD5.ini";
const char* const kServerManifest = "SerValueMD5.ini";

// Extension from the last "." on, the dot included; empty when the name has none.
std::string ExtensionOf(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

void AppendFiles(const std::string& dirIn, const std::string& ext, TStringList& out) {
    std::string dir = platform::Trim(dirIn);
    // A trail byte 0x5C of a double-byte character is no separator.
    if (dir.empty() || platform::FindLastDelimiter(dir, "\\") != dir.size() - 1) dir += '\\';
    if (!platform::DirectoryExists(dir)) return;

    const bool anyExt = ext == ".*";
    const std::string extUpper = platform::AsciiUpper(ext);
    for (const auto& entry : platform::ListDirectory(dir)) {
        platform::Sleep(1);
        const std::string& name = entry.name;
        if (name == "." || name == "..") continue;
        // Temporary and system names ("~", "$") are never part of a release, folders included.
        if (name.find('~') != std::string::npos || name.find('$') != std::string::npos) continue;
        const std::string path = dir + name;
        if (platform::DirectoryExists(path)) {
            AppendFiles(path, ext, out);
            continue;
        }
        if (anyExt || platform::AsciiUpper(ExtensionOf(name)) == extUpper) out.push_back(path);
    }
}

} // namespace

TStringList ListFiles(const std::string& Dir, const std::string& Ext) {
    TStringList files;
    AppendFiles(Dir, Ext, files);
    return files;
}

CheckUpThread::CheckUpThread(const std::string& Dir) : FPath(Dir) {
    FreeOnTerminate = true;
    try {
        Start();
    } catch (...) {
        // No thread, so no teardown on it: the waiting check must still see the worker as ended.
        CheckDone.store(true, std::memory_order_release);
        throw;
    }
    // From here on the worker may already have freed itself: touch no member.
}

CheckUpThread::~CheckUpThread() {
    // Publishes every result written before; the check run reads them once it sees the flag.
    CheckDone.store(true, std::memory_order_release);
}

void CheckUpThread::SetState(int32_t State) {
    CheckState.store(State);
}

void CheckUpThread::BuildLocalManifest() {
    platform::DeleteFile(FPath + kLocalManifest);
    platform::DeleteFile(FPath + kServerManifest);

    const TStringList files = ListFiles(FPath, ".*");
    platform::IniFile manifest(FPath + kLocalManifest);
    // One entry per file as keys name files: a name that cannot be a key would be read back as another
    // key, and a second name for the same file (other capitals) would overwrite the first one's digest.
    std::unordered_set<std::string> named;
    for (const auto& path : files) {
        const std::string key = path.substr(FPath.size());
        if (!CanBeKey(key) || !named.insert(KeyIdentity(key)).second) continue;
        const std::string digest = DigestToHex(MD5File(path));
        manifest.WriteString(kSection, key, digest);
        platform::Sleep(1);
    }
}

bool CheckUpThread::FetchServerManifest() {
    try {
        return platform::UrlDownloadToFile(BaseUrl + kServerManifest, AppDir + kServerManifest);
    } catch (...) {
        return false;
    }
}

bool CheckUpThread::CompareManifests() {
    bool result = false;
    const std::string serverPath = AppDir + kServerManifest;
    const std::string localPath = AppDir + kLocalManifest;
    if (!platform::FileExists(serverPath) || !platform::FileExists(localPath)) return false;

    const platform::IniFile server(serverPath);
    const platform::IniFile local(localPath);
    // Every key takes part, however long the section is.
    const std::vector<std::string> keys = server.ReadSectionKeys(kSection);
    if (keys.empty()) return false;

    std::string version = server.ReadString("UpdateDec", "FileVer", "");
    if (version.empty()) version = T(NoVersionUtf8);
    FileVer = version;
    JBFileName = server.ReadString("UpdateDec", "JBFileName", "");

    // The local digests by the file that their keys name.
    std::unordered_map<std::string, std::string> localDigests;
    for (const auto& key : local.ReadSectionKeys(kSection))
        localDigests.try_emplace(KeyIdentity(key), local.ReadString(kSection, key, ""));

    // The server's entries: one per file, the first key that names it; a key that cannot be one is
    // passed over like an unsafe key.
    std::vector<std::string> entries;
    std::vector<bool> differs;
    std::unordered_set<std::string> named;
    for (const auto& key : keys) {
        if (!CanBeKey(key)) continue;
        const std::string identity = KeyIdentity(key);
        if (!named.insert(identity).second) continue;
        const auto localDigest = localDigests.find(identity);
        const std::string serverValue = server.ReadString(kSection, key, "");
        entries.push_back(key);
        differs.push_back(serverValue != (localDigest == localDigests.end() ? std::string() : localDigest->second));
    }
    // No run may land on a name of another entry: a manifest where it would is refused whole, before
    // anything is downloaded. The run's own files (its log, its state, the two manifests) are never
    // swapped: their entries stay out of the run.
    std::vector<bool> runs(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        runs[i] = differs[i] && !IsRunFileKey(entries[i]) && (IsSelfOpen || !IsSelfEntry(entries[i]));
    if (!FindKeyClashes(entries, runs).empty())
        throw std::runtime_error("entries of the server manifest land on one another");
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (IsTopSelfEntry(entries[i]) && !differs[i]) SelfInStep = true;

    try {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string& key = entries[i];
            if (!differs[i] || IsRunFileKey(key)) continue;
            if (IsSelfEntry(key)) {
                // Only an automatic start replaces the updater itself.
                if (!IsSelfOpen) continue;
                SelfUpdate = true;
            }
            if (!UpdateList) throw std::logic_error("no update list");
            UpdateList->push_back(key);
            result = true;
            platform::Sleep(1);
        }
    } catch (...) {
        UpdateOk = false;
        result = false;
    }
    return result;
}

void CheckUpThread::DoCheck() {
    if (!FetchServerManifest()) {
        SetState(csManifestFailed);
        return;
    }
    SetState(csManifestLoaded);
    SetState(CompareManifests() ? csUpdatesFound : csNoUpdates);
}

void CheckUpThread::Execute() {
    const platform::FineTimer fine; // the listing's and the comparison's pauses of 1 ms
    try {
        BuildLocalManifest();
        DoCheck();
    } catch (...) {
        SetState(csManifestFailed);
    }
}
