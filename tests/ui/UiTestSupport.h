// What the user-interface tests share: one application object, screenshots
// into the build folder, and waiting for the event loop to get somewhere.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <functional>
#include <gtest/gtest.h>

inline QApplication& UiApp()
{
    // The profile (recent files, tips, the user) is the tests' own, never
    // the one of whoever runs them.
    static const bool ownProfile = [] {
        const std::filesystem::path config =
            std::filesystem::temp_directory_path() / ("rz_ui_config_" + std::to_string(getpid()));
        std::filesystem::create_directories(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        return true;
    }();
    (void)ownProfile;
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// A fresh copy of the demo project's sources in the temporary folder
// rz_ui_TAG_PID; its path.
inline std::filesystem::path UiCopyDemo(const std::string& tag)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("rz_ui_" + tag + "_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* part : {"pictures", "scripts", "data", "tools"})
        fs::copy(fs::path(RZ_SOURCE_DIR) / "examples/demo" / part, dir / part, fs::copy_options::recursive);
    fs::copy_file(fs::path(RZ_SOURCE_DIR) / "examples/demo/demo.pro", dir / "demo.pro");
    return dir;
}

// Lays the widget out, paints it and writes NAME.png; the path written.
inline QString UiShot(QWidget& widget, const QString& name)
{
    UiApp();
    if (!widget.isVisible())
        widget.show();
    QCoreApplication::processEvents();
    const char* dir = std::getenv("RZ_SCREENSHOTS");
    const QString folder = dir != nullptr ? dir : RZ_SHOT_DIR;
    QDir().mkpath(folder);
    const QString path = folder + "/" + name + ".png";
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    return path;
}

// Runs the event loop until `done` holds (a build or a worker finishing);
// false when it never does within the generous limit.
inline bool UiWaitFor(const std::function<bool()>& done, int limitMs = 120000)
{
    return QTest::qWaitFor(done, limitMs);
}
