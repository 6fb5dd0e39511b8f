// One writer per file across processes: a lock on a file that only one
// process at a time may write (a project being built, an archive). The lock
// is a flock on "FILE.lock" beside the file, which holds the holder's pid and
// what it does, for the refusal another process gets. The lock dies with its
// process, so the lock of a process that was killed is simply taken over.
#pragma once

#include <string>

class CTavFileLock {
public:
    CTavFileLock() = default;
    ~CTavFileLock();  // releases
    CTavFileLock(const CTavFileLock&) = delete;
    CTavFileLock& operator=(const CTavFileLock&) = delete;

    // Takes the lock of `file` without waiting. `activity` says what the
    // holder does to it ("built", "compressed"). False with the refusal in
    // `error` ("FILE is being built by another process (pid N)") when another
    // process holds it, or with the reason when the lock file cannot be made.
    bool Acquire(const std::string& file, const std::string& activity, std::string* error);
    // Gives the lock up and removes the lock file.
    void Release();
    bool IsHeld() const { return m_Fd >= 0; }

    // The lock file of `file`: beside the file's real path (symbolic links
    // and other spellings of one file share one lock).
    static std::string LockPathFor(const std::string& file);

private:
    int m_Fd = -1;
    std::string m_LockPath;
};
