// Start-up of the application and the project template.
#include "Extprog/LaunchProgram.h"
#include "ProjView/DObSeams.h"
#include "Tavdoc/ProjectDoc.h"
#include "TavApp/TavApp.h"
#include "TavTime.h"
#include "TavTrace.h"

#include <new>

bool CTavApp::InitInstance(const CTavStartup& startup)
{
    // The desktop UI shows the start-up dialog with these texts; the command
    // line only traces them.
    TavTrace("Parsing command line...\n");
    TavTrace("Loading profile...\n");
    LoadStdProfileSettings(3);
    TavTrace("Loading plug-ins...\n");
    PreloadPlugins();
    TavTrace("Registering project class...\n");
    // The project template is CProjectDoc (OnFileNew, OpenDocumentFile).
    SetLaunchProgramSeam([](const std::string& program, const std::vector<std::string>& args,
                            const std::string& commandLine, int showErrorBox, int wait) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return LaunchProgramArgs(program, std::move(argv), commandLine, showErrorBox, wait, CurrentLaunchContext());
    });
    // Compiled resources register with their project's root for linking by
    // themselves (DObRegisterLinkResource); only tests install another route.
    if (global_pPhysicalTimer == nullptr)
        global_pPhysicalTimer = new (std::nothrow) QelPhysicalTimer;
    m_Started = true;
    (void)startup.m_CommandLine;  // no dialog, tips or profile question on the command line
    if (!startup.m_UserSettingsLater)
        LoadUserSettings();
    return true;
}

void CTavApp::ShutdownInstance()
{
    delete global_pPhysicalTimer;
    global_pPhysicalTimer = nullptr;
    SetLaunchProgramSeam(nullptr);
    m_Started = false;
}

CProjectDoc* CTavApp::OnFileNew(std::string* error)
{
    auto* doc = new CProjectDoc;
    if (!doc->OnNewDocument()) {
        if (error != nullptr)
            *error = doc->GetLastError();
        delete doc;
        return nullptr;
    }
    return doc;
}

CProjectDoc* CTavApp::OpenDocumentFile(const std::string& path, std::string* error, bool openArchives)
{
    auto* doc = new CProjectDoc;
    doc->SetOpenArchivesOnLoad(openArchives);
    if (!doc->OnOpenDocument(path)) {
        if (error != nullptr)
            *error = doc->GetLastError();
        delete doc;
        return nullptr;
    }
    AddToRecentFileList(path);
    return doc;
}
