#include "Extprog/UpToDate.h"

#include "Extprog/BuildLog.h"
#include "Extprog/CompileOrder.h"
#include "Extprog/ExtprogInternal.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "TavDepfile.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_Explain{false};

bool Older(const struct stat& a, const struct stat& b)
{
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
        return a.st_mtim.tv_sec < b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec;
}

// The first file of the depfile that is missing or not strictly older than
// the target, or "". `checked` (or null) is the source, found older just
// before (compilers list their source first): it is not asked again. With
// `listed`, every file the depfile names is added there.
std::string ChangedDependency(const std::string& depfile, const struct stat& target, const std::string* checked,
                              std::vector<std::string>* listed)
{
    std::ifstream in(ExtprogDiskPath(depfile));
    std::string line;
    // A depfile lists a few files; a longer one is not ours.
    for (int count = 0; count < 10000 && std::getline(in, line); ++count) {
        // A carriage return of a list written on the original platform; one
        // inside a path is written escaped.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        std::string path = TavUnescapeDepfileLine(line);
        struct stat file;
        if ((checked == nullptr || path != *checked) && (InputStatus(path, &file) != 0 || !Older(file, target)))
            return path;
        if (listed != nullptr)
            listed->push_back(std::move(path));
    }
    return std::string();
}

// The same for the files a build record lists.
std::string ChangedRecordedDependency(const std::vector<std::string_view>& dependencies, const struct stat& target,
                                      const std::string* checked)
{
    for (std::string_view dependency : dependencies) {
        if (checked != nullptr && dependency == *checked)
            continue;
        std::string path(dependency);
        struct stat file;
        if (InputStatus(path, &file) != 0 || !Older(file, target))
            return path;
    }
    return std::string();
}

// The files a depfile lists (at most as many as the check reads); none when
// it cannot be read.
std::vector<std::string> DepfileLines(const std::string& depfile)
{
    std::vector<std::string> paths;
    std::ifstream in(depfile);
    std::string line;
    for (int count = 0; count < 10000 && std::getline(in, line); ++count) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            paths.push_back(TavUnescapeDepfileLine(line));
    }
    return paths;
}

// True when the stamp holds exactly `settings`. A stamp is a few hundred
// bytes: one longer than the settings is not theirs.
bool StampHolds(const std::string& key, const std::string& settings)
{
    CTavFd file(ExtprogOpen(key + ".cmd", O_RDONLY | O_CLOEXEC));
    if (!file)
        return false;
    std::string held(settings.size() + 1, '\0');
    size_t read = 0;
    while (read < held.size()) {
        const ssize_t got = ::read(file.Get(), held.data() + read, held.size() - read);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read += static_cast<size_t>(got);
    }
    return read == settings.size() && held.compare(0, read, settings) == 0;
}

}  // namespace

std::string CompileSettings(int resourceID, const std::string& resourceName, const std::string& commandLine)
{
    return TavFormat("%d %s\n%s\n", resourceID, resourceName.c_str(), commandLine.c_str());
}

void RecordCompileDone(const std::string& target, const std::string& settings)
{
    const std::string key = CompileRecordKey(target);
    const std::string stamp = key + ".cmd";
    if (!ExtprogReplaceFile(stamp, settings)) {
        std::remove(stamp.c_str());
        return;
    }
    // Without its record the next check reads the stamp just written.
    struct stat binary;
    if (stat(key.c_str(), &binary) == 0)
        AppendBuildRecord(key, TakeCompileSource(key), binary, BuildSettingsHash(settings), true, DepfileLines(key + ".d"));
}

void WriteCompileStamp(const std::string& target, const std::string& settings)
{
    RecordCompileDone(target, settings);
}

std::string CompileReason(int rebuild, const std::string& target, const std::string& source,
                          const std::string& depfile, const std::vector<std::string>& inputs,
                          const std::optional<std::string>& settings)
{
    const std::string key = CompileRecordKey(target);
    // Read also when everything compiles: a log that only grows (every
    // compile appends) is rewritten as it is read.
    const CWalkRecord* walk = FindBuildRecord(key);
    if (rebuild)
        return "rebuild asked";
    struct stat binary;
    if (walk != nullptr && walk->m_Prefetched) {
        if (walk->m_Result != 0)
            return "no binary";
        binary = walk->m_Status;
    } else if (ExtprogStat(key, &binary) != 0) {
        return "no binary";
    }
    // A record is believed only for the very binary it was made for; any
    // other is checked by its link header and stamp.
    const CBuildRecord* record =
        walk != nullptr && walk->m_Record.m_Binary == BuildFileStampOf(binary) ? &walk->m_Record : nullptr;
    if (record == nullptr && !HasMatchingLinkHeader(key))
        return "binary incomplete";
    struct stat input;
    const bool sourceRead = TakeSourceStatus(source, &input);
    if (sourceRead && !Older(input, binary))
        return "source newer";
    const std::string sourcePath = ExtprogDiskPath(source);
    const std::string* checked = sourceRead ? &sourcePath : nullptr;
    const bool ownDepfile = !depfile.empty() && ExtprogDiskPath(depfile) == key + ".d";
    std::vector<std::string> listed;
    if (!depfile.empty()) {
        const std::string changed = record != nullptr && record->m_HasDependencies && ownDepfile
                                        ? ChangedRecordedDependency(record->m_Dependencies, binary, checked)
                                        : ChangedDependency(depfile, binary, checked,
                                                            record == nullptr ? &listed : nullptr);
        if (!changed.empty())
            return TavFormat("included header changed ('%s')", changed.c_str());
    }
    for (const std::string& name : inputs) {
        struct stat file;
        if (CompileOrderIsMaking(name) || (InputStatus(ExtprogDiskPath(name), &file) == 0 && !Older(file, binary)))
            return TavFormat("input newer ('%s')", name.c_str());
    }
    if (settings) {
        const uint64_t hash = BuildSettingsHash(*settings);
        if (record != nullptr ? record->m_SettingsHash != hash : !StampHolds(key, *settings))
            return "settings changed";
        // Current by its stamp: the next walk finds it in the log. A record
        // made where the source was not known gets it, so that the next walk
        // asks for the source's status with the others.
        if (record == nullptr && InBuildLogScope()) {
            QueueBuildRecord(key, sourcePath, binary, hash, ownDepfile, listed);
        } else if (record != nullptr && record->m_Source != sourcePath) {
            const std::vector<std::string> kept(record->m_Dependencies.begin(), record->m_Dependencies.end());
            QueueBuildRecord(key, sourcePath, binary, hash, record->m_HasDependencies, kept);
        }
    }
    NoteCurrentBinary(key, binary);
    return std::string();
}

bool CompileNeeded(int rebuild, const std::string& name, const std::string& target, const std::string& source,
                   const std::string& depfile, const std::vector<std::string>& inputs,
                   const std::optional<std::string>& settings)
{
    CompileOrderReached(target);
    std::string reason = CompileReason(rebuild, target, source, depfile, inputs, settings);
    if (reason.empty())
        return false;
    NoteCompileSource(CompileRecordKey(target), ExtprogDiskPath(source));
    if (IsExplainingCompiles())
        TavAppendMessage(TavFormat("  explain %s: %s\n", name.c_str(), reason.c_str()));
    return true;
}

void SetExplainCompiles(bool on)
{
    g_Explain.store(on);
}

bool IsExplainingCompiles()
{
    return g_Explain.load();
}

void AdoptCompilerDepfile(const std::string& temporary, const std::string& target, bool keep)
{
    const std::string written = temporary + ".d";
    struct stat file;
    if (stat(written.c_str(), &file) != 0)
        return;
    if (!keep || std::rename(written.c_str(), (target + ".d").c_str()) != 0)
        std::remove(written.c_str());
}
