// The entry of the desktop user interface: "rizuzida gui [PROJECT.pro]".
#pragma once

#include <string>

// Starts the application with its windows and runs the event loop until the
// main window closes; the exit status. An empty project opens the start-up
// choice instead.
int RzUiRun(const std::string& programName, const std::string& project);
