// rizuzida script: runs a script file, printing what it PRINTs and the host
// commands it hands back (this host knows none).
// rizuzida console: runs each line of standard input as a console line.
#include "RzCommand.h"

#include "Diskarch/QelDiskArchive.h"
#include "QelCommon/QelErrorChannel.h"
#include "ResManag/QelResourceManager.h"
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

void PrintLine(const char* text, void*)
{
    std::printf("%s\n", text);
}

void ErrorsToStderr()
{
    QelSetErrorSink([](const std::string& text) { std::fputs(text.c_str(), stderr); });
}

bool ParseBudget(const std::string& text, uint64_t* budget)
{
    try {
        size_t used = 0;
        unsigned long long value = std::stoull(text, &used);
        if (used != text.size() || value == 0)
            return false;
        *budget = value;
        return true;
    } catch (...) {
        return false;
    }
}

// Runs host commands until the script ends; false when it ended by an error.
bool RunToEnd(QelScriptEngine& engine)
{
    while (int n = engine.NextCommand()) {
        std::string line = "host command:";
        for (int i = 0; i < n; ++i)
            line += std::string(" ") + engine.GetToken(i);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return !engine.HasFailed();
}

const char SCRIPT_USAGE[] =
    "Usage: rizuzida script FILE [--var NAME=VALUE ...] [--label START] [--budget N]\n"
    "       rizuzida script --wad ARCHIVE --id N [options as above]\n"
    "\n"
    "Runs the script FILE, or the script resource N of the disk archive ARCHIVE:\n"
    "from the label START when given (returning to this\n"
    "host at its RETURN), else from the start. PRINT output and the host commands\n"
    "of the script go to standard output, error messages to standard error.\n"
    "  --var NAME=VALUE  sets a variable before the run (repeatable)\n"
    "  --label START     the label to call\n"
    "  --budget N        built-in statements allowed between two host commands\n";

extern const RzCommand scriptCommand;

int RunScript(RzContext&, std::vector<std::string>& args)
{
    if (RzWantsHelp(scriptCommand, args))
        return RZ_EXIT_OK;
    std::string file, label, wad;
    uint32_t resourceID = 0;
    uint64_t budget = QelScriptEngine::DEFAULT_STATEMENT_BUDGET;
    QelVariableList list;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--var" && hasValue) {
            const std::string& pair = args[++i];
            size_t eq = pair.find('=');
            if (eq == std::string::npos || eq == 0)
                return RzUsageError(scriptCommand, "--var needs NAME=VALUE, not '" + pair + "'");
            list.Store(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
        } else if (arg == "--label" && hasValue) {
            label = args[++i];
        } else if (arg == "--wad" && hasValue) {
            wad = args[++i];
        } else if (arg == "--id" && hasValue) {
            uint64_t id = 0;
            if (!ParseBudget(args[++i], &id) || id > UINT32_MAX)
                return RzUsageError(scriptCommand, "--id needs a resource ID above 0");
            resourceID = static_cast<uint32_t>(id);
        } else if (arg == "--budget" && hasValue) {
            if (!ParseBudget(args[++i], &budget))
                return RzUsageError(scriptCommand, "--budget needs a positive number");
        } else if (!arg.empty() && arg[0] == '-') {
            return RzUsageError(scriptCommand, "unknown option or missing value: " + arg);
        } else if (file.empty()) {
            file = arg;
        } else {
            return RzUsageError(scriptCommand, "more than one script file");
        }
    }
    if (wad.empty() != (resourceID == 0))
        return RzUsageError(scriptCommand, "--wad and --id go together");
    if (file.empty() == wad.empty())
        return RzUsageError(scriptCommand, wad.empty() ? "no script file" : "a script file or --wad, not both");
    ErrorsToStderr();
    QelScriptEngine engine;
    if (!wad.empty()) {
        QelDiskArchive archive;
        if (archive.Open(wad, DISKARCHIVE_FLAG_READONLY) == 0)
            return RzFail("cannot open archive " + wad);
        QelResourceManager manager;
        manager.Initialise();
        manager.SetDiskArchive(&archive);
        void* data = manager.GetResource(resourceID, QEL_CACHETIME_FOREVER);
        QelResourceEntry entry;
        if (!data || !manager.GetEntry(resourceID, &entry))
            return RzFail("no resource " + std::to_string(resourceID) + " in " + wad);
        // The resource's bytes carry no terminator; the engine copies them.
        enumOK created = engine.CreateFromText(
            std::string_view(static_cast<const char*>(data), static_cast<size_t>(entry.Size)), resourceID);
        manager.Shutdown();
        if (created != TAV_SUCCESS)
            return RzFail("cannot run script resource " + std::to_string(resourceID));
        file = wad;
    } else if (engine.CreateFromFile(file.c_str()) != TAV_SUCCESS) {
        return RzFail("cannot run script " + file);
    }
    engine.SetVariableList(&list, false);
    engine.SetPrintCallback(&PrintLine, nullptr);
    engine.SetStatementBudget(budget);
    if (!label.empty() && engine.Gosub(label.c_str(), true) != TAV_SUCCESS)
        return RzFail("label '" + label + "' not found in " + file);
    return RunToEnd(engine) ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

const RzCommand scriptCommand{"script", "run a script file", SCRIPT_USAGE, &RunScript};
const RzCommandRegistrar scriptRegistrar(scriptCommand);

const char CONSOLE_USAGE[] =
    "Usage: rizuzida console\n"
    "\n"
    "Reads one line at a time from standard input and runs it as a script line\n"
    "(the console of the message view); variables live until the end of input.\n";

extern const RzCommand consoleCommand;

int RunConsole(RzContext&, std::vector<std::string>& args)
{
    if (RzWantsHelp(consoleCommand, args))
        return RZ_EXIT_OK;
    if (!args.empty())
        return RzUsageError(consoleCommand, "no arguments expected");
    ErrorsToStderr();
    QelVariableList list;
    bool interactive = isatty(STDIN_FILENO);
    bool allOk = true;
    std::string line;
    for (;;) {
        if (interactive) {
            std::fputs("> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line))
            break;
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        QelScriptEngine engine;
        if (engine.CreateConsoleLine(line.c_str()) != TAV_SUCCESS) {
            allOk = false;
            continue;
        }
        engine.SetVariableList(&list, false);
        engine.SetPrintCallback(&PrintLine, nullptr);
        if (engine.Gosub("START", true) != TAV_SUCCESS || !RunToEnd(engine))
            allOk = false;
    }
    return allOk ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

const RzCommand consoleCommand{"console", "run script lines typed one at a time", CONSOLE_USAGE, &RunConsole};
const RzCommandRegistrar consoleRegistrar(consoleCommand);

}  // namespace
