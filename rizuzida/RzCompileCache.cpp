#include "RzCompileCache.h"

#include "Extprog/CompileCache.h"
#include "Extprog/CompileCacheStore.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "RzProject.h"
#include "TavApp/TavApp.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace {

std::string g_Location;
uint64_t g_MaxBytes = 0;  // 0: no limit

std::string Directory(std::string dir)
{
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    return dir;
}

}  // namespace

bool RzParseSize(const std::string& text, uint64_t& bytes)
{
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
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
    if (shift < 0 || value > (~0ULL >> shift))
        return false;
    bytes = value << shift;
    return true;
}

bool RzTakeCacheOptions(std::vector<std::string>& args, RzCacheChoice& choice, std::string& error)
{
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--cache-read-only") {
            choice.m_ReadOnly = true;
        } else if (arg == "--cache-token-env") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = "--cache-token-env needs the name of an environment variable";
                return false;
            }
            choice.m_TokenVariable = args[++i];
        } else if (arg == "--cache" || arg.rfind("--cache=", 0) == 0) {
            std::string value;
            if (arg == "--cache") {
                if (i + 1 >= args.size()) {
                    error = "--cache needs a directory or 'off'";
                    return false;
                }
                value = args[++i];
            } else {
                value = arg.substr(8);
            }
            if (value.empty()) {
                error = "--cache needs a directory or 'off'";
                return false;
            }
            choice.m_Location = value;
            choice.m_Given = true;
        } else {
            rest.push_back(arg);
        }
    }
    args = std::move(rest);
    return true;
}

std::string RzCacheLocation(const RzCacheChoice& choice, const CDObRoot& root, bool* readOnly,
                            std::string* tokenVariable)
{
    std::string location = choice.m_Location;
    bool given = choice.m_Given;
    bool profileReadOnly = false;
    std::string variable = choice.m_TokenVariable;
    if (CTavApp* app = TavGetApp()) {
        CTavProfile& profile = app->GetProfile();
        if (!given) {
            location = profile.GetProfileString("Compile cache", "Location", "");
            given = !location.empty();
        }
        profileReadOnly = profile.GetProfileString("Compile cache", "Mode", "") == "read-only";
        if (variable.empty())
            variable = profile.GetProfileString("Compile cache", "TokenVariable", "");
    }
    if (readOnly != nullptr)
        *readOnly = choice.m_ReadOnly || profileReadOnly;
    if (tokenVariable != nullptr)
        *tokenVariable = variable;
    if (given && IsCacheUrl(location))
        return location;
    if (given)
        return location == "off" ? std::string() : Directory(RzAbsolutePath(location));
    std::string central = root.m_CentralDir;
    TavFilenameRelToAbs(central);
    if (central.empty() || TavIsDriveLetterPath(central))
        return std::string();
    return Directory(central) + "cache/";
}

void RzStartCompileCache(const RzCacheChoice& choice, const CDObRoot& root, const std::string& projectPath)
{
    CCompileCacheSettings settings;
    std::string variable;
    settings.m_Location = RzCacheLocation(choice, root, &settings.m_ReadOnly, &variable);
    // The token lives in the environment only, never in a project or profile.
    if (!variable.empty()) {
        const char* token = std::getenv(variable.c_str());
        if (token != nullptr)
            settings.m_Token = token;
    }
    settings.m_ProjectDirs.push_back(std::filesystem::path(RzAbsolutePath(projectPath)).parent_path().string());
    for (const std::string* dir : {&root.m_BuildDir, &root.m_TargetDir, &root.m_HeaderDir, &root.m_CentralDir})
        if (!dir->empty() && (*dir)[0] == '/')
            settings.m_ProjectDirs.push_back(*dir);
    for (const std::string& dir : root.m_SourceDir)
        if (!dir.empty() && dir[0] == '/')
            settings.m_ProjectDirs.push_back(dir);
    g_Location = settings.m_Location;
    g_MaxBytes = 0;
    if (CTavApp* app = TavGetApp()) {
        const std::string limit = app->GetProfile().GetProfileString("Compile cache", "MaxSize", "");
        if (!limit.empty() && !RzParseSize(limit, g_MaxBytes)) {
            TavAppendMessage("  Warning: the profile's compile cache MaxSize '" + limit +
                             "' is not a size (N, NK, NM or NG) - the cache is not trimmed\n");
            g_MaxBytes = 0;
        }
    }
    SetCompileCacheSettings(settings);
}

void RzEndCompileCache()
{
    const CCompileCacheCounts counts = GetCompileCacheCounts();
    if (!g_Location.empty() && counts.m_FromCache + counts.m_Stored + counts.m_Faults > 0) {
        std::string line = TavFormat("Compile cache: %d from cache, %d stored", counts.m_FromCache, counts.m_Stored);
        if (counts.m_Faults > 0)
            line += TavFormat(", %d faults", counts.m_Faults);
        TavAppendMessage(line + "\n");
    }
    if (!g_Location.empty() && !IsCacheUrl(g_Location) && g_MaxBytes > 0 && counts.m_Stored > 0)
        CacheDirClean(g_Location, g_MaxBytes);
    g_Location.clear();
    SetCompileCacheSettings(CCompileCacheSettings());
}
