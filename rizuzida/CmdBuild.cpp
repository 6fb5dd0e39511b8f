// The build commands: build, rebuild, link, relink, compile and make.
// Ctrl+C is the Stop command: running compile jobs finish, nothing more
// starts, "...interrupted." and a failing status.
#include "Extprog/UpToDate.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzCompileCache.h"
#include "RzProject.h"
#include "TavFileLock.h"
#include "TavUserInterface.h"

#include <filesystem>
#include <functional>
#include <set>

namespace {

// The compile cache the running command uses.
RzCacheChoice g_CacheChoice;
// What RzBuildProject's caller looks at once the compiles are done.
std::function<void(RzSession&)> g_AfterBuild;

// Turns each command line into one call on the project document and runs it through
// RunProjectCommand, which takes the locks, opens the archives, starts the compile cache, waits
// for the jobs and works out the exit status. The handlers check their options first, so a usage
// error returns before a project is opened. The cache choice reaches RunProjectCommand through a
// file-level variable, which is why each entry point resets it before its run. The callback after
// a build travels the same way and is set only around RzBuildProject's run. Both variables serve
// one command at a time.
int RunBuild(RzContext& context, std::vector<std::string>& args);
int RunRebuild(RzContext& context, std::vector<std::string>& args);
int RunLink(RzContext& context, std::vector<std::string>& args);
int RunRelink(RzContext& context, std::vector<std::string>& args);
int RunCompile(RzContext& context, std::vector<std::string>& args);
int RunMake(RzContext& context, std::vector<std::string>& args);

const RzCommand kBuild = {"build", "compile what changed and link incrementally",
                          "Usage: rizuzida build [--explain] [--cache DIR|URL|off] [--cache-read-only]\n"
                          "                      [--cache-token-env NAME] PROJECT.pro\n\n"
                          "Writes the resource headers, compiles every resource whose binary is not\n"
                          "newer than its source (nor than a header a script includes), and links\n"
                          "the new binaries into the archives; entries of resources no longer in\n"
                          "the project leave the archives.\n"
                          "  --explain   say for each compiled resource why (no binary, source\n"
                          "              newer, included header changed, input newer, rebuild asked)\n"
                          "  --cache DIR  take compiles made before from the compile cache in DIR and\n"
                          "              keep new ones there (default: the profile's \"Compile cache\"\n"
                          "              \"Location\", else cache/ in the central directory); 'off': none\n"
                          "              URL: a cache server (GET and PUT of URL/ac/KEY, URL/cas/KEY)\n"
                          "  --cache-read-only  use the cache, write nothing to it\n"
                          "  --cache-token-env NAME  send the server the bearer token in $NAME\n"
                          "Exit status 1 when any compile or link step failed or on Ctrl+C.\n",
                          &RunBuild};
const RzCommand kRebuild = {"rebuild", "compile everything and link non-incrementally",
                            "Usage: rizuzida rebuild [--cache DIR|off] [--cache-read-only] PROJECT.pro\n\n"
                            "Compiles every resource and links all of them into the archives; a\n"
                            "compile made before comes from the compile cache (see build).\n",
                            &RunRebuild};
const RzCommand kLink = {"link", "link every resource non-incrementally",
                         "Usage: rizuzida link [--incremental] PROJECT.pro\n\n"
                         "Registers the resources again and links all their binaries; with\n"
                         "--incremental only those newer than the archives or missing from them,\n"
                         "as a build links after its compiles.\n",
                         &RunLink};
const RzCommand kRelink = {"relink", "delete the archives and link everything again",
                           "Usage: rizuzida relink PROJECT.pro\n\n"
                           "Asks twice before it deletes the archive files (answer with --yes on a\n"
                           "script; without a terminal the answer is No and nothing happens).\n",
                           &RunRelink};
const RzCommand kCompile = {"compile", "compile resources without linking",
                            "Usage: rizuzida compile PROJECT.pro [OBJECT...]\n\n"
                            "Compiles the objects named (by name or ID name) and everything below\n"
                            "them, or the whole project; always rebuilding, never linking.\n",
                            &RunCompile};
const RzCommand kMake = {"make", "compile and link one object",
                         "Usage: rizuzida make [--incremental | --always-link] PROJECT.pro OBJECT\n\n"
                         "Compiles the object (by name or ID name) with what is below it and links\n"
                         "that part of the project:\n"
                         "  (default)        compile everything, link everything\n"
                         "  --incremental    compile and link only what changed\n"
                         "  --always-link    compile what changed, link everything\n",
                         &RunMake};
// The registrars stand below the descriptors because objects in one source file are initialized in
// the order of their definitions.
const RzCommandRegistrar build(kBuild);
const RzCommandRegistrar rebuild(kRebuild);
const RzCommandRegistrar link(kLink);
const RzCommandRegistrar relink(kRelink);
const RzCommandRegistrar compile(kCompile);
const RzCommandRegistrar make(kMake);

// Opens the project with its archives, runs the command under Ctrl+C as
// Stop, waits for the worker jobs and turns the outcome into the status.
int RunProjectCommand(RzContext& context, const std::string& path, const char* what,
                      const std::function<enumOK(RzSession&)>& command)
{
    // The project and every archive it writes are locked for the command;
    // the archives open only once their locks are held.
    std::string error;
    // The locks are declared before the session on purpose: locals are destroyed in reverse order,
    // so on each return path the session goes first and the locks are released after it.
    CTavFileLock projectLock;
    if (!projectLock.Acquire(path, "built", &error))
        return RzFail(error);
    CTavFileLock archiveLocks[CDObRoot::archiveCount];
    RzSession session(context);
    if (int status = session.Open(path, false))
        return status;
    // Holds the lock paths taken so far. If archives 0 and 3 name the same file, the second insert
    // reports a duplicate and only slot 0 takes the lock; a second attempt would run into the
    // command's own lock.
    std::set<std::string> locked;
    for (int i = 0; i < CDObRoot::archiveCount; ++i) {
        const std::string name = session.Root()->GetCompleteArchiveName(i);
        // Slots without a name and drive letter paths are passed over, and their lock objects stay
        // unacquired. The insert stands last in the condition, so skipped names do not enter the
        // set.
        if (name.empty() || TavIsDriveLetterPath(name) || !locked.insert(CTavFileLock::LockPathFor(name)).second)
            continue;
        // The lock file lives beside the archive, whose directory a first
        // build creates.
        std::error_code ec;
        // With an error code this call does not throw, and a directory that exists already is no
        // error.
        std::filesystem::create_directories(std::filesystem::path(name).parent_path(), ec);
        if (!archiveLocks[i].Acquire(name, "built", &error))
            return RzFail(error);
    }
    // Must follow the whole loop: an archive opened earlier could be one that another process is
    // still writing.
    session.Doc()->ReopenDiskArchives();
    // Started only after the last early return, so RzEndCompileCache below is reached for each
    // start. It also needs the opened project's root.
    RzStartCompileCache(g_CacheChoice, *session.Root(), path);
    RzCatchInterrupt();
    // The counter may already stand above zero, so only the increase counts. With 2 before and 2
    // after, no job of this command failed; with 3 after, one did.
    const int failedBefore = session.Doc()->GetCompileCounters().GetFailed();
    // The result covers what the command itself saw; compile jobs it started may still be running
    // when it returns.
    enumOK result = command(session);
    // The order matters: first the jobs finish, then the messages they queued are shown, and only
    // then is the cache ended, when no job can still want it.
    session.Doc()->GetCompileCounters().WaitUntilDone();
    TavDrainAsyncMessages();
    RzEndCompileCache();
    // An empty std::function tests false, and calling it would throw. The callback runs before
    // Close, so it sees the session still open with the compiles done.
    if (g_AfterBuild)
        g_AfterBuild(session);
    // This and the archive failures are read before Close, while the document is still there to
    // ask.
    bool jobsFailed = session.Doc()->GetCompileCounters().GetFailed() > failedBefore;
    // An archive that the project names and that cannot be opened fails the
    // command, as the messages above it say.
    bool archivesFailed = session.Doc()->GetArchiveOpenFailures() > 0;
    session.Close();
    // Tested before the failures, so a stopped run is reported as interrupted even when jobs
    // failed as well. Both ways give a failing status.
    if (RzWasInterrupted())
        return RzFail(std::string(what) + " interrupted");
    // The three conditions are independent: a command can return success while a job it started
    // fails later, or while an archive could not be opened.
    if (result != TAV_SUCCESS || jobsFailed || archivesFailed)
        return RzFail(std::string(what) + " failed");
    return RZ_EXIT_OK;
}

// Shared by the commands that take just a project and act on all of it. The member pointer picks
// the document's operation, and the descriptor supplies both the usage text and the name in the
// "interrupted" and "failed" messages.
int RunWhole(RzContext& context, std::vector<std::string>& args, const RzCommand& command,
             enumOK (CProjectDoc::*member)())
{
    if (int status = RzExpectArgs(command, args, "PROJECT.pro"))
        return status;
    return RunProjectCommand(context, args[0], command.name,
                             [member](RzSession& session) { return (session.Doc()->*member)(); });
}

int RunBuild(RzContext& context, std::vector<std::string>& args)
{
    // Drops a choice left by an earlier command in the same process.
    g_CacheChoice = RzCacheChoice();
    std::string cacheError;
    // Has to come before the loop below, which knows only --explain and would pass a cache option
    // on as an argument.
    if (!RzTakeCacheOptions(args, g_CacheChoice, cacheError))
        return RzUsageError(kBuild, cacheError);
    std::vector<std::string> rest;
    bool explain = false;
    for (const std::string& arg : args) {
        if (arg == "--explain")
            explain = true;
        else
            rest.push_back(arg);
    }
    // The switch is global, so it is turned on just for this run and off again afterwards; a later
    // build in the same process would otherwise explain its compiles too.
    SetExplainCompiles(explain);
    int status = RunWhole(context, rest, kBuild, &CProjectDoc::OnProjectBuild);
    SetExplainCompiles(false);
    return status;
}

int RunRebuild(RzContext& context, std::vector<std::string>& args)
{
    g_CacheChoice = RzCacheChoice();
    std::string cacheError;
    if (!RzTakeCacheOptions(args, g_CacheChoice, cacheError))
        return RzUsageError(kRebuild, cacheError);
    return RunWhole(context, args, kRebuild, &CProjectDoc::OnProjectRebuild);
}

int RunLink(RzContext& context, std::vector<std::string>& args)
{
    g_CacheChoice = RzCacheChoice();
    // Recognized only as the first argument. After the project path it stays in args and meets the
    // argument check in RunWhole.
    if (!args.empty() && args[0] == "--incremental") {
        args.erase(args.begin());
        return RunWhole(context, args, kLink, &CProjectDoc::OnProjectLinkIncremental);
    }
    return RunWhole(context, args, kLink, &CProjectDoc::OnProjectLink);
}

int RunRelink(RzContext& context, std::vector<std::string>& args)
{
    // No cache options are read here, yet the reset is still needed because RunProjectCommand
    // starts the cache from this variable for every command.
    g_CacheChoice = RzCacheChoice();
    return RunWhole(context, args, kRelink, &CProjectDoc::OnProjectRelink);
}

int RunCompile(RzContext& context, std::vector<std::string>& args)
{
    g_CacheChoice = RzCacheChoice();
    std::string cacheError;
    if (!RzTakeCacheOptions(args, g_CacheChoice, cacheError))
        return RzUsageError(kCompile, cacheError);
    // Also makes args[0] and begin() + 1 below valid.
    if (args.empty())
        return RzUsageError(kCompile, "expected PROJECT.pro");
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-')
            return RzUsageError(kCompile, "unknown option '" + arg + "'");
    std::vector<std::string> names(args.begin() + 1, args.end());
    return RunProjectCommand(context, args[0], "compile", [&names](RzSession& session) {
        // With only the project given, the root itself is compiled, and so the whole project.
        if (names.empty())
            return session.Doc()->Compile(session.Root());
        // A failure is remembered but does not end the loop. For the names A, X, B with X not
        // found, A and B are still compiled and the answer is TAV_FAILURE.
        enumOK result = TAV_SUCCESS;
        for (const std::string& name : names) {
            CDOb* object = RzFindObject(session.Root(), name, "object");
            if (object == nullptr || session.Doc()->Compile(object) != TAV_SUCCESS)
                result = TAV_FAILURE;
            // Looked at after each object, so Ctrl+C keeps the remaining ones from starting. The
            // result no longer matters then, as the caller tests for the interrupt first.
            if (RzWasInterrupted())
                break;
        }
        return result;
    });
}

int RunMake(RzContext& context, std::vector<std::string>& args)
{
    g_CacheChoice = RzCacheChoice();
    std::string cacheError;
    if (!RzTakeCacheOptions(args, g_CacheChoice, cacheError))
        return RzUsageError(kMake, cacheError);
    // The defaults 1, 1 compile and link everything; --incremental gives 0, 0 and --always-link
    // gives 0, 1. When both options are given, the last one wins.
    int rebuildCompile = 1, rebuildLink = 1;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "--incremental") {
            rebuildCompile = 0;
            rebuildLink = 0;
        } else if (arg == "--always-link") {
            rebuildCompile = 0;
            // Set although 1 is the default, because an --incremental earlier on the line may have
            // cleared it.
            rebuildLink = 1;
        } else if (!arg.empty() && arg[0] == '-') {
            // Unlike in RunCompile, a lone "-" is refused here too.
            return RzUsageError(kMake, "unknown option '" + arg + "'");
        } else {
            rest.push_back(arg);
        }
    }
    if (int status = RzExpectArgs(kMake, rest, "PROJECT.pro OBJECT"))
        return status;
    // Capturing by reference works because RunProjectCommand calls the lambda before it returns,
    // while these locals still exist.
    return RunProjectCommand(context, rest[0], "make", [&](RzSession& session) {
        CDOb* object = RzFindObject(session.Root(), rest[1], "object");
        if (object == nullptr)
            return TAV_FAILURE;
        return session.Doc()->CompileAndLink(object, rebuildCompile, rebuildLink);
    });
}

}  // namespace

// The entry for other commands that need a build first. It runs the same steps as the build
// command with default cache settings, and calls after once the jobs are done, even when some
// failed; it is not called when a lock or the opening fails.
int RzBuildProject(RzContext& context, const std::string& path, const std::function<void(RzSession&)>& after)
{
    g_CacheChoice = RzCacheChoice();
    g_AfterBuild = after;
    int status = RunProjectCommand(context, path, "build",
                                   [](RzSession& session) { return session.Doc()->OnProjectBuild(); });
    // Cleared so that a later command in this process does not call a function whose captured
    // variables are gone.
    g_AfterBuild = nullptr;
    return status;
}
