// The command table of the host program. A subcommand is a function over the
// arguments after its name; it returns the process's exit status.
#pragma once

#include <string>
#include <vector>

class CTavTerminalUi;

struct RzGlobalOptions {
    bool yes = false;
    bool no = false;
    bool quiet = false;
    bool verbose = false;
    int multithreaded = -1;  // -1: as the profile says, 0 off, 1 on
};

struct RzContext {
    RzGlobalOptions options;
    CTavTerminalUi* ui = nullptr;
    std::string programName;  // argv[0]
};

struct RzCommand {
    const char* name;
    const char* summary;  // one line for the command list
    const char* usage;    // the text of "rizuzida NAME --help"
    int (*run)(RzContext& context, std::vector<std::string>& args);
};

// Registers a subcommand; used through a static RzCommandRegistrar in each Cmd*.cpp.
void RzRegisterCommand(const RzCommand& command);
const std::vector<RzCommand>& RzCommands();
const RzCommand* RzFindCommand(const std::string& name);

struct RzCommandRegistrar {
    explicit RzCommandRegistrar(const RzCommand& command) { RzRegisterCommand(command); }
};

// The program's version, as "rizuzida --version" prints it.
const char* RzVersion();

// Exit statuses.
inline constexpr int RZ_EXIT_OK = 0;
inline constexpr int RZ_EXIT_FAILED = 1;  // the command ran and something failed
inline constexpr int RZ_EXIT_USAGE = 2;   // the command line was wrong

// Prints "rizuzida: MESSAGE" to standard error and returns RZ_EXIT_FAILED.
int RzFail(const std::string& message);
// Prints the usage error and the hint to --help; returns RZ_EXIT_USAGE.
int RzUsageError(const RzCommand& command, const std::string& message);
// True (and prints the usage) when args hold --help or -h.
bool RzWantsHelp(const RzCommand& command, const std::vector<std::string>& args);
