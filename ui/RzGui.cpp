/*
 * Starts the desktop, runs its event loop and puts the previous user interface back at the end.
 * RzUiRun sets up Qt, shows the splash, initialises the application and makes the main frame;
 * RzStartDesktop then brings up the window before the loop begins.
 */
#include "RzGui.h"

#include "RzDialogs.h"
#include "RzMainFrame.h"
#include "RzQtUi.h"
#include "TavApp/TavApp.h"
#include "TavApp/TavTips.h"

#include <QApplication>
#include <filesystem>
#include <memory>

void RzStartDesktop(CTavApp& app, RzMainFrame& frame, RzSplashDialog* splash, const std::string& project,
                    const std::string& tipsDirectory)
{
    // The project is opened before the frame is shown, so the window first appears with it.
    if (!project.empty())
        frame.OpenProject(project);
    frame.show();
    if (splash != nullptr)
        splash->close();
    if (CTavTipOfTheDay::ShouldShowAtStartup(app.GetProfile())) {
        RzTipDialog tips(app.GetProfile(), tipsDirectory, &frame);
        RzRunModal(tips);
    }
    // Comes last because RzUiRun asked InitInstance, through m_UserSettingsLater, to leave the
    // user settings for later.
    app.LoadUserSettings();
}

int RzUiRun(const std::string& programName, const std::string& project)
{
    // QApplication keeps references to argc and argv, so both must outlive it.
    int argc = 1;
    std::string name = programName;
    char* argv[] = {name.data(), nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName("Rizuzida");

    CRzQtUi ui;
    CTavUserInterface* previous = &TavGetUserInterface();
    TavSetUserInterface(&ui);
    int status = 0;
    {
        RzSplashDialog splash;
        splash.show();
        // The event loop is not running yet; this lets the splash paint before the long work
        // starts.
        QCoreApplication::processEvents();
        auto app = std::make_unique<CTavApp>();
        app->SetUserProfileDialog(&RzRunUserProfileDialog);
        CTavStartup startup;
        startup.m_CommandLine = false;
        startup.m_UserSettingsLater = true;
        splash.SetStatus("Loading plug-ins...");
        app->InitInstance(startup);

        RzMainFrame frame(*app, ui);
        std::error_code error;
        // On failure canonical gives an empty path and the directory becomes "/".
        const std::string directory = std::filesystem::canonical("/proc/self/exe", error).parent_path().string() + "/";
        RzStartDesktop(*app, frame, &splash, project, directory);
        status = QApplication::exec();
    }
    // The inner block has already destroyed the frame, then the application, then the splash, all
    // while ui was still installed.
    TavSetUserInterface(previous == &ui ? nullptr : previous);
    return status;
}
