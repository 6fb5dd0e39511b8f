// Files the user cannot afford to lose are written to a temporary file in the
// same directory and renamed over the target only when everything was written:
// a crash or a full disk leaves the old file or the new one, never half of one.
//
// A target that is a symbolic link is written to the file the link names (the
// link stays). A named pipe or a device is written through, never replaced. A
// regular file with more than one hard link is refused: a rename would
// separate it from its other names, and writing it in place could leave half
// a file.
//
// Temporary names are "<prefix><pid>.XXXXXX", created exclusively (never
// through a link); RemoveDeadTemporaries() removes those of processes that no
// longer run.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

class CTavSafeFile {
public:
    // The prefix of the temporary name; empty: "." + the target's name + ".".
    explicit CTavSafeFile(std::filesystem::path target, std::string tempPrefix = std::string());
    ~CTavSafeFile();  // discards the temporary file unless committed

    CTavSafeFile(const CTavSafeFile&) = delete;
    CTavSafeFile& operator=(const CTavSafeFile&) = delete;

    // Creates the temporary file (or opens a pipe or device); false with a
    // reason in `error`.
    bool Open(std::string* error);
    std::FILE* File() const { return m_pFile; }
    const std::filesystem::path& Target() const { return m_Target; }
    // The file really written: the target, or the end of its chain of links.
    const std::filesystem::path& ResolvedTarget() const { return m_Resolved; }
    const std::filesystem::path& TemporaryPath() const { return m_TempPath; }
    bool IsWriteThrough() const { return m_WriteThrough; }

    // Flushes, syncs and renames over the target (keeping the old file's mode).
    // False with a reason when any write failed; the target is then untouched.
    bool Commit(std::string* error);
    void Discard();

    // Removes the temporary files of this target left by dead processes.
    void RemoveDeadTemporaries() const;
    // Removes the files in `dir` named "<prefix><pid>.XXXXXX" whose process
    // no longer runs; the files of live processes (and of this one) stay.
    static void RemoveDeadTemporaries(const std::filesystem::path& dir, const std::string& prefix);
    // Creates "<dir>/<prefix><pid>.XXXXXX" exclusively; the descriptor, or -1
    // with errno set. *path receives the name.
    static int CreateTemporary(const std::filesystem::path& dir, const std::string& prefix, std::string* path);

private:
    std::filesystem::path m_Target;
    std::filesystem::path m_Resolved;
    std::filesystem::path m_TempPath;
    std::string m_Prefix;
    std::FILE* m_pFile = nullptr;
    bool m_WriteThrough = false;
};

// Two names of one file: when both exist, the same device and inode (another
// spelling, a symbolic or a hard link); never when only one of them exists;
// otherwise the same path once made absolute with its existing directories
// resolved.
bool TavIsSameFile(const std::filesystem::path& a, const std::filesystem::path& b);

// The temporary file is made by mkstemp on its pattern. A test installs a
// function of its own to see what a directory that takes no new file does to
// a process that permissions do not bind; null restores mkstemp.
using TavSafeFileCreateFunction = int (*)(char* pattern);
void TavSetSafeFileCreate(TavSafeFileCreateFunction create);

// The temporary file is flushed to disk by fsync before the rename. A test
// installs a function of its own to see that order, or to make the flush fail
// (return -1 with errno set); null restores fsync.
using TavSafeFileSyncFunction = int (*)(int fd);
void TavSetSafeFileSync(TavSafeFileSyncFunction sync);
