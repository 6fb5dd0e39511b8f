// The shared compile cache: a compile whose inputs were compiled before, on
// this machine or another, takes the binary from the cache instead of
// running the compiler.
//
// The key of a compile is a SHA-256 digest over
//  - the compiler's file (its bytes' digest, not its path),
//  - the resource's ID and name (the link header of the binary),
//  - the command line, with the project's own directories replaced by
//    placeholders so that checkouts in different folders share entries,
//  - the bytes of every file the command line names that exists (the source,
//    a bitmap's palette),
//  - and, through a manifest kept under the first part of the key, the bytes
//    of every file the compiler said it read (its depfile: a script's
//    headers), so that a changed header misses.
// An entry holds the stamped binary, the other files of the resource the
// command line names in the build directory (a generated palette), the
// compiler's messages and its depfile. Faults of the cache never fail a
// compile: the compile then runs as without a cache, and the first fault of
// a build is said once.
#pragma once

#include <memory>
#include <sys/stat.h>
#include <string>
#include <vector>

struct CCompileCacheSettings {
    // A directory or an "http://" or "https://" URL; "" for no cache.
    std::string m_Location;
    // The bearer token for a URL (taken from the environment by the caller).
    std::string m_Token;
    // Entries are looked up but none is written.
    bool m_ReadOnly = false;
    // The project's own directories, absolute; each is replaced by a
    // placeholder of its place in this list.
    std::vector<std::string> m_ProjectDirs;
};

// Set before a compile walk (and to no cache after it); starts the counts
// afresh. Jobs on workers read what was set when they started.
void SetCompileCacheSettings(const CCompileCacheSettings& settings);

struct CCompileCacheCounts {
    int m_FromCache = 0;  // compiles restored from the cache
    int m_Stored = 0;     // compiles written to it
    int m_Faults = 0;     // lookups or stores that went wrong
};
CCompileCacheCounts GetCompileCacheCounts();

// The part of the compile job that meets the cache.
class CCachedCompile {
public:
    // `args` is the command line split, naming the target as the caller gave
    // it; `target` is the binary on disk.
    CCachedCompile(const std::string& compiler, const std::vector<std::string>& args, const std::string& target,
                   int resourceID, const std::string& resourceName);
    ~CCachedCompile();
    CCachedCompile(const CCachedCompile&) = delete;
    CCachedCompile& operator=(const CCachedCompile&) = delete;

    // Puts the binary, its other products and its depfile in place from the
    // cache; `messages` gets what the compiler said. False on a miss, a
    // fault or without a cache; nothing is then left half restored.
    bool Restore(std::string& messages);
    // After a Restore that succeeded: the binary's status as it was written,
    // and the depfile put beside it (nullptr when the entry held none).
    const struct stat& RestoredStatus() const;
    const std::string* RestoredDepfile() const;
    // Keeps what a successful compile made. `depfile` is the one it wrote
    // ("" when it wrote none).
    void Store(const std::string& messages, const std::string& depfile);

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};
