// rizuzida script: runs a script file, printing what it PRINTs and the host
// commands it hands back (this host knows none). A script source is compiled
// with the script compiler first; messages name the source file and line.
// rizuzida console: runs each line of standard input as a console line.
#include "RzCommand.h"
#include "RzProject.h"

#include "Diskarch/QelDiskArchive.h"
#include "LexBake.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "QelCommon/QelErrorChannel.h"
#include "ResManag/QelResourceManager.h"
#include "ScrEngin/QelScriptEngine.h"
#include "VarList/QelVariableList.h"
#include "RzTerminalText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

// Both commands run script text through the engine with the same fittings: errors sent to standard
// error, PRINT lines to standard output, a variable list owned by the command, and a loop that
// prints each host command until the run ends. The script command checks its whole command line
// first, then takes the text from a file, compiled if it is a source, or from an archive resource.
// It loads the text, attaches list, callback and budget, and only then enters the script. The
// console makes a new engine for each input line and carries only the variable list over.
void PrintLine(const char* text, void*)
{
    std::printf("%s\n", text);
}

// Adds no line break, so a reported text has to bring its own, as those in ReadScriptFile do.
void ErrorsToStderr()
{
    QelSetErrorSink([](const std::string& text) { std::fputs(RzTerminalSafe(text, true).c_str(), stderr); });
}

// Leaves *budget alone on failure, so a default survives. Text without a number or out of range
// makes stoull throw, which counts as a refusal; the length test turns down "10x", and zero is
// refused too. The numeric form of --id uses this as well.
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
    // A count of 0 ends the loop both for a finished script and for a failed one, so the engine
    // has to be asked afterwards which it was.
    while (int n = engine.NextCommand()) {
        std::string line = "host command:";
        for (int i = 0; i < n; ++i)
            line += std::string(" ") + engine.GetToken(i);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    return !engine.HasFailed();
}

// An engine whose messages go to standard error as "file:line: message", the
// line found from the read position: in the compiled text, then through the
// compiler's line origins back to the source or header it came from.
class CScriptRun : public QelScriptEngine {
public:
    // `lines` empty: the text is its own source, named `name`.
    void SetOrigin(std::string name, std::string text, std::vector<LexSourceLine> lines)
    {
        // Call this before CreateFromText, so that messages given while loading already have a
        // place, and with the very text the engine gets: read positions are counted in it.
        m_Name = std::move(name);
        m_Text = std::move(text);
        m_Lines = std::move(lines);
    }

    std::string Where() const
    {
        // The character before the read position is the last one read (a
        // statement's ';'), which stands on the line of the statement.
        size_t pos = std::min<size_t>(GetPosition(), m_Text.size());
        // Counts the line breaks before the last character read, giving a line number from 0. In
        // "A;\nB;\n", after the second ';' the position is 5; the first four characters hold one
        // break, so the line is 1, shown as 2 below.
        size_t line = static_cast<size_t>(
            std::count(m_Text.begin(), m_Text.begin() + static_cast<std::ptrdiff_t>(pos > 0 ? pos - 1 : 0), '\n'));
        // The origins have one entry per compiled line, indexed from 0, and hold the number to
        // show. Without an entry the text is its own source, and the count from 0 needs the 1
        // added.
        if (line < m_Lines.size())
            return m_Lines[line].m_File + ":" + std::to_string(m_Lines[line].m_Line);
        return m_Name + ":" + std::to_string(line + 1);
    }

    void OutputMessage(const std::string& text) override
    {
        std::fflush(stdout);  // after what the script has printed
        std::fprintf(stderr, "%s: %s\n", RzTerminalSafe(Where()).c_str(), RzTerminalSafe(text, true).c_str());
    }

private:
    std::string m_Name, m_Text;
    // Empty for a text that was not compiled, which sends Where to its own name and line count.
    std::vector<LexSourceLine> m_Lines;
};

// Whether FILE is a script source to compile first: its name ends in ".bas"
// (any case), or one of its lines starts with '#' (a compiled script keeps
// no '#' line: the compiler turns them into blank lines).
bool IsSource(const std::string& file, const std::string& text)
{
    // The length is tested first because the comparison starts four characters before the end.
    if (file.size() >= 4 && strcasecmp(file.c_str() + file.size() - 4, ".bas") == 0)
        return true;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Blanks before the '#' are allowed; a line of nothing but blanks gives npos and is passed
        // over.
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '#')
            return true;
    }
    return false;
}

// Decides whether --id is a number or an ID name: "12" is a number, while "12a", "-1" and the
// empty text are not.
bool IsNumber(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What a project gives a script run: its ID names as defines, its header
// directory for the includes, and the ID of an ID name. false after a message.
bool ReadProject(RzContext& context, const std::string& path, const std::string& idName, LexOptions& options,
                 uint32_t* resourceID)
{
    // The session ends with this function, so everything the caller needs is copied into `options`
    // and *resourceID as text and numbers.
    RzSession session(context);
    if (session.Open(path) != RZ_EXIT_OK)
        return false;
    CDObRoot* root = session.Root();
    options.m_HeaderDir = root->m_HeaderDir;
    // With no name to look for, the search counts as done and *resourceID is left untouched.
    bool found = idName.empty();
    for (CObjectID* record : root->GetResourceList()) {
        const CDOb* object = record->m_pObject;
        if (object == nullptr || object->GetIDName().empty())
            continue;
        // Defined as decimal text, since the script compiler puts it into the source. If two
        // objects share a name, the later one sets the define, while the lookup below keeps the
        // first.
        options.m_Defines[object->GetIDName()] = std::to_string(object->GetID());
        if (!found && strcasecmp(object->GetIDName().c_str(), idName.c_str()) == 0) {
            *resourceID = object->GetID();
            found = true;
        }
    }
    if (!found) {
        RzFail("no resource with the ID name '" + idName + "' in the project " + path);
        return false;
    }
    return true;
}

const char SCRIPT_USAGE[] =
    "Usage: rizuzida script FILE [--project FILE.pro] [--var NAME=VALUE ...] [--label START] [--budget N]\n"
    "       rizuzida script --wad ARCHIVE --id N|ID_NAME [--project FILE.pro] [options as above]\n"
    "\n"
    "Runs the script FILE, or the script resource N of the disk archive ARCHIVE:\n"
    "from the label START when given, else from the start; a RETURN at the top\n"
    "level ends the run. PRINT output and the host commands of the script go to\n"
    "standard output, its messages to standard error as \"FILE:LINE: message\".\n"
    "\n"
    "A FILE whose name ends in .bas, or that has a line starting with '#', is a\n"
    "script source: the script compiler makes it a script first (includes,\n"
    "defines, comments), and its messages name the source or header line. Any\n"
    "other FILE runs as it is.\n"
    "  --project FILE.pro  the project's ID names are defined for the source, its\n"
    "                      header directory is searched for includes, and --id\n"
    "                      takes an ID name\n"
    "  --var NAME=VALUE    sets a variable before the run (repeatable)\n"
    "  --label START       the label to call\n"
    "  --budget N          statements the run may take, host commands included\n"
    "Exit status: 0 when the script ended by RETURN, 1 when it failed or did not\n"
    "compile, 2 for a wrong command line.\n";

// RunScript needs the command for its usage errors, and the command needs RunScript's address.
// `extern` declares it here without defining it; the definition follows the function.
extern const RzCommand scriptCommand;

// The file's bytes; false after the engine's own message for a file it cannot read.
bool ReadScriptFile(const std::string& file, std::string& text)
{
    // Opened as binary so that the bytes arrive unchanged.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        QelReportError("Cannot open file '" + file + "': " + std::strerror(errno) + "\n");
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    // Only the input stream is tested. Copying an empty file sets the fail bit of `out`, not of
    // `in`, so such a file passes as an empty text.
    if (in.bad()) {
        QelReportError("Cannot read from '" + file + "': " + std::strerror(errno) + "\n");
        return false;
    }
    text = out.str();
    return true;
}

int RunScript(RzContext& context, std::vector<std::string>& args)
{
    if (RzWantsHelp(scriptCommand, args))
        return RZ_EXIT_OK;
    std::string file, label, wad, project, idText;
    uint32_t resourceID = 0;
    uint64_t budget = QelScriptEngine::DEFAULT_STATEMENT_BUDGET;
    // Declared before the engine, which is given its address, so that it outlives it.
    QelVariableList list;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Each option below requires this, so one standing last without its value falls through to
        // the "unknown option or missing value" branch.
        bool hasValue = i + 1 < args.size();
        if (arg == "--var" && hasValue) {
            const std::string& pair = args[++i];
            size_t eq = pair.find('=');
            // Split at the first '=': "X=a=b" sets X to "a=b", and "X=" sets it to an empty value.
            if (eq == std::string::npos || eq == 0)
                return RzUsageError(scriptCommand, "--var needs NAME=VALUE, not '" + pair + "'");
            list.Store(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
        } else if (arg == "--label" && hasValue) {
            label = args[++i];
        } else if (arg == "--wad" && hasValue) {
            wad = args[++i];
        } else if (arg == "--project" && hasValue) {
            project = args[++i];
        } else if (arg == "--id" && hasValue) {
            idText = args[++i];
            // Refused at once, because further down an empty text means that --id was not given.
            if (idText.empty())
                return RzUsageError(scriptCommand, "--id needs a resource ID above 0 or an ID name");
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
    // True when exactly one of the two is present.
    if (wad.empty() != idText.empty())
        return RzUsageError(scriptCommand, "--wad and --id go together");
    // Equal when there is neither a file nor an archive, or when there are both; `wad` then tells
    // which message fits.
    if (file.empty() == wad.empty())
        return RzUsageError(scriptCommand, wad.empty() ? "no script file" : "a script file or --wad, not both");
    std::string idName;
    if (IsNumber(idText)) {
        uint64_t id = 0;
        // IDs have 32 bits: "4294967295" is the highest accepted, and 0 is turned down by
        // ParseBudget.
        if (!ParseBudget(idText, &id) || id > UINT32_MAX)
            return RzUsageError(scriptCommand, "--id needs a resource ID above 0 or an ID name");
        resourceID = static_cast<uint32_t>(id);
    } else if (!idText.empty()) {
        if (project.empty())
            return RzUsageError(scriptCommand, "--id " + idText + " is an ID name: give --project to resolve it");
        idName = idText;
    }
    // Set up before the project and script are read, so that errors from reading them go to
    // standard error too.
    ErrorsToStderr();
    LexOptions options;
    // For a numeric --id `idName` is empty: the project then supplies only defines and the header
    // directory, and the ID stays as given.
    if (!project.empty() && !ReadProject(context, project, idName, options, &resourceID))
        return RZ_EXIT_FAILED;
    CScriptRun engine;
    if (!wad.empty()) {
        QelDiskArchive archive;
        // Open returns 0 when it fails.
        if (archive.Open(wad, DISKARCHIVE_FLAG_READONLY) == 0)
            return RzFail("cannot open archive " + wad);
        QelResourceManager manager;
        manager.Initialise();
        // The manager is given the archive's address, so the archive is declared first and
        // destroyed last.
        manager.SetDiskArchive(&archive);
        void* data = manager.GetResource(resourceID, QEL_CACHETIME_FOREVER);
        QelResourceEntry entry;
        // The entry is needed besides the data, because only it tells how many bytes the data has.
        if (!data || !manager.GetEntry(resourceID, &entry))
            return RzFail("no resource " + std::to_string(resourceID) + " in " + wad);
        // The resource's bytes carry no terminator; the engine copies them
        // and ends the text at a NUL byte.
        std::string text(static_cast<const char*>(data), static_cast<size_t>(entry.Size));
        // Without a NUL, find returns npos, the largest value, and the text keeps its length.
        // "AB\0C" is cut to "AB".
        text.resize(std::min(text.size(), text.find('\0')));
        // Shut down only after the bytes were copied into `text`; `data` is not to be used from
        // here on.
        manager.Shutdown();
        engine.SetOrigin(wad + "[" + std::to_string(resourceID) + "]", text, {});
        if (engine.CreateFromText(text, resourceID) != TAV_SUCCESS)
            return RzFail("cannot run script resource " + std::to_string(resourceID));
        // Stands in for the script's name in the messages below.
        file = wad;
    } else {
        std::string text;
        if (!ReadScriptFile(file, text))
            return RzFail("cannot run script " + file);
        std::vector<LexSourceLine> lines;
        if (IsSource(file, text)) {
            options.m_Source = file;
            std::vector<std::string> errors;
            // Fills `lines` with the origin of each compiled line, which CScriptRun later uses to
            // name the source or header. Any error ends the command after all of them were
            // printed.
            text = LexCompileText(file, text, options, errors, nullptr, &lines);
            if (!errors.empty()) {
                for (const std::string& error : errors)
                    std::fprintf(stderr, "%s\n", RzTerminalSafe(error).c_str());
                return RzFail("cannot compile script " + file);
            }
        } else {
            // Cut as a resource is, so that the text kept for finding lines is the one the engine
            // runs.
            text.resize(std::min(text.size(), text.find('\0')));
        }
        engine.SetOrigin(file, text, std::move(lines));
        if (engine.CreateFromText(text) != TAV_SUCCESS)
            return RzFail("cannot run script " + file);
    }
    engine.SetVariableList(&list, false);
    engine.SetPrintCallback(&PrintLine, nullptr);
    engine.SetStatementBudget(budget);
    // Without a label the script is entered from its start; with one it is called like a
    // subroutine, and a failed call is reported as a missing label.
    if (label.empty()) {
        if (engine.Enter(true) != TAV_SUCCESS)
            return RzFail("cannot run script " + file);
    } else if (engine.Gosub(label.c_str(), true) != TAV_SUCCESS) {
        return RzFail("label '" + label + "' not found in " + file);
    }
    return RunToEnd(engine) ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

const RzCommand scriptCommand{"script", "run a script file", SCRIPT_USAGE, &RunScript};
const RzCommandRegistrar scriptRegistrar(scriptCommand);

const char CONSOLE_USAGE[] =
    "Usage: rizuzida console\n"
    "\n"
    "Reads one line at a time from standard input and runs it as a script line\n"
    "(the console of the message view); variables live until the end of input.\n";

// Declared ahead for the same mutual reference as scriptCommand.
extern const RzCommand consoleCommand;

int RunConsole(RzContext&, std::vector<std::string>& args)
{
    if (RzWantsHelp(consoleCommand, args))
        return RZ_EXIT_OK;
    if (!args.empty())
        return RzUsageError(consoleCommand, "no arguments expected");
    ErrorsToStderr();
    QelVariableList list;
    // The prompt appears only at a terminal, so piped input gives output without "> " in it.
    bool interactive = isatty(STDIN_FILENO);
    // A failed line does not stop the console; it is remembered here and makes the final exit
    // status a failure.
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
        // A new engine for each line, so a line that failed leaves no engine state to the next.
        // Variables persist because `list` lives outside the loop.
        QelScriptEngine engine;
        if (engine.CreateConsoleLine(line.c_str()) != TAV_SUCCESS) {
            allOk = false;
            continue;
        }
        engine.SetVariableList(&list, false);
        engine.SetPrintCallback(&PrintLine, nullptr);
        // The line is run by calling the label START. RunToEnd is reached only if that call
        // succeeded.
        if (engine.Gosub("START", true) != TAV_SUCCESS || !RunToEnd(engine))
            allOk = false;
    }
    return allOk ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

const RzCommand consoleCommand{"console", "run script lines typed one at a time", CONSOLE_USAGE, &RunConsole};
const RzCommandRegistrar consoleRegistrar(consoleCommand);

}  // namespace
