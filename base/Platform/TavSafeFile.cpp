/*
 * Saves a file by writing a temporary beside it and renaming that over the target, so the old
 * content stays in place until Commit succeeds. Open follows symbolic links and chooses between a
 * temporary and writing straight through to a pipe or device; the caller then fills the stream,
 * and Commit or Discard ends the save. Destroying the object without a Commit discards the
 * temporary. Temporaries carry the process id in their names, which lets a later run remove those
 * of processes that have ended.
 */
#include "TavSafeFile.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Null selects mkostemp here and fsync for the hook below.
TavSafeFileCreateFunction g_Create = nullptr;
TavSafeFileSyncFunction g_Sync = nullptr;

// The end of a chain of symbolic links (which need not exist yet); the path
// itself when it is no link or the chain does not end.
fs::path ResolveLinks(const fs::path& path)
{
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        // lstat looks at the link itself, where stat would already follow it.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec)
            return p;
        // A relative link counts from the directory it stands in: /a/link pointing to b/file leads
        // to /a/b/file.
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return path;
}

}  // namespace

void TavSetSafeFileCreate(TavSafeFileCreateFunction create)
{
    g_Create = create;
}

void TavSetSafeFileSync(TavSafeFileSyncFunction sync)
{
    g_Sync = sync;
}

bool TavIsSameFile(const fs::path& a, const fs::path& b)
{
    struct stat sa, sb;
    const bool hasA = ::stat(a.c_str(), &sa) == 0;
    // errno has to be read before the second stat can overwrite it.
    const bool aMissing = !hasA && (errno == ENOENT || errno == ENOTDIR);
    const bool hasB = ::stat(b.c_str(), &sb) == 0;
    const bool bMissing = !hasB && (errno == ENOENT || errno == ENOTDIR);
    // Device and inode identify the file, so two hard links, or a link and its target, count as
    // the same.
    if (hasA && hasB)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // A file that exists is never one that does not (a build asks this of
    // every binary it is about to make, and needs no path resolved for it).
    if ((hasA && bMissing) || (hasB && aMissing))
        return false;
    // Reached when both are missing or a stat failed for another reason, such as a denied
    // directory. The names are then compared with their existing part resolved, so out/../a.bin
    // equals a.bin when out is a plain directory.
    auto normal = [](const fs::path& name) {
        std::error_code ec;
        fs::path absolute = fs::absolute(name, ec);
        if (ec)
            return name.lexically_normal();
        fs::path resolved = fs::weakly_canonical(absolute, ec);
        return ec ? absolute.lexically_normal() : resolved;
    };
    return normal(a) == normal(b);
}

CTavSafeFile::CTavSafeFile(fs::path target, std::string tempPrefix)
    : m_Target(std::move(target)), m_Prefix(std::move(tempPrefix))
{
    // For the target save.prj the prefix is ".save.prj.", read from the member because the
    // parameter has been moved from.
    if (m_Prefix.empty()) {
        m_Prefix = '.';
        m_Prefix += m_Target.filename().string();
        m_Prefix += '.';
    }
}

CTavSafeFile::~CTavSafeFile()
{
    Discard();
}

// Gives the descriptor, or a negative value on failure, in which case *path stays as it was. The
// pattern is filled in place: prefix ".a." in process 123 may give ".a.123.Ab12Cd".
int CTavSafeFile::CreateTemporary(const fs::path& dir, const std::string& prefix, std::string* path)
{
    std::string pattern = (dir.empty() ? std::string() : dir.string() + "/") + prefix + std::to_string(::getpid()) +
                          ".XXXXXX";
    // Created with O_EXCL: an existing name, a symbolic link among them, is
    // never opened.
    const int fd = g_Create != nullptr ? g_Create(pattern.data()) : ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0 && path != nullptr)
        *path = pattern;
    return fd;
}

void CTavSafeFile::RemoveDeadTemporaries(const fs::path& dir, const std::string& prefix)
{
    std::error_code ec;
    const fs::path where = dir.empty() ? fs::path(".") : dir;
    for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The dot and six characters at the end take 7, so a longer name leaves at least one
        // character for the process id.
        if (name.size() <= prefix.size() + 7 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // "<pid>.XXXXXX" after the prefix.
        const std::string rest = name.substr(prefix.size());
        const size_t dot = rest.size() - 7;
        // The first character that is no digit must be the dot 7 places from the end. After prefix
        // ".a.", "123.Ab12Cd" has 10 characters, the dot at 3 and process id 123; "b.123.Ab12Cd"
        // is left alone. Nine digits at most keep the number within a pid_t.
        if (rest[dot] != '.' || rest.find_first_not_of("0123456789") != dot || dot == 0 || dot > 9)
            continue;
        const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
        // Files of this very process may belong to a save still going on.
        if (pid <= 0 || pid == long(::getpid()))
            continue;
        // Only a process that surely does not exist gives its files up (a
        // process of another user answers EPERM and keeps them).
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlink(it->path().c_str());
    }
}

void CTavSafeFile::RemoveDeadTemporaries() const
{
    // Open makes its temporaries in the directory of the resolved file, so the search has to look
    // there and not beside the link.
    const fs::path resolved = ResolveLinks(m_Target);
    RemoveDeadTemporaries(resolved.parent_path(), m_Prefix);
}

bool CTavSafeFile::Open(std::string* error)
{
    // Opening again drops an unfinished save first.
    Discard();
    auto fail = [error](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    m_Resolved = ResolveLinks(m_Target);
    struct stat st;
    if (::stat(m_Resolved.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return fail(std::strerror(EISDIR));
        if (!S_ISREG(st.st_mode)) {
            // A pipe or a device is written through: replacing it by a file
            // would lose what it is.
            const int fd = ::open(m_Resolved.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0)
                return fail(std::strerror(errno));
            m_pFile = ::fdopen(fd, "wb");
            if (m_pFile == nullptr) {
                // close may change errno, so the reason is kept before it.
                const int code = errno;
                ::close(fd);
                return fail(std::strerror(code));
            }
            m_WriteThrough = true;
            return true;
        }
        if (st.st_nlink > 1)
            return fail("it has other hard links, which a save through a temporary file would separate from it "
                        "(copy the file to give it a name of its own)");
    }
    // The temporary goes into the target's own directory because rename cannot cross file systems.
    std::string temp;
    const int fd = CreateTemporary(m_Resolved.parent_path(), m_Prefix, &temp);
    if (fd < 0)
        return fail(std::strerror(errno));
    m_pFile = ::fdopen(fd, "wb");
    if (m_pFile == nullptr) {
        const int code = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(std::strerror(code));
    }
    // Set only once the stream exists; from here on Discard has a file to remove.
    m_TempPath = temp;
    return true;
}

// The steps depend on their order: flush, sync, set the mode, close, rename. The first failure is
// the one reported, and a failure before or at the rename leaves the target as it was. The object
// is closed afterwards either way.
bool CTavSafeFile::Commit(std::string* error)
{
    if (m_pFile == nullptr) {
        if (error)
            *error = "file not open";
        return false;
    }
    // ferror catches a write that failed earlier, even when the last flush succeeds; errno may be
    // 0 by then, and EIO stands in.
    bool ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    int savedErrno = ok ? 0 : (errno ? errno : EIO);
    if (m_WriteThrough) {
        if (std::fclose(m_pFile) != 0 && ok) {
            ok = false;
            savedErrno = errno;
        }
        m_pFile = nullptr;
        m_WriteThrough = false;
        if (!ok && error)
            *error = std::strerror(savedErrno);
        return ok;
    }
    // The data must reach the disk before the rename gives it the target's name; otherwise a
    // system crash could leave the target empty or cut short.
    if (ok && (g_Sync != nullptr ? g_Sync(fileno(m_pFile)) : fsync(fileno(m_pFile))) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // The new file keeps the mode of the one it replaces; a new one gets 0666 less umask.
    struct stat st;
    mode_t mode;
    if (stat(m_Resolved.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // umask can be read only by setting it, so the old value is put back at once. With a mask
        // of 022 a new file gets 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (ok)
        fchmod(fileno(m_pFile), mode);
    if (std::fclose(m_pFile) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // fclose ends the stream even when it reports an error, so the pointer must not be used again.
    m_pFile = nullptr;
    if (ok && std::rename(m_TempPath.c_str(), m_Resolved.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        unlink(m_TempPath.c_str());
        m_TempPath.clear();
        if (error)
            *error = std::strerror(savedErrno);
        return false;
    }
    // Were the name kept, the destructor would unlink whatever bears it by then.
    m_TempPath.clear();
    return true;
}

// Does nothing when no save is open, so Open and the destructor can call it freely. For a pipe or
// device, fclose still sends the buffered bytes.
void CTavSafeFile::Discard()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_WriteThrough = false;
    if (!m_TempPath.empty()) {
        unlink(m_TempPath.c_str());
        m_TempPath.clear();
    }
}
