// The checkout's files as the compile cache meets them: the digests of what
// compiles read, taken once a build, and the files a hit puts in place.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <sys/stat.h>
#include <time.h>

// The digests of the files a build's compiles read. A file is read once as
// long as it stays as it was (the same inode, size, modification and change
// times): the palette a thousand bitmaps map onto is read once, not a
// thousand times. Any thread.
class CFileDigests {
public:
    // The digest of the regular file `path`; nothing when it is not one or
    // cannot be read. `status`, when given, gets the file's status.
    std::optional<std::string> Of(const std::string& path, struct stat* status = nullptr);
    // The same for a file whose status the caller has just taken.
    std::optional<std::string> Of(const std::string& path, const struct stat& status);

private:
    struct CKnown {
        dev_t m_Device;
        ino_t m_Inode;
        off_t m_Size;
        timespec m_Modified;
        timespec m_Changed;
        std::string m_Digest;
    };
    static bool Same(const CKnown& known, const struct stat& status);

    std::mutex m_Lock;
    std::unordered_map<std::string, CKnown> m_Known;
};

// Writes `bytes` to `path` so that it appears complete or not at all to
// whoever trusts it: a file that is not there yet is made and written in
// place (the binary's record in the build log, taken after it is written,
// is what says it is complete: a write cut short leaves a file no record
// vouches for); a file that is there is replaced by one write into a new
// temporary file beside it (named as a compile's temporaries are, so that
// those of a killed build are swept) and a rename. A symbolic link in its
// place is replaced, never written through. With `after`, a file whose time
// is not later than it (written in the same tick of the file system's clock
// as an input) gets a time just after it, unless `after` lies more than a
// second ahead (a clock that is off). `written`, when given, gets the
// status of the file as written. False with errno set; `path` is then as it
// was, or absent when it was absent.
bool CacheRestoreFile(const std::string& path, const std::string& bytes, const timespec* after = nullptr,
                      struct stat* written = nullptr);
