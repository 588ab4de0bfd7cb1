#pragma once
// The values that the engine and the application share for one run, and the small helpers that
// several parts use. Texts are cp936 byte strings.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using TStringList = std::vector<std::string>;

// The running executable's folder with a trailing backslash.
extern std::string AppDir;

// Keys to download and apply in this run; created by the main window's set-up, freed at its close.
extern std::unique_ptr<TStringList> UpdateList;

extern std::atomic<bool> UpdateOk;   // true at start; false once any step fails or the user refuses
extern std::atomic<bool> StopUpdate; // the run is to end
extern std::atomic<bool> CheckDone;  // the check worker has ended (release when set, acquire when read)
extern bool SelfUpdate;              // the updater's own executable is the pending download
// The server manifest that the last check read lists the updater's own file at the top of the folder,
// with the local file's digest: the updater is in step with the server.
extern bool SelfInStep;
extern std::string JBFileName;       // post-update file from the server manifest
extern std::string FileVer;          // server's version text as the last check read it

// The updater's own executable name.
inline constexpr const char* SelfExeName = "QZ_Update.exe";

// The system's fixed texts are written in UTF-8 in the sources and turned into cp936 here.
std::string T(std::string_view utf8);

// Shown where no version can be had, by the check worker and the main window alike; UTF-8, for T().
inline constexpr std::string_view NoVersionUtf8 = "未获得版本信息";

// File-name part of a path or key: what follows its last "\" or ":" (a cp936 trail byte counts as neither).
std::string FileNamePart(std::string_view path);
// Folder part: everything up to and including that last "\" or ":" (empty when there is none).
std::string FolderPart(std::string_view path);
// Every "\" turned into "/" (a key into its place on the server, a server path into a URL path);
// the trail byte of a double-byte character stays what it is.
std::string BackslashesToSlashes(std::string_view path);
// A key or post-update name that is absolute (leading "\" or "/", or any ":") or has a ".." part.
bool IsUnsafeRelativeName(std::string_view name);
// The file a download streams into before it is complete: beside the entry's ".tmp" file, with a "~"
// in its name so that no check lists it. It takes the ".tmp" name only once the whole body is in.
inline std::string PartFileOf(const std::string& tempPath) { return tempPath + "~"; }
// True when the file-name part is exactly "QZ_Update.exe".
bool IsSelfEntry(std::string_view key);
