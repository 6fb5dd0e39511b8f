// The entry of the desktop user interface: "rizuzida gui [PROJECT.pro]".
#pragma once

#include <string>

class CTavApp;
class RzMainFrame;
class RzSplashDialog;

// Starts the application with its windows and runs the event loop until the
// main window closes; the exit status. An empty project opens the start-up
// choice instead.
int RzUiRun(const std::string& programName, const std::string& project);

// The start-up after the application's InitInstance (which left the user
// settings for later) and the main window's creation, in the application's
// order: the project named on the command line opens, the main window shows,
// the start-up dialog closes, the tip of the day shows when wanted (its file
// "DesigTip.txt" looked for from `tipsDirectory`), and last the user settings
// are read, asking for a user name that is not set.
void RzStartDesktop(CTavApp& app, RzMainFrame& frame, RzSplashDialog* splash, const std::string& project,
                    const std::string& tipsDirectory);
