#include "TavFileLock.h"

#include "TavFormat.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// What the holder wrote: "PID ACTIVITY". A holder that has just taken the
// lock may not have written yet; the text is read again a few times.
std::string ReadHolder(int fd)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        char text[128];
        ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
        if (got > 0) {
            text[got] = '\0';
            return text;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::string();
}

// The name of the user `uid`, or "uid N" when it has none.
std::string UserName(uid_t uid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->pw_name != nullptr)
        return found->pw_name;
    return TavFormat("uid %ld", static_cast<long>(uid));
}

// Whether process `pid` surely no longer runs (one of another user answers
// EPERM: it runs).
bool HasEnded(long pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The refusal for a lock another process holds: the file, what the holder
// does, its pid, the user it runs as (the lock file's owner), and whether it
// still runs.
std::string Refusal(const std::string& file, const std::string& holder, uid_t owner)
{
    long pid = 0;
    int used = 0;
    if (std::sscanf(holder.c_str(), "%ld %n", &pid, &used) < 1 || pid <= 0)
        return TavFormat("%s is in use by another process of user %s", file.c_str(), UserName(owner).c_str());
    std::string activity = holder.substr(static_cast<size_t>(used));
    while (!activity.empty() && (activity.back() == '\n' || activity.back() == ' '))
        activity.pop_back();
    if (activity.empty() || activity.find_first_of("\n\r") != std::string::npos)
        activity = "used";
    return TavFormat("%s is being %s by another process (pid %ld) of user %s; %s", file.c_str(), activity.c_str(),
                     pid, UserName(owner).c_str(),
                     HasEnded(pid) ? "that process has ended, but one it started still holds the lock"
                                   : "it is running, so the lock is not stale");
}

}  // namespace

CTavFileLock::~CTavFileLock()
{
    Release();
}

std::string CTavFileLock::LockPathFor(const std::string& file)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec)
        return file + ".lock";
    std::filesystem::path real = std::filesystem::weakly_canonical(absolute, ec);
    return (ec ? absolute.lexically_normal() : real).string() + ".lock";
}

bool CTavFileLock::Acquire(const std::string& file, const std::string& activity, std::string* error)
{
    Release();
    const std::string path = LockPathFor(file);
    // A holder removes the lock file when it is done; a lock taken on a file
    // that was removed meanwhile is no lock, and the file is opened again.
    auto fail = [&](int reason) {
        if (error)
            *error = TavFormat("cannot lock '%s': %s", file.c_str(), std::strerror(reason));
        return false;
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        // The lock file of another user, left by a process of theirs, cannot
        // be written; it is read, and replaced through the folder once it is
        // known to be free.
        bool othersFile = false;
        if (fd < 0 && (errno == EACCES || errno == EPERM)) {
            fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT)
                continue;  // removed by its holder between the two opens
            othersFile = fd >= 0;
        }
        if (fd < 0)
            return fail(errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            std::string holder = reason == EWOULDBLOCK ? ReadHolder(fd) : std::string();
            struct stat status;
            const uid_t owner = ::fstat(fd, &status) == 0 ? status.st_uid : ::getuid();
            ::close(fd);
            if (reason != EWOULDBLOCK)
                return fail(reason);
            if (error)
                *error = Refusal(file, holder, owner);
            return false;
        }
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        if (othersFile) {
            // Nobody holds it: its process ended. Removed while held, so that
            // nobody else takes it meanwhile; the next round makes our own.
            const int removed = ::unlink(path.c_str()) == 0 ? 0 : errno;
            ::close(fd);
            if (removed != 0) {
                if (error)
                    *error = TavFormat("cannot lock '%s': the lock left by user %s (whose process has ended) cannot "
                                       "be replaced: %s",
                                       file.c_str(), UserName(held.st_uid).c_str(), std::strerror(removed));
                return false;
            }
            continue;
        }
        std::string text = TavFormat("%ld %s\n", static_cast<long>(::getpid()), activity.c_str());
        // Written first and then cut to its length: a file cut to nothing is
        // flushed to the disk when it is closed (ext4), which would delay the
        // release by the disk's latency.
        const ssize_t wrote = ::pwrite(fd, text.data(), text.size(), 0);
        if (wrote != static_cast<ssize_t>(text.size()) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
            // A short write on a full disk sets no error of its own.
            const int reason = wrote >= 0 && wrote < static_cast<ssize_t>(text.size()) ? ENOSPC : errno;
            // No lock file is left that says nothing of its holder: it is
            // removed while still held.
            ::unlink(path.c_str());
            ::close(fd);
            return fail(reason);
        }
        m_Fd = fd;
        m_LockPath = path;
        return true;
    }
    if (error)
        *error = TavFormat("cannot lock '%s': the lock file keeps changing", file.c_str());
    return false;
}

void CTavFileLock::Release()
{
    if (m_Fd < 0)
        return;
    // Removed while still held, so nobody takes a lock on a file that is
    // about to go.
    ::unlink(m_LockPath.c_str());
    ::close(m_Fd);
    m_Fd = -1;
    m_LockPath.clear();
}
