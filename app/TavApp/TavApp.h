// The application object of the design tool. One instance exists while the
// tool runs (TavGetApp). It owns the plug-in host, whose resource types the
// project model looks up here by name, index and ID, and the user's profile
// with the settings the tool keeps there: user name, administrator flag,
// multithreaded compilation, the last project and the recent-file list.
#pragma once

#include "TavApp/TavPluginHost.h"
#include "TavApp/TavProfile.h"
#include "TavResType.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CProjectDoc;

// How the application starts: the command line skips the start-up dialog,
// the tips and the user profile dialog; everything else runs in order.
struct CTavStartup {
    bool m_CommandLine = true;
    // The desktop reads the user settings (and asks for a missing user name)
    // itself, after its main window and the tip of the day.
    bool m_UserSettingsLater = false;
};

class CTavApp {
public:
    CTavApp();
    // Writes the user settings back when start-up read them, then frees the
    // resource-type registry.
    virtual ~CTavApp();

    CTavApp(const CTavApp&) = delete;
    CTavApp& operator=(const CTavApp&) = delete;

    // Start-up: profile, plug-ins, the project template, the physical timer
    // (global_pPhysicalTimer), the user settings; installs the launcher.
    bool InitInstance(const CTavStartup& startup = {});

    // The open project document, null while none is open.
    CProjectDoc* GetProject() const { return m_pProject.load(); }
    void SetProject(CProjectDoc* project) { m_pProject.store(project); }
    // "&New Project" and opening a project file through the project
    // template: the new document, or null (the reason in `error`).
    CProjectDoc* OnFileNew(std::string* error = nullptr);
    CProjectDoc* OpenDocumentFile(const std::string& path, std::string* error = nullptr, bool openArchives = true);

    // Plug-ins (the host's operations; see TavPluginHost.h).
    void PreloadPlugins() { m_PluginHost.PreloadPlugins(); }
    int LoadPlugin(const std::string& fileName) { return m_PluginHost.LoadPlugin(fileName); }
    int RegisterPlugin(TavPluginInfo* info, const std::string& fileName)
    {
        return m_PluginHost.RegisterPlugin(info, fileName);
    }
    CTavPluginHost& GetPluginHost() { return m_PluginHost; }

    // The registered resource types.
    TavAppResType* GetResourceType(const char* name) { return m_PluginHost.Registry().GetResourceType(name); }
    TavAppResType* GetResourceType(int index) { return m_PluginHost.Registry().GetResourceType(index); }
    TavAppResType* GetResourceTypeByID(int id) { return m_PluginHost.Registry().GetResourceTypeByID(id); }
    int GetResourceTypeCount() { return m_PluginHost.Registry().GetResourceTypeCount(); }

    // The profile: TavDefaultProfilePath() unless another path was set before
    // its first use.
    CTavProfile& GetProfile();
    void SetProfilePath(const std::string& path);

    // Start-up: the recent-file list (3 entries) and the user settings
    // ("UserProfile"/"UserName", "UserProfile"/"UserIsAdmin",
    // "Compilation"/"Multithreaded"). A missing name is asked for.
    void LoadStdProfileSettings(int recentFiles = 3);
    void LoadUserSettings();
    // Destruction: writes those settings and the recent-file list.
    void SaveUserSettings();

    const std::string& GetUserName() const { return m_UserName; }
    void SetUserName(const std::string& name) { m_UserName = name; }
    int IsAdmin() const { return m_IsAdmin; }
    void SetAdmin(int admin) { m_IsAdmin = admin != 0 ? 1 : 0; }
    int IsMultithreaded() const { return m_Multithreaded; }
    void SetMultithreaded(int on) { m_Multithreaded = on != 0 ? 1 : 0; }
    // The "&Multithreaded" command.
    void OnMultithreaded() { m_Multithreaded = m_Multithreaded ? 0 : 1; }

    // The user profile dialog: name and flag in, true on OK with both out.
    using UserProfileDialog = std::function<bool(std::string& name, int& admin)>;
    // Installed by an interactive user interface; without one the name is
    // taken from the environment (TavHeadlessUserName).
    void SetUserProfileDialog(UserProfileDialog dialog) { m_UserProfileDialog = std::move(dialog); }
    // The "User Profile..." command: shows the dialog until a name is set.
    void EditUserProfile();

    // Only project files (".pro", any case) enter the recent-file list.
    void AddToRecentFileList(const std::string& path);
    CTavRecentFileList& GetRecentFileList() { return m_RecentFiles; }

    // "[LastProject]"/"LastProject" (default "*.pro").
    std::string GetLastProject();
    bool SetLastProject(const std::string& path);
    // The file part of "&Open Project": the open-file dialog on the last
    // project; the chosen path is stored as the last project and returned
    // for the caller to open. Nothing when cancelled.
    std::optional<std::string> ChooseProjectFile();

private:
    // The end of what InitInstance started: timer and launcher.
    void ShutdownInstance();

    CTavPluginHost m_PluginHost;
    std::string m_ProfilePath;
    std::unique_ptr<CTavProfile> m_pProfile;
    CTavRecentFileList m_RecentFiles;
    UserProfileDialog m_UserProfileDialog;
    std::string m_UserName = "UNKNOWN";
    int m_IsAdmin = 0;
    int m_Multithreaded = 0;
    bool m_SettingsLoaded = false;
    bool m_Started = false;
    std::atomic<CProjectDoc*> m_pProject{nullptr};
};

// The application object alive now, or null.
CTavApp* TavGetApp();

// Makes a typed user name what the profile keeps: upper case ("C" locale) and
// no '/' or '\' (the name becomes part of the user log's file name). False
// when it is longer than 8 characters, which the dialog refuses.
bool TavMakeValidUserName(std::string& name);
// The user name without a dialog: RIZUZIDA_USER, else the login name, made
// valid and cut to 8 characters; "UNKNOWN" when there is none.
std::string TavHeadlessUserName();
