/*
 * Moves the application's settings between its fields and the user's profile file, and makes the
 * application reachable through one global pointer. The constructor sets that pointer and gives
 * the design objects an adapter whose calls go back through it to the same profile; the destructor
 * withdraws both as its last step. Loading uses the fields' current values as defaults and then
 * marks them as loaded, which is what lets the destructor save them. The profile object is created
 * at first use, and again after its path changes.
 */
#include "TavApp/TavApp.h"

#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavUserInterface.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Set by the constructor; a later instance replaces an earlier one, and the destructor clears it
// only if it still points to itself.
CTavApp* g_pApp = nullptr;

// The design objects' view of the application's profile file.
class CAppProfile : public CDObProfile {
public:
    std::string GetString(const char* section, const char* key, const char* fallback) override
    {
        return TavGetApp()->GetProfile().GetProfileString(section, key, fallback != nullptr ? fallback : "");
    }
    int GetInt(const char* section, const char* key, int fallback) override
    {
        return TavGetApp()->GetProfile().GetProfileInt(section, key, fallback);
    }
    void WriteString(const char* section, const char* key, const std::string& value) override
    {
        TavGetApp()->GetProfile().WriteProfileString(section, key, value);
    }
    void WriteInt(const char* section, const char* key, int value) override
    {
        TavGetApp()->GetProfile().WriteProfileInt(section, key, value);
    }
};

// Holds no state: each call looks the application up again, so it may be used only while one is
// alive.
CAppProfile g_AppProfile;

// The comparison is case-sensitive and counts the field's initial "UNKNOWN" as no name, so a
// stored "UNKNOWN" leads to the question again at the next load.
bool IsUnsetName(const std::string& name)
{
    return name.empty() || name == "UNKNOWN";
}

}  // namespace

bool TavMakeValidUserName(std::string& name)
{
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c == '/' || c == '\\')
            c = '_';
    }
    // These would be directory names in a path. The emptied name still returns true, so callers
    // must test for an empty one themselves.
    if (name == "." || name == "..")
        name.clear();
    return name.size() <= 8;
}

std::string TavHeadlessUserName()
{
    std::string name;
    if (const char* user = std::getenv("RIZUZIDA_USER"); user != nullptr && *user != '\0') {
        name = user;
    } else {
        // sysconf gives -1 when it has no limit to suggest; 16384 bytes are used then.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
        passwd entry{};
        passwd* result = nullptr;
        // getpwuid_r also returns 0 when the user has no entry, and only the null result tells.
        // pw_name points into the buffer, so it is copied before the buffer goes.
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
            result->pw_name != nullptr)
            name = result->pw_name;
    }
    // Cutting first means the length check below cannot fail: "administrator" becomes "administ",
    // then "ADMINIST".
    if (name.size() > 8)
        name.resize(8);
    TavMakeValidUserName(name);
    return name.empty() ? "UNKNOWN" : name;
}

CTavApp::CTavApp()
{
    g_pApp = this;
    DObSetApplicationProfile(&g_AppProfile);
}

CTavApp::~CTavApp()
{
    // Only settings that start-up read are written back: an application that
    // ended before reading them must not overwrite the stored ones with its
    // defaults.
    if (m_SettingsLoaded)
        SaveUserSettings();
    if (m_Started)
        ShutdownInstance();
    m_PluginHost.Registry().Clear();
    // When a newer instance has taken over, its pointer and profile adapter stay in place.
    if (g_pApp == this) {
        g_pApp = nullptr;
        DObSetApplicationProfile(nullptr);
    }
}

CTavProfile& CTavApp::GetProfile()
{
    if (!m_pProfile)
        m_pProfile = std::make_unique<CTavProfile>(m_ProfilePath.empty() ? TavDefaultProfilePath() : m_ProfilePath);
    return *m_pProfile;
}

void CTavApp::SetProfilePath(const std::string& path)
{
    m_ProfilePath = path;
    // The next GetProfile() opens the new path; references obtained from it earlier are no longer
    // valid.
    m_pProfile.reset();
}

void CTavApp::LoadStdProfileSettings(int recentFiles)
{
    m_RecentFiles = CTavRecentFileList(recentFiles);
    m_RecentFiles.ReadList(GetProfile());
}

void CTavApp::LoadUserSettings()
{
    CTavProfile& profile = GetProfile();
    m_UserName = profile.GetProfileString("UserProfile", "UserName", m_UserName);
    if (IsUnsetName(m_UserName)) {
        if (m_UserProfileDialog) {
            TavMessageBox("Your user profile has not been set. Press OK to set it now.");
            EditUserProfile();
        } else {
            m_UserName = TavHeadlessUserName();
        }
    }
    m_IsAdmin = profile.GetProfileInt("UserProfile", "UserIsAdmin", m_IsAdmin) != 0 ? 1 : 0;
    m_Multithreaded = profile.GetProfileInt("Compilation", "Multithreaded", m_Multithreaded) != 0 ? 1 : 0;
    // Set only after all values are read, since it allows the destructor to write them back.
    m_SettingsLoaded = true;
}

void CTavApp::SaveUserSettings()
{
    CTavProfile& profile = GetProfile();
    profile.BeginBatch();
    profile.WriteProfileString("UserProfile", "UserName", m_UserName);
    profile.WriteProfileInt("UserProfile", "UserIsAdmin", m_IsAdmin);
    profile.WriteProfileInt("Compilation", "Multithreaded", m_Multithreaded);
    m_RecentFiles.WriteList(profile);
    profile.EndBatch();
}

void CTavApp::EditUserProfile()
{
    if (!m_UserProfileDialog) {
        if (IsUnsetName(m_UserName))
            m_UserName = TavHeadlessUserName();
        return;
    }
    // The dialog cannot be left without a name, not even with Cancel; a name
    // that is too long keeps the dialog open with what was typed.
    std::string name = m_UserName;
    int admin = m_IsAdmin;
    for (;;) {
        if (m_UserProfileDialog(name, admin)) {
            // The name is changed even when it is refused, so the dialog reopens with the
            // upper-case text. "." or a typed "unknown" passes here but counts as unset below, and
            // the loop asks again.
            if (!TavMakeValidUserName(name)) {
                TavMessageBox("Please enter no more than 8 characters.", TavButtons::Ok, TavIcon::Warning);
                continue;
            }
            m_UserName = name;
            m_IsAdmin = admin != 0 ? 1 : 0;
        }
        // Cancel ends here with nothing changed if a name was already set.
        if (!IsUnsetName(m_UserName))
            return;
        name = m_UserName;
        admin = m_IsAdmin;
    }
}

void CTavApp::AddToRecentFileList(const std::string& path)
{
    // Keeps size() - 4 below from wrapping around on short paths.
    if (path.size() < 4)
        return;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // The list names the file wherever the program starts next.
    if (ext == ".pro") {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        // absolute() returns an empty path on failure, and the path is then kept as given.
        // Otherwise "a/../x.pro" in /work is listed as /work/x.pro.
        m_RecentFiles.Add(absolute.empty() ? path : absolute.lexically_normal().string());
    }
}

std::string CTavApp::GetLastProject()
{
    return GetProfile().GetProfileString("[LastProject]", "LastProject", "*.pro");
}

bool CTavApp::SetLastProject(const std::string& path)
{
    return GetProfile().WriteProfileString("[LastProject]", "LastProject", path);
}

std::optional<std::string> CTavApp::ChooseProjectFile()
{
    TavFileDialog dialog;
    dialog.open = true;
    dialog.defaultExtension = "pro";
    // Before any project is stored this is the pattern "*.pro" and not a file name.
    dialog.initialName = GetLastProject();
    dialog.filter = "Qel editor project files (*.pro)|*.pro|All files (*.*)|*.*||";
    std::optional<std::string> chosen = TavGetUserInterface().BrowseForFile(dialog);
    if (chosen)
        SetLastProject(*chosen);
    return chosen;
}

CTavApp* TavGetApp()
{
    return g_pApp;
}
