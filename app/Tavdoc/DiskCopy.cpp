/*
 * Reads a whole file into memory under a size limit and compares it with bytes kept earlier.
 * KeepFile and Compare both go through TavReadFileBytes, so they accept and refuse the same files.
 */
#include "Tavdoc/DiskCopy.h"

#include "TavFileHandle.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A document's file is read whole into memory: nothing a user keeps as a
// project or a script is near this.
constexpr off_t kLargestFile = off_t(1) << 30;

}  // namespace

bool TavReadFileBytes(const std::string& path, std::string* bytes, std::string* error)
{
    bytes->clear();
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer; the file type check below
    // then refuses it.
    CTavFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        *error = std::strerror(errno);
        return false;
    }
    // Asks the open descriptor, not the path, so the checks concern the very file that is read
    // even if the path is renamed over meanwhile.
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "it is a directory";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "it is not a regular file";
        return false;
    }
    if (st.st_size > kLargestFile) {
        *error = "it is larger than 1 GiB";
        return false;
    }
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::strerror(errno);
            bytes->clear();
            return false;
        }
        if (got == 0)
            break;
        // The file can grow after fstat, so the limit is checked again before each append; exactly
        // 1 GiB still passes.
        if (bytes->size() + static_cast<size_t>(got) > static_cast<size_t>(kLargestFile)) {
            *error = "it is larger than 1 GiB";
            bytes->clear();
            return false;
        }
        bytes->append(buffer, static_cast<size_t>(got));
    }
    return true;
}

bool CTavDiskCopy::KeepFile(const std::string& path)
{
    std::string bytes, error;
    if (!TavReadFileBytes(path, &bytes, &error))
        return false;
    Keep(std::move(bytes));
    return true;
}

CTavDiskCopy::State CTavDiskCopy::Compare(const std::string& path, std::string* now) const
{
    std::string bytes, error;
    // Read before the m_Known test, so the caller gets the content even when the state is unknown.
    const bool read = TavReadFileBytes(path, &bytes, &error);
    if (now != nullptr)
        *now = read ? bytes : std::string();
    if (!m_Known)
        return State::unknown;
    if (!read) {
        struct stat st {};
        // The read reports its reason only as text, so stat is asked again: ENOENT means missing,
        // while a directory or a refused permission means unreadable.
        return ::stat(path.c_str(), &st) != 0 && errno == ENOENT ? State::missing : State::unreadable;
    }
    return bytes == m_Bytes ? State::same : State::changed;
}
