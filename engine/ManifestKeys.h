#pragma once
// Manifest keys: which names can be keys, the file that a key names, and the names that the run of
// one entry touches (its target, ".tmp" file, part file, "Old_" backup and the folders above it).
// Texts are cp936; "\" and "/" both separate the parts of a key.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Why a name cannot be a manifest key.
enum class KeyFault {
    None,
    Empty,            // no name at all
    ControlCharacter, // a byte below 32: a NUL cuts the path short, a line end splits the manifest's line
    Unsafe,           // absolute, holds ":", or has a ".." part
    EqualsSign,       // "=" ends a key on reading
    CommentOrSection, // a leading ";" makes the line a comment, a leading "[" a section
    LeadingBlank,     // dropped on reading
    NoFileName,       // ends in a separator or in a "." part: it names a folder
    PartEndsBadly,    // a part ends in "." or a blank, which Windows drops from a name
    DeviceName,       // a part is CON, CONIN$, CONOUT$, PRN, AUX, NUL, COM0-9 or LPT0-9 (blanks may follow, and
                      // any "." and extension): Windows opens a device
};
KeyFault KeyFaultOf(std::string_view name);
// A name that the manifest carries as it is and that every file system reads as it is written.
inline bool CanBeKey(std::string_view name) { return KeyFaultOf(name) == KeyFault::None; }

// The file that a key names, as a file system that ignores case compares names: the parts joined by
// "\", empty and "." parts dropped, letters in capitals (FoldNameCase). Keys with the same identity name
// one file.
std::string KeyIdentity(std::string_view key);

// The updater's own entry at the top of the folder: its file name exactly "QZ_Update.exe", and the key
// names the updater's own file. The one copy that the self-replacing script can put in place, since it
// takes the new executable from "QZ_Update.exe.tmp" beside the running one.
bool IsTopSelfEntry(std::string_view key);

// The run's own files in AppDir: "Update_Log.txt", "update_temp.ini", "ValueMD5.ini" and
// "SerValueMD5.ini". A key names one only at the top of the folder, in any capitals; below it such a name
// is an ordinary file. A release entry that names one is left out of the run: the log is open for the whole
// run, and a server's copy of the others would overwrite this run's state or the check's own manifests.
bool IsRunFileKey(std::string_view key);

// Two keys (indexes into the list given) where a name that the run of one touches is a name of the
// other: the same file, or a download, part file or backup of one landing on the other's file or on a
// folder above it. An entry that does not run touches only its own file and the folders above it.
struct KeyClash {
    std::size_t first, second; // first < second
    bool operator==(const KeyClash&) const = default;
};
std::vector<KeyClash> FindKeyClashes(const std::vector<std::string>& keys, const std::vector<bool>& runs);

// The files of one entry under AppDir, each named as the file that exists there without regard to case
// (a name that exists in no case keeps the key's spelling).
struct EntryPaths {
    std::string target; // AppDir + key
    std::string folder; // the target's folder, with its separator at the end
    std::string temp;   // the target + ".tmp": the download's file
    std::string backup; // "Old_" + the target's name, beside it
};
EntryPaths PathsOfEntry(const std::string& key);
