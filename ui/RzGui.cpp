/*
 * Runs one desktop session and returns its exit status. The user interface object is installed
 * globally before the application object starts, and the application and main frame live in an
 * inner block so that both are gone before the previous interface is put back.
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

int RzUiRun(const std::string& programName, const std::string& project)
{
    int argc = 1;
    std::string name = programName;
    // QApplication keeps references to argc and argv, so these and the string behind them must
    // outlive it.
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
        // The event loop is not running yet; this call lets the splash appear before the slow
        // start-up.
        QCoreApplication::processEvents();
        auto app = std::make_unique<CTavApp>();
        app->SetUserProfileDialog(&RzRunUserProfileDialog);
        CTavStartup startup;
        startup.m_CommandLine = false;
        splash.SetStatus("Loading plug-ins...");
        app->InitInstance(startup);
        splash.close();

        RzMainFrame frame(*app, ui);
        frame.show();
        if (CTavTipOfTheDay::ShouldShowAtStartup(app->GetProfile())) {
            std::error_code error;
            const std::string directory =
                std::filesystem::canonical("/proc/self/exe", error).parent_path().string() + "/";
            RzTipDialog tips(app->GetProfile(), directory, &frame);
            RzRunModal(tips);
        }
        if (!project.empty())
            frame.OpenProject(project);
        status = QApplication::exec();
    }
    TavSetUserInterface(previous == &ui ? nullptr : previous);
    return status;
}
