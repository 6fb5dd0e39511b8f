// The wad subcommands that change an archive: clear, compress, clean, delete
// and update, and salvage, which copies a damaged one. Each holds the
// archive's lock while it works; all but clear refuse a damaged archive.
#include "ArchView/ArchiveMaintenance.h"
#include "ProjView/DObRoot.h"
#include "RzWad.h"
#include "TavFileLock.h"
#include "TavFormat.h"

#include <cstdio>
#include <filesystem>

namespace {

int Status(enumOK result)
{
    return result == TAV_SUCCESS ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

// The error lines of clear, compress and clean go to standard error, after
// what the message view printed.
void ErrorsToStandardError(const std::string& text)
{
    // Standard output is buffered and standard error usually is not; without the flush an error
    // could appear before the messages that led to it.
    std::fflush(stdout);
    std::fputs(text.c_str(), stderr);
}

// Sends the archive error lines to standard error for as long as the object lives, and clears the
// sink on every way out of the block. The destructor sets no sink instead of restoring an earlier
// one, so two of these must not be nested.
struct ErrorsOnStandardError {
    ErrorsOnStandardError() { SetArchiveErrorSink(&ErrorsToStandardError); }
    ~ErrorsOnStandardError() { SetArchiveErrorSink(nullptr); }
};

int RunClear(RzContext& context, std::vector<std::string>& args)
{
    // Clear writes a new archive without reading the old one: a damaged
    // archive may be cleared.
    RzWadTarget target(context);
    // Start is used here where the other changes use StartChange, which would turn a damaged
    // archive away.
    if (!target.Start(args[0], "cleared"))
        return RZ_EXIT_FAILED;
    ErrorsOnStandardError errors;
    return Status(CArchiveSet(target.Root()).Clear(target.Index(), 0));
}

// Rewrites the archive to a folder and name that start out as its own, which means in place, and
// that --output replaces. Both the source and the output stay locked until CompressTo is done.
int RunCompress(RzContext& context, std::vector<std::string>& args)
{
    RzWadTarget target(context);
    if (!target.StartChange(args[0], "compressed"))
        return RZ_EXIT_FAILED;
    ErrorsOnStandardError errors;
    CDObRoot* root = target.Root();
    std::string dir = root->m_TargetDir;
    std::string name = root->GetArchiveName(target.Index());
    const std::string& outputOption = RzWadOptionsGiven().output;
    // Splits --output into folder and name: "out/new.wad" gives "out/" and "new.wad", while a bare
    // "new.wad" gives an empty folder. The slash is added because the two are joined without a
    // separator below.
    if (!outputOption.empty()) {
        std::filesystem::path out(outputOption);
        std::string parent = out.parent_path().string();
        dir = parent.empty() ? std::string() : parent + "/";
        name = out.filename().string();
    }
    // Declared outside the test, so that a lock it takes lasts until the function returns.
    CTavFileLock outputLock;
    std::string error;
    const std::string output = dir + name;
    // In place, both files have the same lock path and `target` holds that lock already; taking it
    // again would set the command against itself. Only a different output needs its own lock.
    if (CTavFileLock::LockPathFor(output) != CTavFileLock::LockPathFor(target.File()) &&
        !outputLock.Acquire(output, "compressed", &error))
        return RzFail(error);
    return Status(CArchiveSet(root).CompressTo(target.Index(), dir, name));
}

int RunClean(RzContext& context, std::vector<std::string>& args)
{
    // Refused before the archive is looked up or locked: with no resources known, every entry
    // would count as unused and be removed.
    if (RzWadOptionsGiven().project.empty())
        return RzFail("clean needs the project (--project FILE.pro): without it every entry is unknown");
    RzWadTarget target(context);
    if (!target.StartChange(args[0], "cleaned") || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    ErrorsOnStandardError errors;
    return Status(CArchiveSet(target.Root()).RemoveUnused(target.Index()));
}

// The editor subcommands on one entry: opens the archive under its lock,
// finds the entry named by args[1] and runs `work` on its row.
template <typename Work>
int WithEntry(RzContext& context, std::vector<std::string>& args, Work work)
{
    // `target` holds the lock and lives until `work` has returned, so finding the row and changing
    // it happen under one lock and the row cannot go stale in between.
    RzWadTarget target(context);
    if (!target.StartChange(args[0], "changed") || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(target.Root(), target.Index());
    size_t row = 0;
    if (!target.FindRow(editor, args[1], &row))
        return RZ_EXIT_FAILED;
    // The result of `work` is the exit status of the whole command.
    return work(editor, row);
}

int RunDelete(RzContext& context, std::vector<std::string>& args)
{
    return WithEntry(context, args, [](CArchiveEditor& editor, size_t row) { return Status(editor.Delete(row)); });
}

int RunUpdate(RzContext& context, std::vector<std::string>& args)
{
    // The lambda refers to args for the file name in args[2], which the table guarantees by asking
    // for three arguments. It runs before WithEntry returns, so the reference holds.
    return WithEntry(context, args, [&](CArchiveEditor& editor, size_t row) {
        return Status(editor.UpdateFromFile(row, args[2], RzWadOptionsGiven().raw ? 0 : 1));
    });
}

// Copies what can be read into a new archive, then reports in three parts: the counts, the
// problems found and the lost entries.
int RunSalvage(RzContext& context, std::vector<std::string>& args)
{
    const std::string& output = RzWadOptionsGiven().output;
    if (output.empty())
        return RzFail("salvage needs the new archive (--output FILE)");
    RzWadTarget target(context);
    // FindLocked takes the lock without StartChange's refusal, as a damaged archive is just what
    // this command is for.
    if (!target.FindLocked(args[0], "salvaged"))
        return RZ_EXIT_FAILED;
    const std::string input = target.File();
    CTavFileLock outputLock;
    std::string error;
    // As in compress, the output is locked separately only when its lock is not the one already
    // held.
    if (CTavFileLock::LockPathFor(output) != CTavFileLock::LockPathFor(input) &&
        !outputLock.Acquire(output, "salvaged", &error))
        return RzFail(error);
    CArchiveSalvage salvage;
    if (!SalvageArchive(input, output, &salvage, &error))
        return RzFail(error);
    std::printf("Salvaged '%s' into '%s': %u entries kept, %zu lost\n", input.c_str(), output.c_str(), salvage.m_Kept,
                salvage.m_Lost.size());
    // Problems are listed even when no entry was lost, since a damaged archive may still give up
    // all its data.
    if (!salvage.m_Problems.empty()) {
        std::printf("\nProblems of '%s':\n", input.c_str());
        for (const std::string& problem : salvage.m_Problems)
            std::printf("  %s\n", problem.c_str());
    }
    if (salvage.m_Lost.empty())
        return RZ_EXIT_OK;
    std::printf("\nLost entries:\n");
    for (const std::string& line : salvage.m_Lost)
        std::printf("  %s\n", line.c_str());
    // A partial salvage counts as failed although the copy was made: with 10 entries kept and 2
    // lost, both counts are printed and the status still tells a script that data is missing.
    return RzFail(TavFormat("%zu entries of '%s' could not be read", salvage.m_Lost.size(), input.c_str()));
}

}  // namespace

const std::vector<RzWadSubcommand>& RzWadMaintenanceCommands()
{
    // As in the inspection table, the numbers bound the arguments. Options are not counted among
    // them, so clean and salvage take one argument and test for --project and --output themselves.
    static const std::vector<RzWadSubcommand> rows = {
        {"clear", "TARGET", "empty the archive (asks first)", 1, 1, &RunClear},
        {"compress", "TARGET [--output FILE]", "rewrite the archive without unused blocks, in place or into FILE", 1, 1,
         &RunCompress},
        {"clean", "TARGET --project FILE.pro", "remove the entries of resources the project does not have", 1, 1,
         &RunClean},
        {"delete", "TARGET ID", "delete an entry", 2, 2, &RunDelete},
        {"update", "TARGET ID FILE [--raw]",
         "replace an entry's data by FILE's payload (--raw: the whole file, no link header)", 3, 3, &RunUpdate},
        {"salvage", "TARGET --output FILE",
         "copy every entry that can be read into the new archive FILE and list the lost ones (status 1 when any "
         "was lost)",
         1, 1, &RunSalvage},
    };
    return rows;
}
