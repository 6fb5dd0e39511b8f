// The small files a compile leaves in the build folder beside a binary: its
// temporary output, its stamp, its depfile. None is written through a
// symbolic link planted in its place, and the temporaries of builds that were
// killed are swept away once their process is gone.
#include "Extprog/ExtprogInternal.h"

#include "TavSafeFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t NewFileMode()
{
    // Read once, without setting the mask to read it (compile jobs run on
    // several threads, and a mask set to 0 a moment would reach their files).
    static const mode_t mode = [] {
        mode_t mask = 022;
        if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            unsigned value = 0;
            while (std::fgets(line, sizeof line, status) != nullptr)
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    mask = static_cast<mode_t>(value);
                    break;
                }
            std::fclose(status);
        }
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

bool WriteAll(int fd, const std::string& text)
{
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool IsDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

bool IsUniqueTail(const std::string& text)
{
    if (text.size() != 6)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

}  // namespace

bool ExtprogReplaceFile(const std::string& path, const std::string& text)
{
    const std::string dir = ExtprogDirectoryPart(path);
    const std::string name = path.substr(dir.size());
    std::string temporary;
    const int fd = CTavSafeFile::CreateTemporary(dir.empty() ? "." : dir.substr(0, dir.size() - 1),
                                                 "." + name + ".", &temporary);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, text) && ::fchmod(fd, NewFileMode()) == 0;
    const int saved = errno;
    if (::close(fd) != 0)
        ok = false;
    // A rename replaces whatever the name was, a symbolic link included,
    // and never writes into what a link points to.
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    errno = saved;
    return false;
}

std::string ExtprogCreateCompileTemporary(const std::string& target)
{
    const std::string dir = ExtprogDirectoryPart(target);
    const std::string name = target.substr(dir.size());
    const size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    std::string pattern = dir + "." + name.substr(0, name.size() - extension.size()) + "." +
                          std::to_string(::getpid()) + ".XXXXXX" + extension;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(extension.size()), O_CLOEXEC);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return pattern;
}

long ExtprogTemporaryOwner(const std::string& name)
{
    if (name.size() < 2 || name[0] != '.')
        return 0;
    // ".STEM.<pid>.XXXXXX[.EXT...]": the pid is the run of digits followed by
    // the six characters a unique name adds.
    // The stem itself is never taken for the pid.
    std::string previous;
    size_t begin = 1;
    for (int index = 0; begin <= name.size(); ++index) {
        size_t end = name.find('.', begin);
        if (end == std::string::npos)
            end = name.size();
        std::string token = name.substr(begin, end - begin);
        if (index >= 2 && IsDigits(previous) && IsUniqueTail(token))
            return std::strtol(previous.c_str(), nullptr, 10);
        previous = std::move(token);
        begin = end + 1;
    }
    return 0;
}

void ExtprogSweepDeadTemporaries(const std::string& dir)
{
    // Once per folder and process: a build compiles many files in one folder.
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard guard(lock);
        if (!swept.insert(dir).second)
            return;
    }
    DIR* listing = ::opendir(dir.empty() ? "." : dir.c_str());
    if (listing == nullptr)
        return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(listing)) {
        const long pid = ExtprogTemporaryOwner(entry->d_name);
        // Only a process that surely does not exist gives its files up (one
        // of another user answers EPERM and keeps them).
        if (pid <= 0 || pid == self || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = dir + entry->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
            ::unlink(path.c_str());
    }
    ::closedir(listing);
}
