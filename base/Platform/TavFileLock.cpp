#include "TavFileLock.h"

#include "TavFormat.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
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

std::string Refusal(const std::string& file, const std::string& holder)
{
    long pid = 0;
    int used = 0;
    if (std::sscanf(holder.c_str(), "%ld %n", &pid, &used) < 1 || pid <= 0)
        return TavFormat("%s is in use by another process", file.c_str());
    std::string activity = holder.substr(static_cast<size_t>(used));
    while (!activity.empty() && (activity.back() == '\n' || activity.back() == ' '))
        activity.pop_back();
    if (activity.empty() || activity.find_first_of("\n\r") != std::string::npos)
        activity = "used";
    return TavFormat("%s is being %s by another process (pid %ld)", file.c_str(), activity.c_str(), pid);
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (error)
                *error = TavFormat("cannot lock '%s': %s", file.c_str(), std::strerror(errno));
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int reason = errno;
            std::string holder = reason == EWOULDBLOCK ? ReadHolder(fd) : std::string();
            ::close(fd);
            if (error)
                *error = reason == EWOULDBLOCK
                             ? Refusal(file, holder)
                             : TavFormat("cannot lock '%s': %s", file.c_str(), std::strerror(reason));
            return false;
        }
        struct stat held, named;
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        std::string text = TavFormat("%ld %s\n", static_cast<long>(::getpid()), activity.c_str());
        // Written first and then cut to its length: a file cut to nothing is
        // flushed to the disk when it is closed (ext4), which would delay the
        // release by the disk's latency.
        if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
            ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
            const int reason = errno;
            ::close(fd);
            if (error)
                *error = TavFormat("cannot lock '%s': %s", file.c_str(), std::strerror(reason));
            return false;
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
