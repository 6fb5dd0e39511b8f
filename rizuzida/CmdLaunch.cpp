// rizuzida server and monitor: the outside programs of the project.
#include "Tavdoc/ProjectDoc.h"
#include "RzProject.h"

#include "ProjView/DObRoot.h"
#include "TavFormat.h"

#include <cstdio>
#include <filesystem>

namespace {

// Starts the programs that work with a project: its server, the player and the monitor. Each
// command opens the project in a session first and takes folder and settings from there. The
// server and the monitor are launched through the document, while the player's argument list is
// put together here and the call waits for the player to end. A failed launch is reported through
// RzFail.
int RunServer(RzContext& context, std::vector<std::string>& args);
int RunMonitor(RzContext& context, std::vector<std::string>& args);
int RunPlay(RzContext& context, std::vector<std::string>& args);

const RzCommand kServer = {"server", "start the game server on the project's archives",
                           "Usage: rizuzida server PROJECT.pro\n\n"
                           "Starts ServerExecutable in the project's folder with \"-ini\" and\n"
                           "ServerIniFile when that is set, else with the first archive (its absolute\n"
                           "path), then ServerArgs: the server options, which may name further\n"
                           "archives (relative to the project's folder). Its output goes to standard\n"
                           "error. A server that ends within the first second with a status other than\n"
                           "0 is reported (\"the game ended at once with status N: ...\", status 1);\n"
                           "one that runs on is not waited for.\n",
                           &RunServer};
const RzCommand kPlay = {"play", "play the project's archives with the player",
                         "Usage: rizuzida play PROJECT.pro [PLAYER OPTIONS]\n\n"
                         "Runs the player (qelplay) in the project's folder on every archive of the\n"
                         "project, in their order (Archive1 to Archive8), with the player's options\n"
                         "after them (qelplay --help lists them), and waits for it. The exit status\n"
                         "is the player's.\n",
                         &RunPlay};
const RzCommand kMonitor = {"monitor", "start the remote monitor",
                            "Usage: rizuzida monitor PROJECT.pro\n\n"
                            "Starts MonitorExecutable. It is not waited for.\n",
                            &RunMonitor};
const RzCommandRegistrar server(kServer);
const RzCommandRegistrar monitor(kMonitor);
const RzCommandRegistrar play(kPlay);

int RunServer(RzContext& context, std::vector<std::string>& args)
{
    RzSession session(context);
    // This form of Open receives the command table and the arguments, so the usage check happens
    // there and a nonzero status ends the command.
    if (int status = session.Open(kServer, args))
        return status;
    CGameStart start;
    if (session.Doc()->LaunchServer(CGameRelay::Terminal, &start) != TAV_SUCCESS)
        return RzFail("the server was not started");
    // Both conditions are needed: a program that ended quickly with status 0 is not an error and
    // is reported as started.
    if (start.m_EndedAtOnce && start.m_Status != 0)
        return RzFail(TavFormat("the game ended at once with status %d: %s", start.m_Status,
                                start.m_LastMessage.c_str()));
    if (!context.options.quiet)
        std::printf("started: %s\n", session.Doc()->GetServerCommandLine().c_str());
    return RZ_EXIT_OK;
}

int RunPlay(RzContext& context, std::vector<std::string>& args)
{
    // Asked here because Open is given only the project's name below and would not see a help
    // option.
    if (RzWantsHelp(kPlay, args))
        return RZ_EXIT_OK;
    // The project has to be the first word. The later words belong to the player and may start
    // with '-', so they are not searched for unknown options.
    if (args.empty() || (!args[0].empty() && args[0][0] == '-'))
        return RzUsageError(kPlay, "expected PROJECT.pro [PLAYER OPTIONS]");
    // A list of its own with just the project, so that the player's options do not count as
    // surplus operands in Open.
    std::vector<std::string> project = {args[0]};
    RzSession session(context);
    if (int status = session.Open(kPlay, project))
        return status;
    CDObRoot* root = session.Root();
    std::vector<std::string> argv = {"qelplay"};
    const std::string folder = session.Doc()->GetProjectFolder();
    for (const std::string& path : root->GetArchivePaths(folder))
        argv.push_back(path);
    // The program's name is already in the list, so a size of 1 means that the project gave no
    // archive path.
    if (argv.size() == 1)
        return RzFail("the project " + args[0] + " names no archive");
    // The options follow the archives in the order they were typed: "play p.pro --x" with one
    // archive gives qelplay, the archive, --x.
    argv.insert(argv.end(), args.begin() + 1, args.end());
    // Text still buffered here would otherwise appear after the player's own output, since both
    // can write to the same terminal.
    std::fflush(stdout);
    std::string error;
    int status = RunGameAttached(argv, folder, &error);
    // A negative result means that there is no exit status from the player, and `error` holds the
    // reason.
    if (status < 0)
        return RzFail(error);
    return status == 0 ? RZ_EXIT_OK : RZ_EXIT_FAILED;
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
