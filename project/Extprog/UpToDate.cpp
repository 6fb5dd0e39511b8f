#include "Extprog/UpToDate.h"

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
// the target, or "".
std::string ChangedDependency(const std::string& depfile, const struct stat& target)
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
        const std::string path = TavUnescapeDepfileLine(line);
        struct stat file;
        if (ExtprogStat(path, &file) != 0 || !Older(file, target))
            return path;
    }
    return std::string();
}

// True when the stamp holds exactly `settings`. A stamp is a few hundred
// bytes: one longer than the settings is not theirs.
bool StampHolds(const std::string& target, const std::string& settings)
{
    CTavFd file(ExtprogOpen(ExtprogDiskPath(target) + ".cmd", O_RDONLY | O_CLOEXEC));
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

void WriteCompileStamp(const std::string& target, const std::string& settings)
{
    const std::string path = ExtprogDiskPath(target) + ".cmd";
    if (!ExtprogReplaceFile(path, settings))
        std::remove(path.c_str());
}

std::string CompileReason(int rebuild, const std::string& target, const std::string& source,
                          const std::string& depfile, const std::vector<std::string>& inputs,
                          const std::optional<std::string>& settings)
{
    if (rebuild)
        return "rebuild asked";
    struct stat binary;
    if (ExtprogStat(ExtprogDiskPath(target), &binary) != 0)
        return "no binary";
    if (!HasMatchingLinkHeader(target))
        return "binary incomplete";
    struct stat input;
    if (TakeSourceStatus(source, &input) && !Older(input, binary))
        return "source newer";
    if (!depfile.empty()) {
        std::string changed = ChangedDependency(depfile, binary);
        if (!changed.empty())
            return TavFormat("included header changed ('%s')", changed.c_str());
    }
    for (const std::string& name : inputs) {
        struct stat file;
        if (CompileOrderIsMaking(name) || (stat(ExtprogDiskPath(name).c_str(), &file) == 0 && !Older(file, binary)))
            return TavFormat("input newer ('%s')", name.c_str());
    }
    if (settings && !StampHolds(target, *settings))
        return "settings changed";
    NoteCurrentBinary(ExtprogDiskPath(target), binary);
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
