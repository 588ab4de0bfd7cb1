#include "engine/ManifestKeys.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "engine/Shared.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The parts between the separators, empty ones included; the trail byte of a double-byte character is
// never a separator.
std::vector<std::string_view> SplitParts(std::string_view key) {
    std::vector<std::string_view> parts;
    std::size_t start = 0, i = 0;
    while (i < key.size()) {
        if (platform::IsCp936LeadByte(static_cast<unsigned char>(key[i])) && i + 1 < key.size()) {
            i += 2;
        } else if (IsSeparator(key[i])) {
            parts.push_back(key.substr(start, i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    parts.push_back(key.substr(start));
    return parts;
}

// The parts that name something: without the empty and "." ones, letters folded.
std::vector<std::string> IdentityParts(std::string_view key) {
    std::vector<std::string> parts;
    for (std::string_view part : SplitParts(key))
        if (!part.empty() && part != ".")
            parts.push_back(platform::FoldNameCase(part));
    return parts;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            joined += '\\';
        joined += parts[i];
    }
    return joined;
}

// The names Windows reserves for devices, whatever follows a "." (COM0 and LPT0 count: Windows lists
// them too; its superscript digits never occur, code page 936 has none). Windows drops the blanks that end
// the part before the first ".", so "nul .txt" and "CON .log" open devices too.
bool IsDeviceName(std::string_view part) {
    std::string_view stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    const std::string base = platform::AsciiUpper(stem);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

// Where the file name of a path begins: behind its last separator.
std::size_t NameStart(std::string_view path) {
    const std::size_t at = platform::FindLastDelimiter(path, "\\/");
    return at == std::string_view::npos ? 0 : at + 1;
}

// The names that go with a file: its download, and its backup beside it.
std::string TempNameOf(std::string_view path) { return std::string(path) + ".tmp"; }
std::string BackupNameOf(std::string_view path) {
    const std::size_t name = NameStart(path);
    return std::string(path.substr(0, name)) + "Old_" + std::string(path.substr(name));
}

struct EntryNames {
    std::vector<std::string> files;   // identities of the files the entry's run writes, moves or deletes
    std::vector<std::string> folders; // identities of the folders above its file
};

EntryNames NamesOf(const std::string& key, bool runs) {
    EntryNames names;
    const std::vector<std::string> parts = IdentityParts(key);
    for (std::size_t depth = 1; depth < parts.size(); ++depth)
        names.folders.push_back(Join(parts, depth));
    names.files.push_back(Join(parts, parts.size()));
    if (runs) {
        const std::string temp = TempNameOf(key);
        names.files.push_back(KeyIdentity(temp));
        names.files.push_back(KeyIdentity(PartFileOf(temp)));
        names.files.push_back(KeyIdentity(BackupNameOf(key)));
    }
    return names;
}

} // namespace

KeyFault KeyFaultOf(std::string_view name) {
    if (name.empty())
        return KeyFault::Empty;
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }))
        return KeyFault::ControlCharacter;
    if (IsUnsafeRelativeName(name))
        return KeyFault::Unsafe;
    if (name.find('=') != std::string_view::npos) // never a cp936 trail byte
        return KeyFault::EqualsSign;
    if (name.front() == ';' || name.front() == '[')
        return KeyFault::CommentOrSection;
    if (name.front() == ' ')
        return KeyFault::LeadingBlank;
    const std::vector<std::string_view> parts = SplitParts(name);
    if (parts.back().empty() || parts.back() == ".")
        return KeyFault::NoFileName;
    for (std::string_view part : parts) {
        if (part.empty() || part == ".")
            continue;
        if (part.back() == '.' || part.back() == ' ')
            return KeyFault::PartEndsBadly;
        if (IsDeviceName(part))
            return KeyFault::DeviceName;
    }
    return KeyFault::None;
}

std::string KeyIdentity(std::string_view key) {
    const std::vector<std::string> parts = IdentityParts(key);
    return Join(parts, parts.size());
}

bool IsRunFileKey(std::string_view key) {
    const std::string identity = KeyIdentity(key);
    for (const char* name : {"Update_Log.txt", "update_temp.ini", "ValueMD5.ini", "SerValueMD5.ini"})
        if (identity == KeyIdentity(name))
            return true;
    return false;
}

std::vector<KeyClash> FindKeyClashes(const std::vector<std::string>& keys, const std::vector<bool>& runs) {
    std::unordered_map<std::string, std::vector<std::size_t>> files, folders;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const EntryNames names = NamesOf(keys[i], i < runs.size() && runs[i]);
        for (const std::string& file : names.files)
            files[file].push_back(i);
        for (const std::string& folder : names.folders)
            folders[folder].push_back(i);
    }
    std::set<std::pair<std::size_t, std::size_t>> pairs;
    const auto note = [&](std::size_t a, std::size_t b) {
        if (a != b && ((a < runs.size() && runs[a]) || (b < runs.size() && runs[b])))
            pairs.emplace(std::min(a, b), std::max(a, b));
    };
    for (const auto& [name, owners] : files) {
        for (std::size_t x = 0; x < owners.size(); ++x)
            for (std::size_t y = x + 1; y < owners.size(); ++y)
                note(owners[x], owners[y]);
        if (const auto below = folders.find(name); below != folders.end())
            for (std::size_t owner : owners)
                for (std::size_t other : below->second)
                    note(owner, other);
    }
    std::vector<KeyClash> clashes;
    for (const auto& [a, b] : pairs)
        clashes.push_back({a, b});
    return clashes;
}

EntryPaths PathsOfEntry(const std::string& key) {
    EntryPaths paths;
    paths.target = platform::MatchExistingPath(AppDir + key);
    paths.folder = paths.target.substr(0, NameStart(paths.target));
    paths.temp = platform::MatchExistingPath(TempNameOf(paths.target));
    paths.backup = platform::MatchExistingPath(BackupNameOf(paths.target));
    return paths;
}

bool IsTopSelfEntry(std::string_view key) { return IsSelfEntry(key) && KeyIdentity(key) == KeyIdentity(SelfExeName); }
