/*
 * Replaces a file in one step. Open makes a temporary file beside the target and opens it as a
 * stream, Commit flushes, syncs and renames it over the target, and Discard, which the destructor
 * also runs, closes and deletes whatever was not committed. Someone reading the target by name
 * therefore meets the old content or the finished new one.
 */
#include "TavSafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TavSafeFileCreateFunction g_Create = nullptr;

}  // namespace

void TavSetSafeFileCreate(TavSafeFileCreateFunction create)
{
    g_Create = create;
}

CTavSafeFile::CTavSafeFile(std::filesystem::path target) : m_Target(std::move(target)) {}

CTavSafeFile::~CTavSafeFile()
{
    Discard();
}

bool CTavSafeFile::Open(std::string* error)
{
    Discard();
    std::filesystem::path dir = m_Target.parent_path();
    // Same directory as the target, because a rename cannot cross file systems. For "data/a.pro"
    // the pattern is "data/.a.pro.XXXXXX".
    std::string pattern = (dir.empty() ? std::string() : dir.string() + "/") + "." +
                          m_Target.filename().string() + ".XXXXXX";
    int fd = g_Create != nullptr ? g_Create(pattern.data()) : mkstemp(pattern.data());
    if (fd < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    m_pFile = fdopen(fd, "wb");
    if (m_pFile == nullptr) {
        if (error)
            *error = std::strerror(errno);
        close(fd);
        unlink(pattern.c_str());
        return false;
    }
    m_TempPath = pattern;
    return true;
}

bool CTavSafeFile::Commit(std::string* error)
{
    if (m_pFile == nullptr) {
        if (error)
            *error = "file not open";
        return false;
    }
    bool ok = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    // An earlier failed write leaves its mark in the stream's error flag, while errno may be 0 by
    // now; EIO then gives strerror something to report.
    int savedErrno = ok ? 0 : (errno ? errno : EIO);
    // The data has to be on the disk before the rename, or a crash could leave the target's name
    // on an incomplete file.
    if (ok && fsync(fileno(m_pFile)) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // The new file keeps the mode of the one it replaces; a new one gets 0666 less umask.
    struct stat st;
    mode_t mode;
    if (stat(m_Target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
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
    m_pFile = nullptr;
    if (ok && std::rename(m_TempPath.c_str(), m_Target.c_str()) != 0) {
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
    m_TempPath.clear();
    return true;
}

void CTavSafeFile::Discard()
{
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_TempPath.empty()) {
        unlink(m_TempPath.c_str());
        m_TempPath.clear();
    }
}
