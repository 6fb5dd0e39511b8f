/*
 * Does the disk work of a build: it makes directories, copies and stamps binaries, retires or
 * deletes source files, and tells which of two files is newer. Status queries go through a
 * thread's cache of open directories while a CDirectoryScope lives, and a source's status is kept
 * per thread from CheckSourceStatus until the comparison that uses it. IsFirstFileNewer notes the
 * time of each binary it finds newer in a process-wide store, which exists only while a
 * CCurrentBinaries owns it. Lookups read that store under a shared lock, after sorting it if
 * needed.
 */
#include "Extprog/FileOps.h"

#include "Extprog/BuildLog.h"
#include "Extprog/CompileRecording.h"

#include "Extprog/BuildHost.h"
#include "Extprog/ExtprogInternal.h"
#include "TavFileHandle.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavSafeFile.h"
#include "TavUserInterface.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <shared_mutex>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// Only separators change: "C:\a\b" becomes "C:/a/b", with the drive letter kept.
std::string ExtprogDiskPath(const std::string& path)
{
    std::string result = path;
    // Most paths hold no backslash: find() scans for it many bytes at a time.
    for (size_t at = result.find('\\'); at != std::string::npos; at = result.find('\\', at + 1))
        result[at] = '/';
    return result;
}

// "out/bin/a.bin" gives "out/bin/", and a bare "a.bin" gives "". The kept slash lets callers
// append a name directly.
std::string ExtprogDirectoryPart(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// The cast matters because isalpha is undefined for a negative char, which a non-ASCII byte may
// be.
bool BeginsWithDrive(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

}  // namespace

// Tries the deepest directory first and climbs only on ENOENT. For "a/b/c" with just "a" present,
// the first mkdir fails, the recursion makes "a/b", and the second mkdir makes "a/b/c".
enumOK ExtprogCreateDirectory(const std::string& given, TavReportFn report)
{
    std::string path = ExtprogDiskPath(given);
    if (path.empty())
        return TAV_FAILURE;
    // Without this, the directory part of "a/b/" would be "a/b/" again and the recursion below
    // would not get shorter.
    if (path.back() == '/')
        path.pop_back();
    if (path.empty())
        return TAV_SUCCESS;  // the root directory
    // A drive-letter path is kept as text but never created.
    if (BeginsWithDrive(path)) {
        report(TavFormat("  Error: cannot create directory '%s'\n", path.c_str()));
        return TAV_FAILURE;
    }
    // A folder that is there already is only looked at: a mkdir locks the
    // folder above it against every other thread's look-ups in it, and each
    // compile of a build asks for its folder.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return TAV_SUCCESS;
    // EEXIST counts as success because another thread may make the folder between the stat and
    // this call.
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
        return TAV_SUCCESS;
    if (errno == ENOENT) {
        std::string parent = ExtprogDirectoryPart(path);
        if (!parent.empty()) {
            if (ExtprogCreateDirectory(parent, report) != TAV_SUCCESS)
                return TAV_FAILURE;
            if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST)
                return TAV_SUCCESS;
        }
    }
    report(TavFormat("  Error: cannot create directory '%s'\n", path.c_str()));
    return TAV_FAILURE;
}

enumOK QelCreateDirectory(const std::string& path)
{
    return ExtprogCreateDirectory(path, TavAppendMessage);
}

// Returns the number of line feeds in the file, not the number of lines shown: pieces made by
// splitting a long line are not counted. The file is deleted afterwards when keepFile is 0.
int CopyFileToMessageWindow(const std::string& given, int keepFile)
{
    std::string path = ExtprogDiskPath(given);
    int lineFeeds = 0;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        TavAppendMessage(TavFormat("      error output file %s not found.\n", path.c_str()));
    } else if (std::FILE* file = std::fopen(path.c_str(), "rb"); file == nullptr) {
        TavAppendMessage(TavFormat("      Cannot open error log %s\n", path.c_str()));
    } else {
        // The line buffer begins with four blanks; a line ends at its line
        // feed or when a byte lands at position 81. A split piece gets a line
        // feed of its own so that it shows as a line of its own.
        const std::string indent = "    ";
        std::string line = indent;
        int c;
        while ((c = std::getc(file)) != EOF) {
            line.push_back(static_cast<char>(c));
            if (c == '\n') {
                ++lineFeeds;
                TavAppendMessage(line);
                line = indent;
            } else if (line.size() - 1 >= 81) {
                // Four blanks and 78 bytes of the file fill positions 0 to 81, so a line of 100
                // bytes shows as pieces of 78 and 22 and still counts once.
                TavAppendMessage(line + "\n");
                line = indent;
            }
        }
        std::fclose(file);
    }
    if (!keepFile && unlink(path.c_str()) != 0)
        TavAppendMessage(TavFormat("  Error: unable to delete file '%s'\n", path.c_str()));
    return lineFeeds;
}

namespace {

// The open directories of a scope, by name with the final '/'.
class CDirectoryFds {
public:
    ~CDirectoryFds() { Clear(); }

    // The descriptor of the directory part of `path` and the offset of the
    // name in it, or -1 (no directory part, or it does not open).
    int Find(const std::string& path, size_t* nameOffset)
    {
        // A bare name, a name directly under the root and a path ending in '/' are left to the
        // caller, which then uses the whole path.
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
            return -1;
        *nameOffset = slash + 1;
        // The key is a member so that its buffer is reused from one look-up to the next.
        m_Key.assign(path, 0, slash + 1);
        auto found = m_Fds.find(m_Key);
        if (found != m_Fds.end())
            return found->second;
        // A directory that does not open now may appear later (a compile
        // makes the build directory): it is asked again next time.
        const int fd = ::open(m_Key.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        // Emptying the whole table bounds the descriptors held per thread. It also closes those
        // returned earlier, so a caller must use a descriptor before its next Find.
        if (m_Fds.size() >= maxDirectories)
            Clear();
        m_Fds.emplace(m_Key, fd);
        return fd;
    }

private:
    static constexpr size_t maxDirectories = 256;

    void Clear()
    {
        for (const auto& entry : m_Fds)
            ::close(entry.second);
        m_Fds.clear();
    }

    std::unordered_map<std::string, int> m_Fds;
    std::string m_Key;
};

// Null outside a CDirectoryScope; each thread has its own table, so it needs no lock.
thread_local CDirectoryFds* t_Directories = nullptr;

// The resource is only an identity here: its address is compared and never followed.
struct CResourceNote {
    const void* m_Resource;
    timespec m_Time;
};

// The notes by resource are appended as the walk makes them and put in order
// of their resource once, when the link first looks one up.
struct CCurrentNotes {
    // Holds the binaries that were not noted under a named resource.
    std::unordered_map<std::string, timespec> m_ByPath;
    std::vector<CResourceNote> m_ByResource;
    // Cleared by each note added to m_ByResource and set again by Sort. The binary search in
    // CCurrentBinaryLookup::Find depends on it; an empty list counts as sorted.
    bool m_Sorted = true;

    void Sort()
    {
        // Of two notes of one resource the later one holds.
        std::stable_sort(m_ByResource.begin(), m_ByResource.end(),
                         [](const CResourceNote& a, const CResourceNote& b) {
                             // std::less orders unrelated pointers totally, which a plain '<' does
                             // not promise.
                             return std::less<const void*>()(a.m_Resource, b.m_Resource);
                         });
        size_t kept = 0;
        // Keeps the last note of each run of equal resources. Notes A1, B1, A2 are sorted to A1,
        // A2, B1, the stable sort leaving A1 before A2, and shrink to A2, B1.
        for (size_t i = 0; i < m_ByResource.size(); ++i) {
            if (i + 1 < m_ByResource.size() && m_ByResource[i + 1].m_Resource == m_ByResource[i].m_Resource)
                continue;
            m_ByResource[kept++] = m_ByResource[i];
        }
        m_ByResource.resize(kept);
        m_Sorted = true;
    }
};

// Guards g_Current and what it points to: held exclusively to create, add, sort or delete, and
// shared to look up.
std::shared_mutex g_CurrentLock;
CCurrentNotes* g_Current = nullptr;

struct CCheckedResource {
    const void* m_Resource = nullptr;
    // Points at the caller's string, which must stay alive and in place until another resource is
    // named or ForgetSourceStatus is called.
    const std::string* m_Stem = nullptr;
};

thread_local CCheckedResource t_Checked;

// True when `path` is the named resource's binary: its stem and ".bin".
bool IsCheckedBinary(const std::string& path)
{
    const std::string* stem = t_Checked.m_Stem;
    static constexpr char suffix[] = ".bin";
    constexpr size_t suffixLength = sizeof suffix - 1;
    return stem != nullptr && path.size() == stem->size() + suffixLength &&
           path.compare(0, stem->size(), *stem) == 0 && path.compare(stem->size(), suffixLength, suffix) == 0;
}

// One status kept for one later query. m_Held says whether the other two fields may be used.
struct CKeptStatus {
    std::string m_Path;
    struct stat m_Status {};
    bool m_Held = false;
};

thread_local CKeptStatus t_Source;

}  // namespace

// Scopes nest: the outermost one on a thread makes the table and closes it, and inner ones share
// it. A scope must end on the thread that began it, as the table is thread-local.
CDirectoryScope::CDirectoryScope()
{
    if (t_Directories == nullptr) {
        t_Directories = new CDirectoryFds;
        m_Owner = true;
    }
}

CDirectoryScope::~CDirectoryScope()
{
    if (m_Owner) {
        delete t_Directories;
        t_Directories = nullptr;
    }
}

// Only the object that finds no store makes one and owns it. Others share it, and the notes go
// when the owner goes, even if another still lives.
CCurrentBinaries::CCurrentBinaries()
{
    std::lock_guard guard(g_CurrentLock);
    if (g_Current == nullptr) {
        g_Current = new CCurrentNotes;
        m_Owner = true;
    }
}

CCurrentBinaries::~CCurrentBinaries()
{
    if (!m_Owner)
        return;
    // The exclusive lock waits for running lookups, so none is left reading the notes as they are
    // deleted.
    std::lock_guard guard(g_CurrentLock);
    delete g_Current;
    g_Current = nullptr;
}

void NoteCurrentBinary(const std::string& path, const struct stat& status)
{
    // Reads only this thread's data, so the string comparison is done before the shared store is
    // locked.
    const bool named = IsCheckedBinary(path);
    std::lock_guard guard(g_CurrentLock);
    if (g_Current == nullptr)
        return;
    if (named) {
        // A named resource's binary is noted by resource alone, so a lookup by path does not find
        // it. Appending is cheap, and the order is restored by the next lookup.
        g_Current->m_ByResource.push_back(CResourceNote{t_Checked.m_Resource, status.st_mtim});
        g_Current->m_Sorted = false;
    } else
        g_Current->m_ByPath[path] = status.st_mtim;
}

void NameCheckedResource(const void* resource, const std::string* stem)
{
    t_Checked.m_Resource = resource;
    // Without a resource the stem is dropped too, so IsCheckedBinary answers false and notes go by
    // path.
    t_Checked.m_Stem = resource != nullptr ? stem : nullptr;
}

bool FindCurrentBinary(const void* resource, struct timespec* time)
{
    // The temporary holds the shared lock until the end of this statement, which covers the
    // search. For many queries, one CCurrentBinaryLookup kept by the caller saves taking the lock
    // each time.
    return CCurrentBinaryLookup().Find(resource, time);
}

bool FindCurrentBinary(const std::string& path, struct timespec* time)
{
    return CCurrentBinaryLookup().Find(path, time);
}

// Returns with the shared lock held; the destructor releases it. While one lives, its thread must
// not call NoteCurrentBinary or end the owning CCurrentBinaries, as both want the lock
// exclusively.
CCurrentBinaryLookup::CCurrentBinaryLookup()
{
    for (;;) {
        g_CurrentLock.lock_shared();
        if (g_Current == nullptr || g_Current->m_Sorted)
            return;
        // A shared lock cannot be turned into an exclusive one, so it is let go first. The state
        // is then tested again, since another thread may have sorted or deleted the notes in
        // between, and the loop starts over because a new note may arrive before the shared lock
        // is back.
        g_CurrentLock.unlock_shared();
        std::lock_guard guard(g_CurrentLock);
        if (g_Current != nullptr && !g_Current->m_Sorted)
            g_Current->Sort();
    }
}

CCurrentBinaryLookup::~CCurrentBinaryLookup()
{
    g_CurrentLock.unlock_shared();
}

// Takes no lock itself; the object's constructor did. `time` is written only when a note is found.
bool CCurrentBinaryLookup::Find(const std::string& path, struct timespec* time) const
{
    if (g_Current == nullptr)
        return false;
    auto found = g_Current->m_ByPath.find(path);
    if (found == g_Current->m_ByPath.end())
        return false;
    *time = found->second;
    return true;
}

bool CCurrentBinaryLookup::Find(const void* resource, struct timespec* time) const
{
    if (g_Current == nullptr || resource == nullptr)
        return false;
    const std::vector<CResourceNote>& notes = g_Current->m_ByResource;
    // lower_bound gives the first note not below the resource, which may belong to another one,
    // hence the check for equality after it.
    auto found = std::lower_bound(notes.begin(), notes.end(), resource, [](const CResourceNote& note, const void* key) {
        return std::less<const void*>()(note.m_Resource, key);
    });
    if (found == notes.end() || found->m_Resource != resource)
        return false;
    *time = found->m_Time;
    return true;
}

// Same result as stat(), including following symbolic links. Inside a scope only the last name is
// looked up from the open directory, which saves walking the whole path for each file.
int ExtprogStat(const std::string& path, struct stat* status)
{
    size_t name = 0;
    const int dir = t_Directories != nullptr ? t_Directories->Find(path, &name) : -1;
    if (dir < 0)
        return ::stat(path.c_str(), status);
    return ::fstatat(dir, path.c_str() + name, status, 0);
}

int ExtprogOpen(const std::string& path, int flags)
{
    size_t name = 0;
    const int dir = t_Directories != nullptr ? t_Directories->Find(path, &name) : -1;
    if (dir < 0)
        return ::open(path.c_str(), flags);
    // No mode is passed on, so `flags` must not contain O_CREAT.
    return ::openat(dir, path.c_str() + name, flags);
}

// Tells whether the source exists and keeps its status for the TakeSourceStatus that follows on
// this thread. An earlier kept status is dropped first, so a failed check leaves nothing stale
// behind.
bool CheckSourceStatus(const std::string& path)
{
    CKeptStatus& kept = t_Source;
    kept.m_Held = false;
    if (path.empty())
        return false;
    // A compile walk may have asked already, with the build log's sources.
    bool exists = false;
    if (PrefetchedStatus(path, &kept.m_Status, &exists)) {
        if (!exists)
            return false;
    } else if (ExtprogStat(path, &kept.m_Status) != 0) {
        return false;
    }
    // The later queries read the path with '/' for '\\': only a path that
    // reads the same either way is kept.
    kept.m_Held = path.find('\\') == std::string::npos;
    if (kept.m_Held)
        kept.m_Path = path;
    return true;
}

// Hands a kept status out once. A second query, or one for another path, drops it and asks the
// disk.
bool TakeSourceStatus(const std::string& path, struct stat* status)
{
    CKeptStatus& kept = t_Source;
    if (kept.m_Held && kept.m_Path == path) {
        kept.m_Held = false;
        *status = kept.m_Status;
        return true;
    }
    kept.m_Held = false;
    return ExtprogStat(ExtprogDiskPath(path), status) == 0;
}

// Ends what this thread remembers of the resource being checked: both the source status and the
// name that notes are filed under.
void ForgetSourceStatus()
{
    t_Source.m_Held = false;
    NameCheckedResource(nullptr, nullptr);
}

// Returns 1 when the first file is strictly newer or the second has no status, and 0 when the
// first has no status or the times are equal. At the same second, 500 ns against 400 ns is newer.
int IsFirstFileNewer(const std::string& first, const std::string& second)
{
    // Copied only when a backslash is to become '/': the walk asks this once per
    // resource.
    std::string converted;
    const bool backslash = first.find('\\') != std::string::npos;
    if (backslash)
        converted = ExtprogDiskPath(first);
    const std::string& path = backslash ? converted : first;
    struct stat a;
    if (ExtprogStat(path, &a) != 0)
        return 0;
    struct stat b;
    const bool newer = !TakeSourceStatus(second, &b) || a.st_mtim.tv_sec > b.st_mtim.tv_sec ||
                       (a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec > b.st_mtim.tv_nsec);
    // The time noted is the one just compared, so a later lookup can have it without another stat.
    if (newer)
        NoteCurrentBinary(path, a);
    return newer ? 1 : 0;
}

namespace {

// CopyFile's checks of the source: it opens and is not empty. False after a
// message.
bool CheckCopySource(const std::string& source)
{
    CTavFile in(std::fopen(source.c_str(), "rb"));
    if (!in) {
        TavAppendMessage(TavFormat("   cannot open %s\n", source.c_str()));
        return false;
    }
    // Asked of the open file, so the size belongs to the file that was opened even if the name
    // changes hands.
    struct stat st;
    bool status = fstat(fileno(in.Get()), &st) == 0;
    in.Close();
    if (!status) {
        TavAppendMessage(TavFormat("   cannot get status of  %s\n", source.c_str()));
        return false;
    }
    if (st.st_size == 0) {
        TavAppendMessage(TavFormat("   zero file size: %s\n", source.c_str()));
        return false;
    }
    return true;
}

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Reads the whole source into memory before touching the target, so a source that fails to read
// leaves the old target as it was.
enumOK CopyFile(const std::string& givenSource, const std::string& givenTarget)
{
    std::string source = ExtprogDiskPath(givenSource);
    std::string target = ExtprogDiskPath(givenTarget);
    if (!CheckCopySource(source))
        return TAV_FAILURE;
    CTavFile in(std::fopen(source.c_str(), "rb"));
    if (!in) {
        TavAppendMessage(TavFormat("   cannot open %s\n", source.c_str()));
        return TAV_FAILURE;
    }
    std::vector<char> buffer;
    char chunk[65536];
    while (size_t got = std::fread(chunk, 1, sizeof chunk, in.Get()))
        buffer.insert(buffer.end(), chunk, chunk + got);
    // Must be asked before the close: fread returns 0 both at the end of the file and on an error.
    bool readError = std::ferror(in.Get()) != 0;
    in.Close();
    if (readError || buffer.empty()) {
        TavAppendMessage(TavFormat("   cannot read whole file: %s\n", source.c_str()));
        return TAV_FAILURE;
    }
    std::string dir = ExtprogDirectoryPart(target);
    if (!dir.empty())
        ExtprogCreateDirectory(dir, TavAppendMessage);
    // Written beside the target and renamed onto it: a half-written copy
    // never shows under the target's name (it would be newer than its source
    // and pass as up to date).
    CTavSafeFile out(target);
    if (IsDirectory(target) || !out.Open(nullptr)) {
        TavAppendMessage(TavFormat("   cannot open %s\n", target.c_str()));
        return TAV_FAILURE;
    }
    bool written = std::fwrite(buffer.data(), 1, buffer.size(), out.File()) == buffer.size();
    if (!written || !out.Commit(nullptr)) {
        TavAppendMessage(TavFormat("   cannot write to %s\n", target.c_str()));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

enumOK CopyWithLinkHeader(const std::string& givenSource, const std::string& givenTarget, int resourceID,
                          const std::string& name)
{
    // When RecordCompile takes the copy, success is returned before anything is checked or written
    // here.
    if (RecordCompile({std::string(), std::string(), givenSource, givenTarget, resourceID, name}))
        return TAV_SUCCESS;
    std::string source = ExtprogDiskPath(givenSource);
    std::string target = ExtprogDiskPath(givenTarget);
    if (!CheckCopySource(source))
        return TAV_FAILURE;
    std::string dir = ExtprogDirectoryPart(target);
    if (!dir.empty())
        ExtprogCreateDirectory(dir, TavAppendMessage);
    // What copies that were killed left here goes first.
    ExtprogSweepDeadTemporaries(dir);
    if (IsDirectory(target)) {
        TavAppendMessage(TavFormat("   cannot open %s\n", target.c_str()));
        return TAV_FAILURE;
    }
    // The final argument makes a source that was emptied since the check count as missing.
    enumOK result = ExtprogWriteStamped(source, target, target, resourceID, name, true);
    // ExtprogWriteStamped queues its messages; draining them here puts them before the failure
    // line below.
    TavDrainAsyncMessages();
    if (result != TAV_SUCCESS)
        TavAppendMessage(TavFormat("    Could not add link-header to '%s'\n", target.c_str()));
    return result;
}

// `path` is emptied only after a successful move, which is how the caller learns of it.
void MoveFileToUnused(std::string& path)
{
    if (path.empty())
        return;
    std::string disk = ExtprogDiskPath(path);
    std::string unused = ExtprogDirectoryPart(disk) + "UNUSED";
    TavAppendMessage(TavFormat("Creating directory '%s'...", unused.c_str()));
    // A failure only ends the line, since the folder may be there from an earlier move; the move
    // itself decides.
    TavAppendMessage(mkdir(unused.c_str(), 0777) == 0 ? "done.\n" : "\n");

    std::string moved = UnusedPlaceOf(disk);
    TavAppendMessage(TavFormat("Moving '%s' to '%s'...", path.c_str(), moved.c_str()));
    // A move never replaces a file already retired under the same name.
    if (MoveWithoutReplacing(disk, moved)) {
        TavAppendMessage("done.\n");
        path.clear();
    } else {
        TavAppendMessage("failed!\n");
    }
}

// "src/a.c" goes to "src/UNUSED/a". Only the last extension is cut, so "a.b.c" becomes "a.b", and
// files differing only in that extension share one place.
std::string UnusedPlaceOf(const std::string& path)
{
    std::string disk = ExtprogDiskPath(path);
    std::string dir = ExtprogDirectoryPart(disk);
    std::string name = disk.substr(dir.size());
    if (size_t dot = name.rfind('.'); dot != std::string::npos)
        name.resize(dot);
    return dir + "UNUSED/" + name;
}

bool MoveWithoutReplacing(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These two errors say that the file system or the kernel lacks the no-replace rename. Any
    // other, such as EEXIST for a taken name, is final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // link() also fails when the new name exists, so this fallback keeps the same promise. The
    // file has both names until the old one is removed.
    if (link(from.c_str(), to.c_str()) != 0)
        return false;
    if (unlink(from.c_str()) != 0) {
        // Takes the new name back, so that a failed move leaves the file only where it was.
        unlink(to.c_str());
        return false;
    }
    return true;
}

// Needs a non-empty path, an open project, an administrator and a Yes, in that order. `path` is
// emptied only when the file was really deleted.
void DeleteSourceFile(std::string& path)
{
    CBuildHost& host = GetBuildHost();
    if (path.empty() || !host.IsProjectOpen())
        return;
    if (!host.IsUserAdmin()) {
        TavMessageBox("Sorry, but you do not have administrator privileges. Use 'REMOVE' instead.");
        return;
    }
    std::string question = TavFormat("Are you sure you want to physically delete the file '%s' on disk? "
                                     "(Use REMOVE to copy the file to an '/Unused' directory)",
                                     path.c_str());
    if (TavMessageBox(question, TavButtons::YesNo, TavIcon::Question) != TavAnswer::Yes)
        return;
    TavAppendMessage(TavFormat("Deleting '%s'...", path.c_str()));
    if (unlink(ExtprogDiskPath(path).c_str()) == 0) {
        TavAppendMessage("done.\n");
        path.clear();
    } else {
        TavAppendMessage("\n");
    }
}
