// rizuzida: the host program. With a subcommand it works headless on the
// terminal; the desktop user interface comes without one.
#include "RzCommand.h"
#include "RzProject.h"
#include "TavTerminalUi.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The command rows come from the RzCommands table, so a new row there shows up here by itself; a
// name longer than 14 characters pushes its summary out of the column.
void PrintCommandList()
{
    std::printf("Usage: rizuzida [OPTIONS] COMMAND [ARGS...]\n\n"
                "Rizuzida keeps the resources of a game in one project and builds them into\n"
                "the disk archives the engine reads.\n\nCommands:\n");
    for (const RzCommand& command : RzCommands())
        std::printf("  %-14s %s\n", command.name, command.summary);
    std::printf("\nOptions:\n"
                "  --yes              answer Yes (or OK) to every question\n"
                "  --no               answer No (or Cancel) to every question\n"
                "  --quiet            print nothing but errors\n"
                "  --verbose          the project's verbose switch: show command lines (with\n"
                "                     'new', and 'set PROJECT.pro' alone: the verbose form of\n"
                "                     the file; other edits keep the form the file has)\n"
                "  --multithreaded    compile on worker threads\n"
                "  --single-threaded  compile one resource after the other\n"
                "  --help             this text; 'rizuzida COMMAND --help' for a command\n"
                "  --version          the program's version\n"
                "\nExit status: 0 done, 1 failed, 2 a wrong command line.\n");
}

// Global options may stand before or after the command; they are taken out of
// the arguments wherever they stand, up to a "--".
bool TakeGlobalOption(const std::string& arg, RzGlobalOptions& options)
{
    // Matches whole words only. The two threading options write one field, so the later one wins;
    // --yes and --no set separate flags, which lets main refuse the pair.
    if (arg == "--yes")
        options.yes = true;
    else if (arg == "--no")
        options.no = true;
    else if (arg == "--quiet")
        options.quiet = true;
    else if (arg == "--verbose")
        options.verbose = true;
    else if (arg == "--multithreaded")
        options.multithreaded = 1;
    else if (arg == "--single-threaded")
        options.multithreaded = 0;
    else
        return false;
    // True means the word was consumed and must not reach the command.
    return true;
}

}  // namespace

// Sorts the words first, then answers help, version and wrong command lines before any user
// interface is installed, and only then runs the command, whose status becomes the exit status.
int main(int argc, char** argv)
{
    // Past a file size limit a write fails with EFBIG and the command names
    // the file, instead of the process ending without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    RzContext context;
    context.programName = argv[0];
    std::vector<std::string> rest;
    bool literal = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!literal && arg == "--") {
            literal = true;
            // The "--" itself stays in the list, so the command can see it too. For "build --
            // --yes" the rest is build, --, --yes, and the yes option stays unset.
            rest.push_back(arg);
        } else if (literal || !TakeGlobalOption(arg, context.options)) {
            rest.push_back(arg);
        }
    }
    if (context.options.yes && context.options.no) {
        std::fprintf(stderr, "rizuzida: --yes and --no exclude each other\n");
        return RZ_EXIT_USAGE;
    }
    // A command line of global options alone also ends here, with the list and status 0. "help"
    // with an unknown command name falls through to the list instead of failing.
    if (rest.empty() || rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help") {
        if (rest.size() >= 2 && rest[0] == "help") {
            if (const RzCommand* command = RzFindCommand(rest[1])) {
                std::fputs(command->usage, stdout);
                return RZ_EXIT_OK;
            }
        }
        PrintCommandList();
        return RZ_EXIT_OK;
    }

    if (rest[0] == "--version") {
        if (rest.size() > 1) {
            std::fprintf(stderr, "rizuzida: --version takes no arguments\nTry 'rizuzida --help'.\n");
            return RZ_EXIT_USAGE;
        }
        std::printf("rizuzida %s\n", RzVersion());
        return RZ_EXIT_OK;
    }
    // A "--" in the command's place is refused here as well; a lone "-" has size 1 and goes on to
    // be an unknown command.
    if (rest[0].size() > 1 && rest[0][0] == '-') {
        std::fprintf(stderr, "rizuzida: unknown option '%s'\nTry 'rizuzida --help'.\n", rest[0].c_str());
        return RZ_EXIT_USAGE;
    }
    const RzCommand* command = RzFindCommand(rest[0]);
    if (command == nullptr) {
        std::fprintf(stderr, "rizuzida: unknown command '%s'\nTry 'rizuzida --help'.\n", rest[0].c_str());
        return RZ_EXIT_USAGE;
    }

    CRzTerminalUi ui;
    // With neither option no answer is forced on the interface.
    if (context.options.yes)
        ui.SetForcedAnswer(true);
    else if (context.options.no)
        ui.SetForcedAnswer(false);
    ui.SetQuiet(context.options.quiet);
    TavSetUserInterface(&ui);
    context.ui = &ui;

    std::vector<std::string> args(rest.begin() + 1, rest.end());
    if (RzWantsHelp(*command, args))
        return RZ_EXIT_OK;
    int status = command->run(context, args);
    // The interface is a local of main and was installed by address, so the global pointer is
    // cleared before the object goes out of scope.
    TavSetUserInterface(nullptr);
    return status;
}
