#include "Extprog/UpToDate.h"

#include "Extprog/BuildLog.h"
#include "Extprog/CommandLine.h"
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

// What a stamp says: whether it holds the settings, and the project folder
// the binary was made in (the current one for a stamp that names none).
struct StampVerdict {
    bool m_Holds = false;
    std::string m_MadeIn;
};

// The first line of a stamp that names the project folder it was made in.
constexpr char kFolderLine[] = "folder ";

// A path in a depfile made in `madeIn` as it lies in `folder`.
std::string Relocated(const std::string& path, const std::string& madeIn, const std::string& folder)
{
    if (madeIn == folder || madeIn.empty() || folder.empty() || madeIn == "/" ||
        path.compare(0, madeIn.size(), madeIn) != 0 || path.size() <= madeIn.size() || path[madeIn.size()] != '/')
        return path;
    return folder + path.substr(madeIn.size());
}

// The first file of the depfile that is missing or not strictly older than
// the target, or "". The depfile lists the files as they lay in `madeIn`;
// they are looked at where they lie now, in `folder`. `checked` (or null) is
// the source, found older just before (compilers list their source first):
// it is not asked again. With `listed`, every file it names (where it lies
// now) is added there.
std::string ChangedDependency(const std::string& depfile, const struct stat& target, const std::string& madeIn,
                              const std::string& folder, const std::string* checked, std::vector<std::string>* listed)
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
        std::string path = Relocated(TavUnescapeDepfileLine(line), madeIn, folder);
        struct stat file;
        if ((checked == nullptr || path != *checked) && (InputStatus(path, &file) != 0 || !Older(file, target)))
            return path;
        if (listed != nullptr)
            listed->push_back(std::move(path));
    }
    return std::string();
}

// The same for the files a build record lists (made in the folder of the
// build that reads it).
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

// Whether the stamp holds `settings` made in `folder`: the same text, or,
// for a stamp made in another folder (a project moved or copied with its
// sources), the same text once that folder is read as this one.
StampVerdict ReadStamp(const std::string& key, const std::string& settings, const std::string& folder)
{
    StampVerdict verdict;
    verdict.m_MadeIn = folder;
    CTavFd file(ExtprogOpen(key + ".cmd", O_RDONLY | O_CLOEXEC));
    if (!file)
        return verdict;
    // A stamp is a few hundred bytes and a folder line: a longer one is not theirs.
    std::string held(settings.size() + 2 * 4096 + 1, '\0');
    size_t read = 0;
    while (read < held.size()) {
        const ssize_t got = ::read(file.Get(), held.data() + read, held.size() - read);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        read += static_cast<size_t>(got);
    }
    if (read == held.size())
        return verdict;
    held.resize(read);
    if (held.compare(0, sizeof kFolderLine - 1, kFolderLine) != 0) {
        verdict.m_Holds = held == settings;
        return verdict;
    }
    const size_t end = held.find('\n');
    if (end == std::string::npos)
        return verdict;
    verdict.m_MadeIn = TavUnescapeDepfileLine(held.substr(sizeof kFolderLine - 1, end - (sizeof kFolderLine - 1)));
    const std::string stamped = held.substr(end + 1);
    verdict.m_Holds = stamped == settings || (verdict.m_MadeIn != folder &&
                                              TavRelocateCommandText(stamped, verdict.m_MadeIn, folder) == settings);
    return verdict;
}

}  // namespace

std::string CompileSettings(int resourceID, const std::string& resourceName, const std::string& commandLine)
{
    return TavFormat("%d %s\n%s\n", resourceID, resourceName.c_str(), commandLine.c_str());
}

void RecordCompileDone(const std::string& target, const std::string& settings, const std::string& projectFolder)
{
    const std::string key = CompileRecordKey(target);
    const std::string stamp = key + ".cmd";
    const std::string text =
        projectFolder.empty() ? settings : kFolderLine + TavEscapeDepfilePath(projectFolder) + "\n" + settings;
    if (!ExtprogReplaceFile(stamp, text)) {
        std::remove(stamp.c_str());
        return;
    }
    // Without its record the next check reads the stamp just written.
    struct stat binary;
    if (stat(key.c_str(), &binary) != 0)
        return;
    CCompileFacts facts;
    facts.m_Source = TakeCompileSource(key);
    facts.m_Folder = projectFolder;
    facts.m_SettingsHash = BuildSettingsHash(settings);
    facts.m_HasDependencies = true;
    facts.m_Dependencies = DepfileLines(key + ".d");
    AppendBuildRecord(key, binary, facts);
}

void WriteCompileStamp(const std::string& target, const std::string& settings, const std::string& projectFolder)
{
    RecordCompileDone(target, settings, projectFolder);
}

namespace {

// Whether `depfile` names the binary's own dependency file, `key` + ".d"
// (compared as disk paths, without building either string).
bool IsOwnDepfile(const std::string& depfile, const std::string& key)
{
    if (depfile.size() != key.size() + 2)
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if ((depfile[i] == '\\' ? '/' : depfile[i]) != key[i])
            return false;
    return depfile.compare(key.size(), 2, ".d") == 0;
}

}  // namespace

std::string CompileReason(int rebuild, const std::string& target, const std::string& source,
                          const std::string& depfile, const std::vector<std::string>& inputs,
                          const std::optional<std::string>& settings, const std::string& projectFolder)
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
    // A record is believed only for the very binary it was made for, in the
    // project folder this build reads; any other binary (or a project that
    // moved) is checked by its link header and stamp.
    const CBuildRecord* record = walk != nullptr && walk->m_Record.m_Binary == BuildFileStampOf(binary) &&
                                         walk->m_Record.m_Folder == projectFolder
                                     ? &walk->m_Record
                                     : nullptr;
    if (record == nullptr && !HasMatchingLinkHeader(key))
        return "binary incomplete";
    struct stat input;
    const bool sourceRead = TakeSourceStatus(source, &input);
    if (sourceRead && !Older(input, binary))
        return "source newer";
    const std::string sourcePath = ExtprogDiskPath(source);
    const std::string* checked = sourceRead ? &sourcePath : nullptr;
    // The stamp names the folder the depfile's files were read in.
    StampVerdict stamp;
    stamp.m_MadeIn = projectFolder;
    if (settings && record == nullptr)
        stamp = ReadStamp(key, *settings, projectFolder);
    const bool ownDepfile = IsOwnDepfile(depfile, key);
    std::vector<std::string> listed;
    if (!depfile.empty()) {
        const std::string changed =
            record != nullptr && record->m_HasDependencies && ownDepfile
                ? ChangedRecordedDependency(record->m_Dependencies, binary, checked)
                : ChangedDependency(depfile, binary, stamp.m_MadeIn, projectFolder, checked,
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
        if (record != nullptr ? record->m_SettingsHash != hash : !stamp.m_Holds)
            return "settings changed";
        // Current by its stamp: the next walk finds it in the log. A record
        // made where the source was not known gets it, so that the next walk
        // asks for the source's status with the others.
        CCompileFacts facts;
        facts.m_Source = sourcePath;
        facts.m_Folder = projectFolder;
        facts.m_SettingsHash = hash;
        if (record == nullptr && InBuildLogScope()) {
            facts.m_HasDependencies = ownDepfile;
            facts.m_Dependencies = std::move(listed);
            QueueBuildRecord(key, binary, facts);
        } else if (record != nullptr && record->m_Source != sourcePath) {
            facts.m_HasDependencies = record->m_HasDependencies;
            facts.m_Dependencies.assign(record->m_Dependencies.begin(), record->m_Dependencies.end());
            QueueBuildRecord(key, binary, facts);
        }
    }
    NoteCurrentBinary(key, binary);
    return std::string();
}

bool CompileNeeded(int rebuild, const std::string& name, const std::string& target, const std::string& source,
                   const std::string& depfile, const std::vector<std::string>& inputs,
                   const std::optional<std::string>& settings, const std::string& projectFolder)
{
    CompileOrderReached(target);
    std::string reason = CompileReason(rebuild, target, source, depfile, inputs, settings, projectFolder);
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
