// One writer per file across processes: a lock on a file that only one
// process at a time may write (a project being built, an archive). The lock
// is a flock on "FILE.lock" beside the file, which holds the holder's pid and
// what it does, for the refusal another process gets. The lock dies with its
// process, so the lock of a process that was killed is simply taken over; a
// lock file left so by another user, which this one may not write, is
// replaced through the folder (whoever may write the project may do that).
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
    // `error` ("FILE is being built by another process (pid N) of user U; it
    // is running, so the lock is not stale") when another process holds it,
    // or with the reason when the lock file cannot be made or written (then
    // no lock file is left behind).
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
