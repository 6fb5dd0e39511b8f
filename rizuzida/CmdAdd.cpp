// rizuzida add PROJECT.pro TARGET FILE|DIR...: drops files and directory
// trees onto a group or folder, as onto the project tree.
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzProject.h"

#include <cstdio>
#include <filesystem>

namespace {

int RunAdd(RzContext& context, std::vector<std::string>& args);

const RzCommand kAdd = {"add", "add files or directory trees to a group or folder",
                        "Usage: rizuzida add PROJECT.pro TARGET FILE|DIR...\n\n"
                        "TARGET is a group or folder, named by its name or its ID name. Each file\n"
                        "whose extension the target's resource type takes becomes a new resource;\n"
                        "each directory becomes a folder with what it holds, level by level (links\n"
                        "to directories are not followed). Other files are left out. The project\n"
                        "is saved when anything was added.\n",
                        &RunAdd};
const RzCommandRegistrar registrar(kAdd);

int CountFiles(CDOb* node)
{
    int count = node->IsFile() ? 1 : 0;
    for (CDOb* child : node->GetChildList())
        count += CountFiles(child);
    return count;
}

int RunAdd(RzContext& context, std::vector<std::string>& args)
{
    if (args.size() < 3)
        return RzUsageError(kAdd, "expected PROJECT.pro TARGET FILE|DIR...");
    RzSession session(context);
    if (int status = session.Open(args[0]))
        return status;
    CDOb* target = RzFindObject(session.Root(), args[1], "group or folder");
    if (target == nullptr)
        return RZ_EXIT_FAILED;
    if (!target->IsGroup() && !target->IsFolder())
        return RzFail("'" + args[1] + "' is not a group or folder");

    // A value the project file cannot hold would leave a project that cannot
    // be saved: such an add is refused before anything is added.
    for (size_t i = 2; i < args.size(); ++i) {
        std::string problem = target->FindUnstorableDropped(RzAbsolutePath(args[i]).c_str());
        if (!problem.empty())
            return RzFail("cannot add '" + args[i] + "': " + problem + "; nothing was added");
    }
    int before = CountFiles(session.Root());
    bool refused = false;
    for (size_t i = 2; i < args.size(); ++i) {
        std::string path = RzAbsolutePath(args[i]);
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
            RzFail("'" + args[i] + "' does not exist");
            refused = true;
            continue;
        }
        // What the target does not take is left out, as in a drop onto the tree.
        if (target->WouldAcceptDroppedDir(path.c_str()) == 0 || target->AcceptDroppedDir(path.c_str()) == 0)
            std::fprintf(stderr, "rizuzida: warning: '%s' holds nothing that %s '%s' takes; left out\n",
                         args[i].c_str(), target->GetFileTypeName().c_str(), target->GetName().c_str());
    }
    int added = CountFiles(session.Root()) - before;
    if (added == 0 && !refused)
        refused = RzFail("nothing was added") != 0;
    // The resources are added when the project file holds them, not before.
    int saved = session.Doc()->IsModified() ? session.Save() : RZ_EXIT_OK;
    if (saved != RZ_EXIT_OK)
        return RzFail("no resources were added (the project was not saved)");
    if (!context.options.quiet)
        std::printf("%d resource%s added to '%s'\n", added, added == 1 ? "" : "s", RzObjectPath(target).c_str());
    return refused ? RZ_EXIT_FAILED : saved;
}

}  // namespace
