// Where compile cache entries are kept. Two kinds of record, each named by a
// SHA-256 digest in hex: "ac" (small records naming what a compile gave)
// and "cas" (content, named by the digest of its own bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CCompileCacheStore {
public:
    enum class Got { found, absent, fault };
    virtual ~CCompileCacheStore() = default;
    // `fault` says what went wrong when the result is Got::fault.
    virtual Got Get(const std::string& kind, const std::string& digest, std::string& bytes, std::string& fault) = 0;
    // False with `fault` set when the record could not be kept.
    virtual bool Put(const std::string& kind, const std::string& digest, const std::string& bytes,
                     std::string& fault) = 0;
    // Where it is, as the messages show it.
    virtual std::string Describe() const = 0;
};

// A directory, alone or shared over a network folder: DIR/ac/xx/DIGEST and
// DIR/cas/xx/DIGEST. Records are written under a temporary name and renamed,
// so readers see a record complete or not at all and writers need no lock;
// a record read is touched, which the least-recently-used cleanup goes by.
std::unique_ptr<CCompileCacheStore> MakeDirectoryCacheStore(const std::string& dir);

// A cache server in the layout build tools share: GET and PUT of
// URL/ac/DIGEST and URL/cas/DIGEST (a cache server, or any web server that
// takes PUT). `token`, when not empty, goes as a bearer token. A request
// waits a second for a connection and a second for bytes that stop coming;
// a server that did not answer is left alone for the rest of the build.
std::unique_ptr<CCompileCacheStore> MakeHttpCacheStore(const std::string& url, const std::string& token);

// True for an "http://" or "https://" location.
bool IsCacheUrl(const std::string& location);

struct CCacheDirUsage {
    uint64_t m_Records = 0;
    uint64_t m_Bytes = 0;
};

// What the records of a cache directory hold.
CCacheDirUsage CacheDirUsage(const std::string& dir);
// Removes the least recently used records until at most `maxBytes` remain,
// and temporaries older than an hour (a writer that died); returns what went.
CCacheDirUsage CacheDirClean(const std::string& dir, uint64_t maxBytes);
// Removes every record (the folder's other files stay); returns what went.
CCacheDirUsage CacheDirClear(const std::string& dir);
