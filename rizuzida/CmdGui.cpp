// The desktop user interface: "rizuzida gui [PROJECT.pro]", the form the
// desktop entry of "register-types" starts.
#include "RzCommand.h"

#ifdef RZ_HAVE_UI
#include "RzGui.h"
#endif

namespace {

int RunGui(RzContext& context, std::vector<std::string>& args);

const RzCommand kGui = {"gui", "open the desktop user interface",
                        "Usage: rizuzida gui [PROJECT.pro]\n\n"
                        "Opens the main window, with the project when one is named.\n",
                        &RunGui};
const RzCommandRegistrar gui(kGui);

int RunGui(RzContext& context, std::vector<std::string>& args)
{
    if (RzWantsHelp(kGui, args))
        return RZ_EXIT_OK;
    if (args.size() > 1)
        return RzUsageError(kGui, "at most one project expected");
#ifdef RZ_HAVE_UI
    return RzUiRun(context.programName, args.empty() ? std::string() : args.front());
#else
    (void)context;
    return RzFail("this build has no desktop user interface");
#endif
}

}  // namespace
