// rizuzida server and monitor: the outside programs of the project.
#include "Tavdoc/ProjectDoc.h"
#include "RzProject.h"

#include <cstdio>

namespace {

// Starts the project's two outside programs. Both commands work alike: a session opens the project
// from the raw arguments, and the document then launches the program from the project's settings.
// Anything but TAV_SUCCESS becomes a failure of the command.
int RunServer(RzContext& context, std::vector<std::string>& args);
int RunMonitor(RzContext& context, std::vector<std::string>& args);

const RzCommand kServer = {"server", "start the game server on the project's archives",
                           "Usage: rizuzida server PROJECT.pro\n\n"
                           "Starts ServerExecutable with \"-ini\" and ServerIniFile when that is set,\n"
                           "else with the first archive, then ServerArgs. It is not waited for.\n",
                           &RunServer};
const RzCommand kMonitor = {"monitor", "start the remote monitor",
                            "Usage: rizuzida monitor PROJECT.pro\n\n"
                            "Starts MonitorExecutable. It is not waited for.\n",
                            &RunMonitor};
const RzCommandRegistrar server(kServer);
const RzCommandRegistrar monitor(kMonitor);

int RunServer(RzContext& context, std::vector<std::string>& args)
{
    RzSession session(context);
    // Open gets the command and the raw arguments, as nothing is checked here. A status other than
    // 0 ends the command and is passed on as it is.
    if (int status = session.Open(kServer, args))
        return status;
    if (session.Doc()->OnToolsLaunchServer() != TAV_SUCCESS)
        return RzFail("the server was not started");
    // Shows the command line as the document builds it, and only after the launch was reported as
    // successful.
    if (!context.options.quiet)
        std::printf("started: %s\n", session.Doc()->GetServerCommandLine().c_str());
    return RZ_EXIT_OK;
}

int RunMonitor(RzContext& context, std::vector<std::string>& args)
{
    RzSession session(context);
    if (int status = session.Open(kMonitor, args))
        return status;
    if (session.Doc()->OnLaunchMonitor() != TAV_SUCCESS)
        return RzFail("the monitor was not started");
    return RZ_EXIT_OK;
}

}  // namespace
