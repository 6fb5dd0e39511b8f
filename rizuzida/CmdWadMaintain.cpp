// The wad subcommands that change an archive: clear, compress, clean, delete
// and update. Each holds the archive's lock while it works.
#include "ArchView/ArchiveMaintenance.h"
#include "ProjView/DObRoot.h"
#include "RzWad.h"
#include "TavFileLock.h"

#include <filesystem>

namespace {

// Folds the maintenance result into two exit statuses: TAV_SUCCESS gives RZ_EXIT_OK, every other
// value RZ_EXIT_FAILED.
int Status(enumOK result)
{
    return result == TAV_SUCCESS ? RZ_EXIT_OK : RZ_EXIT_FAILED;
}

int RunClear(RzContext& context, std::vector<std::string>& args)
{
    RzWadTarget target(context);
    if (!target.Start(args[0], "cleared"))
        return RZ_EXIT_FAILED;
    return Status(CArchiveSet(target.Root()).Clear(target.Index(), 0));
}

int RunCompress(RzContext& context, std::vector<std::string>& args)
{
    RzWadTarget target(context);
    if (!target.Start(args[0], "compressed"))
        return RZ_EXIT_FAILED;
    CDObRoot* root = target.Root();
    std::string dir = root->m_TargetDir;
    std::string name = root->GetArchiveName(target.Index());
    const std::string& outputOption = RzWadOptionsGiven().output;
    // Splits FILE into the directory and the name that CompressTo() takes: "out/b.x" gives "out/"
    // and "b.x". A bare "b.x" leaves the directory empty, which replaces the project's target
    // directory instead of being joined to it.
    if (!outputOption.empty()) {
        std::filesystem::path out(outputOption);
        std::string parent = out.parent_path().string();
        dir = parent.empty() ? std::string() : parent + "/";
        name = out.filename().string();
    }
    // Declared outside the condition so that a lock taken on the output lasts until CompressTo()
    // has returned.
    CTavFileLock outputLock;
    std::string error;
    const std::string output = dir + name;
    // Working in place names the target itself, whose lock is already held; comparing the lock
    // paths avoids a second Acquire() on the same lock. Another output file gets its own lock
    // before anything is written to it.
    if (CTavFileLock::LockPathFor(output) != CTavFileLock::LockPathFor(target.File()) &&
        !outputLock.Acquire(output, "compressed", &error))
        return RzFail(error);
    return Status(CArchiveSet(root).CompressTo(target.Index(), dir, name));
}

int RunClean(RzContext& context, std::vector<std::string>& args)
{
    // Tested before the target is started, so a clean without a project ends before it can remove
    // anything.
    if (RzWadOptionsGiven().project.empty())
        return RzFail("clean needs the project (--project FILE.pro): without it every entry is unknown");
    RzWadTarget target(context);
    if (!target.Start(args[0], "cleaned") || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    return Status(CArchiveSet(target.Root()).RemoveUnused(target.Index()));
}

// The editor subcommands on one entry: opens the archive under its lock,
// finds the entry named by args[1] and runs `work` on its row.
template <typename Work>
int WithEntry(RzContext& context, std::vector<std::string>& args, Work work)
{
    RzWadTarget target(context);
    if (!target.Start(args[0], "changed") || !target.RequireOpen())
        return RZ_EXIT_FAILED;
    CArchiveEditor editor(target.Root(), target.Index());
    size_t row = 0;
    if (!target.FindRow(editor, args[1], &row))
        return RZ_EXIT_FAILED;
    // The target and the editor live until `work` has returned, so the row is used on the editor
    // that found it.
    return work(editor, row);
}

int RunDelete(RzContext& context, std::vector<std::string>& args)
{
    return WithEntry(context, args, [](CArchiveEditor& editor, size_t row) { return Status(editor.Delete(row)); });
}

int RunUpdate(RzContext& context, std::vector<std::string>& args)
{
    // Capturing by reference holds because WithEntry() runs the lambda before it returns.
    return WithEntry(context, args, [&](CArchiveEditor& editor, size_t row) {
        return Status(editor.UpdateFromFile(row, args[2], RzWadOptionsGiven().raw ? 0 : 1));
    });
}

}  // namespace

const std::vector<RzWadSubcommand>& RzWadMaintenanceCommands()
{
    // The two counts match the words of each usage: update takes TARGET, ID and FILE, so 3 and 3.
    // The handlers index args without testing its size, so these counts must cover the highest
    // index a handler reads.
    static const std::vector<RzWadSubcommand> rows = {
        {"clear", "TARGET", "empty the archive (asks first)", 1, 1, &RunClear},
        {"compress", "TARGET [--output FILE]", "rewrite the archive without unused blocks, in place or into FILE", 1,
         1, &RunCompress},
        {"clean", "TARGET --project FILE.pro", "remove the entries of resources the project does not have", 1, 1,
         &RunClean},
        {"delete", "TARGET ID", "delete an entry", 2, 2, &RunDelete},
        {"update", "TARGET ID FILE [--raw]",
         "replace an entry's data by FILE's payload (--raw: the whole file, no link header)", 3, 3, &RunUpdate},
    };
    return rows;
}
