/*
 * Keeps the registered subcommands in one table sorted by name and prints the errors and help
 * texts they share. Registrars fill the table, lookups read it, and the two error functions return
 * the exit status, so a command can print and leave in one return statement.
 */
#include "RzCommand.h"
#include "RzTerminalText.h"

#include <algorithm>
#include <cstdio>

namespace {

std::vector<RzCommand>& Table()
{
    // Built on first use, so a registrar in another source file can run before this file's statics
    // would be ready.
    static std::vector<RzCommand> commands;
    return commands;
}

}  // namespace

void RzRegisterCommand(const RzCommand& command)
{
    auto& table = Table();
    // An equal name goes in front of the earlier one, so RzFindCommand returns the later
    // registration.
    auto at = std::lower_bound(table.begin(), table.end(), command, [](const RzCommand& a, const RzCommand& b) {
        return std::string(a.name) < b.name;
    });
    table.insert(at, command);
}

const std::vector<RzCommand>& RzCommands()
{
    return Table();
}

const RzCommand* RzFindCommand(const std::string& name)
{
    for (const RzCommand& command : Table())
        if (name == command.name)
            return &command;
    return nullptr;
}

int RzFail(const std::string& message)
{
    std::string text = RzTerminalSafe(message, true);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    std::fflush(stdout);  // after what the message view has printed
    std::fprintf(stderr, "rizuzida: %s\n", text.c_str());
    return RZ_EXIT_FAILED;
}

int RzUsageError(const RzCommand& command, const std::string& message)
{
    std::fprintf(stderr, "rizuzida %s: %s\nTry 'rizuzida %s --help'.\n", command.name,
                 RzTerminalSafe(message, true).c_str(), command.name);
    return RZ_EXIT_USAGE;
}

bool RzWantsHelp(const RzCommand& command, const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::fputs(command.usage, stdout);
            return true;
        }
    }
    return false;
}
