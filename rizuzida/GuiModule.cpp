// The desktop user interface as a module of its own: the host program loads
// it for "gui" only, so the other commands start without the window system's
// libraries.
#include "RzGui.h"

extern "C" __attribute__((visibility("default"))) int RzGuiModuleRun(const char* programName, const char* project)
{
    return RzUiRun(programName, project);
}
