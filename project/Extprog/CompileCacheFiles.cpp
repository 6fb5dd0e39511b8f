/*
 * Answers what a file's bytes digest to, and puts restored files in place. CFileDigests answers
 * from its map while a file's status is unchanged, and otherwise reads the file and records the
 * new digest. CacheRestoreFile first tries to create the file under its own name; only when
 * something is there already does it fill a temporary beside it and rename. Both ways run through
 * FillNewFile, which writes, adjusts the time, takes the status and closes, in that order.
 */
#include "Extprog/CompileCacheFiles.h"

#include "Extprog/ContentDigest.h"
#include "Extprog/ExtprogInternal.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

// The change time is compared because a program can set a file's modification time back but not
// its change time; device and inode tell a file renamed into place from the one read before.
bool CFileDigests::Same(const CKnown& known, const struct stat& st)
{
    return known.m_Device == st.st_dev && known.m_Inode == st.st_ino && known.m_Size == st.st_size &&
           known.m_Modified.tv_sec == st.st_mtim.tv_sec && known.m_Modified.tv_nsec == st.st_mtim.tv_nsec &&
           known.m_Changed.tv_sec == st.st_ctim.tv_sec && known.m_Changed.tv_nsec == st.st_ctim.tv_nsec;
}

std::optional<std::string> CFileDigests::Of(const std::string& path, struct stat* status)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::optional<std::string> digest = Of(path, st);
    if (digest && status != nullptr)
        *status = st;
    return digest;
}

std::optional<std::string> CFileDigests::Of(const std::string& path, const struct stat& known)
{
    struct stat st = known;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        auto it = m_Known.find(path);
        if (it != m_Known.end() && Same(it->second, st))
            return it->second.m_Digest;
    }
    // Read outside the lock; two threads that read the same new file at once
    // both get its digest.
    std::optional<std::string> digest = Sha256OfFile(path, st);
    // A file that cannot be read leaves no entry, so the next call tries again.
    if (!digest)
        return std::nullopt;
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Known[path] = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, *digest};
    return digest;
}

namespace {

// Six letters and digits that differ from call to call and from process to
// process.
std::string UniqueTail()
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<uint64_t> counter{
        (static_cast<uint64_t>(std::random_device{}()) << 32) ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    // An odd multiplier spreads consecutive counts over the whole range.
    uint64_t value = counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL;
    value ^= value >> 29;
    std::string tail(6, 'A');
    // Base 62, lowest digit first: 63 would give "BBAAAA".
    for (char& c : tail) {
        c = letters[value % 62];
        value /= 62;
    }
    return tail;
}

bool WriteAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so one is supplied here.
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool NotLater(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

// Moves the file's time one nanosecond past `after` unless it is later already. Made at 100.5 s
// with `after` 100.5 s, it gets 100.500000001 s; with `after` 102.0 s it is left alone, as 102 is
// more than 100 + 1. A futimens that fails does not fail the restore.
void KeepAfter(int fd, const timespec& after)
{
    struct stat made;
    if (::fstat(fd, &made) != 0 || !NotLater(made.st_mtim, after) || after.tv_sec > made.st_mtim.tv_sec + 1)
        return;
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = after;
    // Nanoseconds run to 999999999, so one more carries into the seconds.
    if (++times[1].tv_nsec >= 1000000000L) {
        times[1].tv_nsec = 0;
        ++times[1].tv_sec;
    }
    ::futimens(fd, times);
}

}  // namespace

namespace {

// Writes and closes `fd`, made for `bytes`; false with errno set.
bool FillNewFile(int fd, const std::string& bytes, const timespec* after, struct stat* written)
{
    bool ok = WriteAll(fd, bytes);
    int saved = errno;
    if (ok && after != nullptr)
        KeepAfter(fd, *after);
    // Taken after KeepAfter, so that the status holds the adjusted time.
    if (ok && written != nullptr && ::fstat(fd, written) != 0) {
        ok = false;
        saved = errno;
    }
    // Some file systems report a failed write only at close, so its result counts too; an earlier
    // error keeps its own errno.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    errno = saved;
    return ok;
}

}  // namespace

bool CacheRestoreFile(const std::string& path, const std::string& bytes, const timespec* after, struct stat* written)
{
    // Made in place when nothing is there; O_EXCL also refuses a symbolic
    // link, dangling or not, which the rename below then replaces.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        if (FillNewFile(fd, bytes, after, written))
            return true;
        // unlink may change errno, and the caller is to see why the write failed.
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
        return false;
    }
    if (errno != EEXIST)
        return false;
    const std::string dir = ExtprogDirectoryPart(path);
    // With "out/" as the directory part, "out/a.bin" in process 4711 gets "out/.a.bin.4711." and
    // six characters. It has to be the same directory, as rename cannot cross file systems.
    const std::string stem = dir + "." + path.substr(dir.size()) + "." + std::to_string(::getpid()) + ".";
    std::string temporary;
    // The mode the process's mask leaves of 0666, as any new file gets.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = stem + UniqueTail();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    bool ok = FillNewFile(fd, bytes, after, written);
    int saved = errno;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (ok)
        saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
}
