/*
 * Settles which compile cache a build uses, switches it on for the length of one session and
 * reports on it afterwards. The constructor merges the command's choice, the profile and the
 * project's directories into one settings object and installs it; End reads the counts, trims a
 * local directory and installs empty settings again. The settings and g_Running are process-wide,
 * so one session at a time is active and a nested one does nothing, even when it ends.
 */
#include "Tavdoc/CompileCacheSession.h"

#include "Extprog/CompileCache.h"
#include "Extprog/CompileCacheStore.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "TavApp/TavApp.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

// Set while a session owns the process-wide cache settings.
std::atomic<bool> g_Running{false};

// An empty name stays empty, since it means no cache; adding the slash would turn it into the root
// directory.
std::string Directory(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    return dir;
}

// The path need not exist: it is joined to the working directory and tidied as text, so
// "/a/x/../b" becomes "/a/b" with no symbolic link resolved. On failure the path comes back as
// given.
std::string Absolute(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

bool ParseCacheSize(const std::string& text, uint64_t& bytes)
{
    // strtoull would accept leading blanks and a sign, and would wrap "-1" to a huge number, so
    // the first character must be a digit.
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtoull sets errno on overflow but does not reset it on success.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0)
        return false;
    const std::string unit(end);
    const int shift = unit.empty()                    ? 0
                      : unit == "K" || unit == "k" ? 10
                      : unit == "M" || unit == "m" ? 20
                      : unit == "G" || unit == "g" ? 30
                                                   : -1;
    // Tests for overflow before shifting: with G the largest value is 17179869183, as one more
    // would need 65 bits. An unknown unit such as "MB" has shift -1 and fails here too. On failure
    // bytes keeps its old value; "5M" gives 5242880.
    if (shift < 0 || value > (~0ULL >> shift))
        return false;
    bytes = value << shift;
    return true;
}

std::string CompileCacheLocation(const CCompileCacheChoice& choice, const CDObRoot& root, bool* readOnly,
                                 std::string* tokenVariable)
{
    std::string location = choice.m_Location;
    bool given = choice.m_Given;
    bool profileReadOnly = false;
    std::string variable = choice.m_TokenVariable;
    if (CTavApp* app = TavGetApp()) {
        CTavProfile& profile = app->GetProfile();
        // The profile's location counts only when the command named none, but from then on it is
        // treated alike, so "off" works there too.
        if (!given) {
            location = profile.GetProfileString("Compile cache", "Location", "");
            given = !location.empty();
        }
        profileReadOnly = profile.GetProfileString("Compile cache", "Mode", "") == "read-only";
        if (variable.empty())
            variable = profile.GetProfileString("Compile cache", "TokenVariable", "");
    }
    // Either side can ask for read-only, and neither can lift the other's request. Both results
    // are written before the returns below, so they are set even when there is no cache.
    if (readOnly != nullptr)
        *readOnly = choice.m_ReadOnly || profileReadOnly;
    if (tokenVariable != nullptr)
        *tokenVariable = variable;
    // A URL must leave before Absolute, which would join it to the working directory and fold its
    // double slash.
    if (given && IsCacheUrl(location))
        return location;
    if (given)
        return location == "off" ? std::string() : Directory(Absolute(location));
    std::string central = root.m_CentralDir;
    TavFilenameRelToAbs(central);
    if (central.empty() || TavIsDriveLetterPath(central))
        return std::string();
    return Directory(central) + "cache/";
}

CCompileCacheSession::CCompileCacheSession(const CCompileCacheChoice& choice, const CDObRoot& root,
                                           const std::string& projectPath)
{
    // The exchange tests and claims the flag in one step. A session that loses keeps m_Active
    // false, which makes its End return at once and leaves the winner's settings and flag alone.
    if (g_Running.exchange(true))
        return;
    m_Active = true;
    CCompileCacheSettings settings;
    std::string variable;
    settings.m_Location = CompileCacheLocation(choice, root, &settings.m_ReadOnly, &variable);
    // The token lives in the environment only, never in a project or profile.
    if (!variable.empty()) {
        const char* token = std::getenv(variable.c_str());
        if (token != nullptr)
            settings.m_Token = token;
    }
    if (!projectPath.empty())
        settings.m_ProjectDirs.push_back(std::filesystem::path(Absolute(projectPath)).parent_path().string());
    // Relative directories are left out here, while the project file's own directory above is made
    // absolute first.
    for (const std::string* dir : {&root.m_BuildDir, &root.m_TargetDir, &root.m_HeaderDir, &root.m_CentralDir})
        if (!dir->empty() && (*dir)[0] == '/')
            settings.m_ProjectDirs.push_back(*dir);
    for (const std::string& dir : root.m_SourceDir)
        if (!dir.empty() && dir[0] == '/')
            settings.m_ProjectDirs.push_back(dir);
    m_Location = settings.m_Location;
    if (CTavApp* app = TavGetApp()) {
        const std::string limit = app->GetProfile().GetProfileString("Compile cache", "MaxSize", "");
        if (!limit.empty() && !ParseCacheSize(limit, m_MaxBytes)) {
            TavAppendMessage("  Warning: the profile's compile cache MaxSize '" + limit +
                             "' is not a size (N, NK, NM or NG) - the cache is not trimmed\n");
            m_MaxBytes = 0;
        }
    }
    SetCompileCacheSettings(settings);
}

CCompileCacheSession::~CCompileCacheSession()
{
    End();
}

void CCompileCacheSession::End()
{
    if (!m_Active)
        return;
    // Cleared first, so the destructor's call after an explicit End does nothing.
    m_Active = false;
    const CCompileCacheCounts counts = GetCompileCacheCounts();
    if (!m_Location.empty() && counts.m_FromCache + counts.m_Stored + counts.m_Faults > 0) {
        std::string line = TavFormat("Compile cache: %d from cache, %d stored", counts.m_FromCache, counts.m_Stored);
        if (counts.m_Faults > 0)
            line += TavFormat(", %d faults", counts.m_Faults);
        TavAppendMessage(line + "\n");
    }
    // Trimming applies to a local directory with a limit, and only after this run stored
    // something; a run of pure hits leaves the directory alone.
    if (!m_Location.empty() && !IsCacheUrl(m_Location) && m_MaxBytes > 0 && counts.m_Stored > 0)
        CacheDirClean(m_Location, m_MaxBytes);
    SetCompileCacheSettings(CCompileCacheSettings());
    // Released last: a new session could otherwise install its settings and have them wiped by the
    // reset above.
    g_Running = false;
}
