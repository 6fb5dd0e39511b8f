// What the user-interface tests share: one application object, screenshots
// into the build folder, and waiting for the event loop to get somewhere.
#pragma once

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

inline QApplication& UiApp()
{
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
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
