// rizuzida add PROJECT.pro TARGET FILE|DIR...: drops files and directory
// trees onto a group or folder, as onto the project tree.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzEdit.h"
#include "RzProject.h"
#include "RzTerminalText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

namespace {

int RunAdd(RzContext& context, std::vector<std::string>& args);

const RzCommand kAdd = {"add", "add files or directory trees to a group or folder",
                        "Usage: rizuzida add PROJECT.pro TARGET FILE|DIR... [OPTIONS]\n\n"
                        "TARGET is a group or folder, named by its place, its name or its ID name.\n"
                        "Each file whose extension the target's resource type takes becomes a new\n"
                        "resource; each directory becomes a folder with what it holds, level by\n"
                        "level (links to directories are not followed). Every file that is left\n"
                        "out is named with the reason. When anything cannot be added (a name that\n"
                        "does not exist, nothing added at all) the project stays as it was.\n\n"
                        "Options:\n"
                        "  --again            add files that are in the project already once more\n"
                        "                     (they are left out otherwise)\n"
                        "  --archive N        the new folders and files go into archive N (1 to 8)\n"
                        "  --compression 0|1  the new folders and files are stored plain (0) or\n"
                        "                     compressed (1)\n",
                        &RunAdd};
const RzCommandRegistrar registrar(kAdd);

void Walk(CDOb* node, const std::function<void(CDOb*)>& visit)
{
    visit(node);
    for (CDOb* child : node->GetChildList())
        Walk(child, visit);
}

std::string FileKey(CDOb* node)
{
    return RzAbsolutePath(static_cast<CDObFile*>(node)->GetAbsolutePath());
}

// Why the drop left out `path` (a file or link below an added directory).
std::string LeftOutReason(CDOb* target, const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec) && std::filesystem::is_directory(path, ec))
        return "a link to a directory (links are not followed)";
    std::string ext = path.extension().string();
    if (ext.empty())
        return "it has no extension";
    return target->GetFileTypeName() + " takes no " + ext + " files";
}

// Names every file below `path` that is not in the project now.
void ReportLeftOut(CDOb* target, const std::filesystem::path& path, const std::set<std::string>& present)
{
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(status)) {
        std::filesystem::recursive_directory_iterator it(path, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto entry = it->symlink_status(ec);
            if (!std::filesystem::is_directory(entry))
                files.push_back(it->path());
        }
    } else {
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        if (present.count(RzAbsolutePath(file.string())) == 0)
            std::fprintf(stderr, "rizuzida: left out '%s': %s\n", RzTerminalSafe(file.string()).c_str(),
                         RzTerminalSafe(LeftOutReason(target, file)).c_str());
}

int RunAdd(RzContext& context, std::vector<std::string>& args)
{
    bool again = false;
    std::string archive, compression;
    std::vector<std::string> operands;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--again") {
            again = true;
        } else if (args[i] == "--archive" || args[i] == "--compression") {
            if (i + 1 >= args.size())
                return RzUsageError(kAdd, args[i] + " needs a value");
            std::string& value = args[i] == "--archive" ? archive : compression;
            value = args[++i];
            bool valid = value.size() == 1 &&
                         (&value == &archive ? value[0] >= '1' && value[0] <= '8' : value[0] == '0' || value[0] == '1');
            if (!valid)
                return RzUsageError(kAdd,
                                    &value == &archive ? "archive numbers are 1 to 8" : "--compression takes 0 or 1");
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            return RzUsageError(kAdd, "unknown option '" + args[i] + "'");
        } else {
            operands.push_back(args[i]);
        }
    }
    if (operands.size() < 3)
        return RzUsageError(kAdd, "expected PROJECT.pro TARGET FILE|DIR...");
    int added = 0;
    std::string place; // the target's, for the summary after the save
    int status = RzEditProject(context, operands[0], [&](RzSession& session) {
        CDOb* target = RzFindObject(session.Root(), operands[1], "group or folder");
        if (target == nullptr)
            return RZ_EXIT_FAILED;
        if (!target->IsGroup() && !target->IsFolder())
            return RzFail("'" + operands[1] + "' is not a group or folder");

        // A value the project file cannot hold would leave a project that cannot
        // be saved: such an add is refused before anything is added.
        for (size_t i = 2; i < operands.size(); ++i) {
            std::error_code ec;
            if (!std::filesystem::exists(std::filesystem::symlink_status(RzAbsolutePath(operands[i]), ec)))
                return RzFail("'" + operands[i] + "' does not exist");
            std::string problem = target->FindUnstorableDropped(RzAbsolutePath(operands[i]).c_str());
            if (!problem.empty())
                return RzFail("cannot add '" + operands[i] + "': " + problem + "; nothing was added");
        }
        std::set<CDOb*> old;
        std::map<std::string, CDOb*> oldFiles;
        Walk(session.Root(), [&](CDOb* node) {
            old.insert(node);
            if (node->IsFile())
                oldFiles.emplace(FileKey(node), node);
        });
        for (size_t i = 2; i < operands.size(); ++i) {
            std::string path = RzAbsolutePath(operands[i]);
            if (target->WouldAcceptDroppedDir(path.c_str()) != 0)
                target->AcceptDroppedDir(path.c_str());
        }

        // What is in the project already stays out unless --again; folders
        // that this leaves empty go with it.
        std::vector<CDOb*> fresh;
        Walk(session.Root(), [&](CDOb* node) {
            if (old.count(node) == 0)
                fresh.push_back(node);
        });
        std::vector<std::string> doubles;
        std::set<std::string> present;
        for (const auto& [key, node] : oldFiles)
            present.insert(key);
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
            CDOb* node = *it;
            bool drop = false;
            if (node->IsFile()) {
                auto existing = oldFiles.find(FileKey(node));
                if (existing != oldFiles.end() && !again) {
                    doubles.insert(doubles.begin(),
                                   "rizuzida: left out '" + FileKey(node) + "': in the project already as " +
                                       RzObjectPath(existing->second) + " (--again adds it once more)\n");
                    drop = true;
                } else {
                    present.insert(FileKey(node));
                    ++added;
                }
            } else {
                drop = node->GetChildList().empty();
            }
            if (drop) {
                node->GetParent()->DeleteChild(node);
                *it = nullptr;
            }
        }
        for (const std::string& line : doubles)
            std::fputs(RzTerminalSafe(line, true).c_str(), stderr);
        for (size_t i = 2; i < operands.size(); ++i)
            ReportLeftOut(target, RzAbsolutePath(operands[i]), present);
        if (added == 0)
            return RzFail("nothing was added");
        std::string error;
        for (CDOb* node : fresh) {
            if (node == nullptr || node->GetParent() != target)
                continue;
            if ((!archive.empty() && !RzSetObjectValue(node, "ArchiveIndex", archive, &error)) ||
                (!compression.empty() && !RzSetObjectValue(node, "Compression", compression, &error)))
                return RzFail(error);
        }
        session.Doc()->SetModifiedFlag();
        place = RzObjectPath(target);
        return RZ_EXIT_OK;
    });
    if (status == RZ_EXIT_OK && !context.options.quiet)
        std::printf("%d resource%s added to '%s'\n", added, added == 1 ? "" : "s", RzTerminalSafe(place).c_str());
    return status;
}

} // namespace
