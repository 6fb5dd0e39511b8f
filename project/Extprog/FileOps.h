// File operations of the build: the compiler's error log into the message
// view, the up-to-date test, copies, directory chains, and retiring a
// resource's source file. All report through the message view (user-interface
// thread); paths may use '\' as a separator.
#pragma once

#include "TavTypes.h"

#include <string>

struct stat;

// Copies the log line by line into the message view, each line indented by
// four blanks; lines longer than 78 characters are split. Text after the last
// line feed is not shown. Deletes the file unless keepFile is non-zero.
// Returns the number of line feeds copied.
int CopyFileToMessageWindow(const std::string& path, int keepFile);

// 1 when `first` exists and `second` does not, or when `first` was modified
// strictly later than `second` (at the file system's full precision); 0
// otherwise, so equal times count as out of date.
int IsFirstFileNewer(const std::string& first, const std::string& second);

// The status of a resource's source is read once per up-to-date check: the
// existence check (CheckSourceStatus, true when the file exists) keeps what it
// read on its thread, and the next status query of that source on the same
// thread (TakeSourceStatus, IsFirstFileNewer's `second`, CompileReason's
// source) takes it instead of asking the file system again. Whatever is kept
// is used once; ForgetSourceStatus drops it (the end of a compile walk).
bool CheckSourceStatus(const std::string& path);
bool TakeSourceStatus(const std::string& path, struct stat* status);
void ForgetSourceStatus();

// While one lives on a thread, the up-to-date checks on that thread
// (CheckSourceStatus, IsFirstFileNewer, CompileReason and the link-header
// check) reach a file relative to a descriptor of its directory that stays
// open, so the kernel resolves each directory's path once instead of once per
// file. For the length of one compile walk: a directory replaced while it
// lives is not seen. Scopes do not nest; an inner one does nothing.
class CDirectoryScope {
public:
    CDirectoryScope();
    ~CDirectoryScope();
    CDirectoryScope(const CDirectoryScope&) = delete;
    CDirectoryScope& operator=(const CDirectoryScope&) = delete;

private:
    bool m_Owner = false;
};

// The binaries that the up-to-date checks of one build command found current,
// with the modification times they read, for the link that follows. While one
// lives (process-wide; an inner one does nothing), a check that finds a binary
// newer than its source (IsFirstFileNewer giving 1, CompileReason giving no
// reason) notes it, and the link takes the noted time instead of asking for
// the binary's status again. A binary that the build compiles is never noted.
class CCurrentBinaries {
public:
    CCurrentBinaries();
    ~CCurrentBinaries();
    CCurrentBinaries(const CCurrentBinaries&) = delete;
    CCurrentBinaries& operator=(const CCurrentBinaries&) = delete;

private:
    bool m_Owner = false;
};
void NoteCurrentBinary(const std::string& path, const struct stat& status);
// False when no such note is held (or no CCurrentBinaries lives).
bool FindCurrentBinary(const std::string& path, struct timespec* time);
// The resource whose up-to-date check runs next on this thread, and the stem
// of its binary's name (the binary is `*stem` + ".bin", the path its link
// reads). A binary noted while it is named, whose path is exactly that, is
// noted under `resource` instead of its path, so the link finds its time
// without making the path again (FindCurrentBinary with the resource). The
// stem is read when a note is made: it stays alive and holds the resource's
// current name until the next call or ForgetSourceStatus (the end of the
// walk), which end the naming; nullptr names no resource.
void NameCheckedResource(const void* resource, const std::string* stem);
bool FindCurrentBinary(const void* resource, struct timespec* time);
// FindCurrentBinary for many paths: holds the notes' lock, shared with other
// readers, while it lives, so that threads looking up binaries together take
// it once per batch. A note made meanwhile waits for it.
class CCurrentBinaryLookup {
public:
    CCurrentBinaryLookup();
    ~CCurrentBinaryLookup();
    CCurrentBinaryLookup(const CCurrentBinaryLookup&) = delete;
    CCurrentBinaryLookup& operator=(const CCurrentBinaryLookup&) = delete;
    bool Find(const std::string& path, struct timespec* time) const;
    bool Find(const void* resource, struct timespec* time) const;
};

// stat and open (with `flags`) of a path with '/' separators, through the
// thread's directory scope when there is one.
int ExtprogStat(const std::string& path, struct stat* status);
int ExtprogOpen(const std::string& path, int flags);

// Copies the whole file, creating the target's directory chain first. An
// empty source is an error, not an empty copy. The copy is written beside the
// target and renamed onto it, so the target is the old file or the whole copy.
enumOK CopyFile(const std::string& source, const std::string& target);

// CopyFile with the link header in front of the copy (the compile of a binary
// resource without a compiler): one write beside the target and one rename,
// so no binary without its header ever shows under the target's name.
enumOK CopyWithLinkHeader(const std::string& source, const std::string& target, int resourceID,
                          const std::string& name);

// Creates a directory and every missing parent; an existing one is success.
// A trailing separator is allowed. A path beginning with a drive letter is
// never created.
enumOK QelCreateDirectory(const std::string& path);

// Moves the file into the directory "UNUSED" beside it (without its
// extension). On success the path is emptied.
void MoveFileToUnused(std::string& path);
// Where MoveFileToUnused puts the file at `path`: "UNUSED" beside it, the name
// without its extension.
std::string UnusedPlaceOf(const std::string& path);
// Renames `from` to `to`, never over a file at `to`; where the file system
// cannot refuse to replace, by a link and an unlink. False when it did not move.
bool MoveWithoutReplacing(const std::string& from, const std::string& to);

// Deletes the file after asking, for users with administrator rights only. On
// success the path is emptied.
void DeleteSourceFile(std::string& path);
