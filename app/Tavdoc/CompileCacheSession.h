// The compile cache of a build, for the command line and the desktop alike.
// Which cache: the command's choice (`--cache DIR|URL|off`,
// `--cache-read-only`, `--cache-token-env NAME`), else the profile's
// "Compile cache" section ("Location", "Mode" = "read-only",
// "TokenVariable"), else "cache/" in the project's central directory. A
// server's bearer token is read from the environment variable named.
#pragma once

#include <cstdint>
#include <string>

class CDObRoot;

struct CCompileCacheChoice {
    std::string m_Location;  // as given; "off" for none
    bool m_Given = false;
    bool m_ReadOnly = false;
    std::string m_TokenVariable;
};

// The cache directory or URL the choice means for this project ("" for none).
std::string CompileCacheLocation(const CCompileCacheChoice& choice, const CDObRoot& root, bool* readOnly = nullptr,
                                 std::string* tokenVariable = nullptr);

// "N", "NK", "NM", "NG" (powers of 1024) as bytes.
bool ParseCacheSize(const std::string& text, uint64_t& bytes);

// The cache of one build command, from its start to its end. A session
// started while another runs (the document's build inside a command of the
// command line that chose its own cache) leaves that one as it is and says
// nothing.
class CCompileCacheSession {
public:
    CCompileCacheSession(const CCompileCacheChoice& choice, const CDObRoot& root, const std::string& projectPath);
    ~CCompileCacheSession();
    CCompileCacheSession(const CCompileCacheSession&) = delete;
    CCompileCacheSession& operator=(const CCompileCacheSession&) = delete;

    // Says what the cache gave ("Compile cache: N from cache, M stored", and
    // the faults) and stops it; a directory that grew is trimmed to the
    // profile's "MaxSize". The compiles of the command have ended. Once; the
    // destructor ends a session not ended yet.
    void End();

private:
    bool m_Active = false;
    std::string m_Location;
    uint64_t m_MaxBytes = 0;  // 0: no limit
};
