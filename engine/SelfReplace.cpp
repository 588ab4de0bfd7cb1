#include "engine/SelfReplace.h"

#include <stdexcept>

#include "engine/ProcessKill.h"
#include "engine/Shared.h"
#include "platform/DateTime.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/ScriptText.h"

namespace {

// Attempts per retry loop; the batch pauses about 1 s between them (ping -n 2), the script 0.1 s.
const char* const kBatchAttempts = "20";
const char* const kScriptAttempts = "100";

std::string ShellQuote(const std::string& s) {
    std::string quoted = "'";
    for (char c : s) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string NativeOrThrow(const std::string& path) {
    std::string native;
    if (!platform::ToNativePath(path, native)) throw std::runtime_error("cannot convert path " + path);
    return native;
}

std::string DoublePercent(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

} // namespace

std::string BuildSelfReplaceBatch(const std::string& folderText, const std::string& nameText) {
    // The command interpreter expands "%" also between quotes. The other characters that it reads
    // apart ("&", "^", "(", ")", blanks) are plain text between quotes; "!" would only count with
    // delayed expansion, which is off unless the system has been set otherwise.
    const std::string folder = DoublePercent(folderText);
    const std::string name = DoublePercent(nameText);
    const std::string exe = "\"" + folder + name + "\"";
    const std::string bound = std::string("if %n% geq ") + kBatchAttempts + " goto back";
    // Both retry loops are bounded, with a pause between attempts. When one runs out, the old
    // executable is put back from UpdateTmp where it is gone, and whatever stands at the path is started.
    const std::string lines[] = {
        "@echo off",
        "taskkill /f /im " + name,
        " ping -n 1 127.1>nul ",
        "set n=0",
        ":try",
        bound,
        "set /a n+=1",
        "if %n% gtr 1 ping -n 2 127.1>nul",
        // "/f": an updater copied from a disc is read-only, which a plain del leaves in place.
        "del /f " + exe,
        "if exist " + exe + " goto try",
        "set n=0",
        ":loop",
        bound,
        "set /a n+=1",
        "if %n% gtr 1 ping -n 2 127.1>nul",
        "ren \"" + folder + "QZ_Update.exe.tmp\" \"QZ_Update.exe\"",
        "if not exist " + exe + " goto loop",
        ":back",
        "if not exist " + exe + " copy \"" + folder + "UpdateTmp\\QZ_Update.exe\" " + exe + ">nul",
        "start \"\" " + exe,
        // Wine's command interpreter expands a "%" again inside what %0 stands for (Windows' does
        // not): from a folder with one, the batch names its own file as written here.
        folderText.find('%') == std::string::npos ? "del %0" : "del \"" + folder + "QZ_Update.bat\"",
    };
    std::string text;
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

std::string BuildSelfReplaceScript(const std::string& exePath) {
    const std::string exe = NativeOrThrow(exePath);
    const auto slash = exe.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
    const std::string name = exe.substr(dir.size());
    if (name.empty()) throw std::runtime_error("no file name in " + exePath);

    std::string s;
    s += "#!/bin/sh\n";
    s += "# Swaps in the new updater. Every loop is bounded; when one runs out, the old executable is\n";
    s += "# put back from UpdateTmp where it is gone, and whatever stands at the path is started.\n";
    s += "exe=" + ShellQuote(exe) + "\n";
    s += "new=" + ShellQuote(dir + "QZ_Update.exe.tmp") + "\n";
    s += "old=" + ShellQuote(dir + "UpdateTmp/QZ_Update.exe") + "\n";
    s += "max=" + std::string(kScriptAttempts) + "\n";
    // The processes of this very file as termination by name finds them now, the updater among them,
    // each with its start time: a number that another process has taken over meanwhile is left alone.
    const auto processes = FindProcessesByName(FileNamePart(exePath), FolderPart(exePath));
    if (!processes.empty()) {
        s += "for p in";
        for (const auto& p : processes)
            s += " " + std::to_string(p.pid) + ":" + std::to_string(p.startTime);
        s += "; do\n";
        s += "  { IFS= read -r s < \"/proc/${p%%:*}/stat\"; } 2>/dev/null || continue\n";
        // Field 22 of the line, counted behind the name in parentheses.
        s += "  set -f; set -- ${s##*) }; set +f\n";
        s += "  [ \"${20}\" = \"${p#*:}\" ] && kill -KILL \"${p%%:*}\" 2>/dev/null\n";
        s += "done\n";
    }
    s += "sleep 0.1\n";
    s += "n=0\n";
    s += "while { [ -e \"$exe\" ] || [ -L \"$exe\" ]; } && [ $n -lt $max ]; do\n";
    s += "  [ $n -gt 0 ] && sleep 0.1\n";
    s += "  n=$((n+1))\n";
    s += "  rm -f -- \"$exe\" 2>/dev/null\n";
    s += "done\n";
    s += "n=0\n";
    s += "while ! { [ -e \"$exe\" ] || [ -L \"$exe\" ]; } && [ $n -lt $max ]; do\n";
    s += "  [ $n -gt 0 ] && sleep 0.1\n";
    s += "  n=$((n+1))\n";
    // -T: a folder at the target is not moved into; rename(2) follows no symbolic link.
    s += "  mv -f -T -- \"$new\" \"$exe\" 2>/dev/null\n";
    s += "done\n";
    s += "if [ ! -e \"$exe\" ] && [ ! -L \"$exe\" ]; then cp -- \"$old\" \"$exe\" 2>/dev/null; fi\n";
    // A download is saved without the execute bit.
    s += "[ -L \"$exe\" ] || chmod +x -- \"$exe\" 2>/dev/null\n";
    s += "\"$exe\" </dev/null >/dev/null 2>&1 &\n";
    s += "rm -f -- \"$0\"\n";
    return s;
}

std::string SelfReplaceBatchFor(const std::string& exePath) {
    // Split while the path is cp936: in another code page a trail byte may look like a separator.
    std::string folder, name;
    if (!platform::ScriptPath(FolderPart(exePath), folder) || !platform::ScriptText(FileNamePart(exePath), name))
        throw SelfReplaceUnnamed("the batch cannot name " + exePath);
    return BuildSelfReplaceBatch(folder, name);
}

void WriteSelfReplace() {
    const std::string exe = platform::ExecutablePath();
    const std::string script = platform::NativeScriptLanguage() == platform::ScriptLanguage::WindowsBatch
                                   ? SelfReplaceBatchFor(exe)
                                   : BuildSelfReplaceScript(exe);
    const std::string path = AppDir + "QZ_Update.bat";
    platform::FileWriter file(path);
    // What stands at the name and cannot be replaced (a read-only file, a folder) is not ours to remove.
    if (!file.opened()) throw std::runtime_error("cannot create " + path);
    if (!file.Write(script.data(), script.size()) || !file.Close()) {
        // A half-written batch must not be left for someone to start.
        file.Close();
        platform::DeleteFile(path);
        throw std::runtime_error("cannot write " + path);
    }
}

void StartSelfReplace() {
    const std::string path = AppDir + "QZ_Update.bat";
    platform::Sleep(100);
    if (!platform::StartDetachedScript(path)) throw std::runtime_error("cannot start " + path);
}
