// The build log of a build folder (".rizuzida_log" in it, BuildLogFormat.h):
// for every binary the last successful compile made, its time, size and
// inode, a hash of the settings that made it and the files its compiler read.
// A compile walk reads it once and believes a record only while the binary
// on disk has exactly the recorded time, size and inode; for any other
// binary, or without a readable log, the up-to-date check reads the binary's
// link header and stamp as it always did. Records are appended (one write
// each); a log found damaged, or holding mostly records made obsolete by
// later ones, is rewritten whole through a temporary file and a rename.
#pragma once

#include "Extprog/BuildLogFormat.h"

#include <string>
#include <sys/stat.h>
#include <vector>

inline constexpr const char BUILD_LOG_NAME[] = ".rizuzida_log";

// The name a binary's records go by: the path its stamp ("<key>.cmd") is
// named after. Every record and stamp of a target is keyed through this.
std::string CompileRecordKey(const std::string& target);

// The log that holds the records of `key`: "BUILD/" + BUILD_LOG_NAME for a
// binary of the build folder's shape "BUILD/NN/<name>NNNNN.bin", else the
// log in the binary's own folder.
std::string BuildLogPathOf(const std::string& key);

// What a record keeps of a binary's status.
CBuildFileStamp BuildFileStampOf(const struct stat& status);

// One compile walk's view of the logs, on the thread that makes it: each
// build folder's log is read when the walk first asks for one of its records,
// and every input's status (InputStatus) is queried once. A log of many
// records has the status of each recorded binary and source queried then,
// spread over a few threads, and the walk takes those answers instead of
// asking again (FindBuildRecord, PrefetchedStatus). Records queued during
// the walk (QueueBuildRecord) are appended when it ends. Scopes do not nest:
// an inner one does nothing.
class CBuildLogScope {
public:
    CBuildLogScope();
    ~CBuildLogScope();
    CBuildLogScope(const CBuildLogScope&) = delete;
    CBuildLogScope& operator=(const CBuildLogScope&) = delete;

private:
    bool m_Owner = false;
};

// True while a scope lives on this thread.
bool InBuildLogScope();

// A record as the walk holds it, with the binary's status when it was
// queried as the log was read.
struct CWalkRecord {
    CBuildRecord m_Record;
    bool m_Prefetched = false;
    int m_Result = -1;  // of the status query: 0, or -1 (the binary is not there)
    struct stat m_Status {};
};

// The walk's record of `key` (the last one its log holds); nullptr without a
// scope on this thread, without a readable log, or when the log has none.
const CWalkRecord* FindBuildRecord(const std::string& key);

// The status of a recorded source as the walk queried it when the log was
// read: false when it was not (then ask the file system); otherwise
// `exists` tells whether there was a file, and `status` holds its status.
bool PrefetchedStatus(const std::string& path, struct stat* status, bool* exists);

// stat() of an input that many resources share (a palette, an included
// header); inside a scope the answer is the walk's first one since a compile
// job last ended (NoteBuildProductsChanged).
int InputStatus(const std::string& path, struct stat* status);

// A compile job ended (any thread): what it wrote, or deleted, may be an
// input of a resource the walk checks next, so the walk's inputs are asked
// for their status again.
void NoteBuildProductsChanged();

// What a record keeps of a compile besides the binary's status.
struct CCompileFacts {
    std::string m_Source;  // "" when not known
    std::string m_Folder;  // the project folder the compile ran for ("": none)
    uint64_t m_SettingsHash = 0;
    bool m_HasDependencies = false;  // the list is what "<binary>.d" held
    std::vector<std::string> m_Dependencies;
};

// Appends the record of `key`'s binary with `status` to its log now (any
// thread; appends of one process never interleave). False when it could not
// be written; the check then falls back to the binary's stamp.
bool AppendBuildRecord(const std::string& key, const struct stat& status, const CCompileFacts& facts);

// The source of a binary about to be compiled, told by the walk that
// decided to compile it (any thread), for the record of that compile
// (TakeCompileSource: "" when none was told).
void NoteCompileSource(const std::string& key, const std::string& source);
std::string TakeCompileSource(const std::string& key);

// The same, appended with the other records of the walk when the scope ends
// (for binaries the walk found current by their stamps, so that the next
// walk need not read them again, and records that did not know their
// source). Without a scope, nothing.
void QueueBuildRecord(const std::string& key, const struct stat& status, const CCompileFacts& facts);
