// The tree commands of the project: remove, rename, move, copy, new-folder
// and startup, each as the project tree does it, under the project's lock
// and saved only when the whole command succeeded.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"
#include "RzEdit.h"
#include "RzProject.h"
#include "RzScriptCheck.h"
#include "TavTerminalUi.h"
#include "RzTerminalText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

namespace {

const char* const kObjectText = "OBJECT is a place below the project root (Bitmap/sprites/hero.bmp; it may\n"
                                "start with the project's name or \"Project\"), an ID, or an ID name.\n";

bool CheckName(CDOb* parent, CDOb* self, const std::string& name, std::string* error)
{
    *error = TavNameRefusal(parent, self, name);
    return error->empty();
}

bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string* value, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        if (i + 1 >= args.size()) {
            *error = name + " needs a value";
            return false;
        }
        *value = args[i + 1];
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    return true;
}

bool TakeFlag(std::vector<std::string>& args, const std::string& name)
{
    auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end())
        return false;
    args.erase(it);
    return true;
}

// Options left among the operands.
std::string UnknownOption(const std::vector<std::string>& args)
{
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-')
            return arg;
    return {};
}

using Lines = std::vector<std::string>;

// An ID name given on the command line, made one a header can hold; when a
// character had to be replaced, a line says so.
std::string GivenIDName(const std::string& given, Lines& done)
{
    std::string plain = given, made = given;
    MakeValidIDName(plain);
    MakeValidHeaderIDName(made);
    if (made != plain)
        done.push_back("the ID name '" + plain + "' is stored as " + made +
                       " (a header takes letters, digits and '_' only)");
    return made;
}

// One edit under RzEditProject; the lines it reports are printed once the
// project is saved.
int Edit(RzContext& context, const std::string& path, const std::function<int(RzSession&, Lines&)>& edit,
         const std::function<void(RzSession&)>& afterSave = {})
{
    Lines done;
    int status = RzEditProject(
        context, path, [&](RzSession& session) { return edit(session, done); }, afterSave);
    if (status == RZ_EXIT_OK && !context.options.quiet)
        for (const std::string& line : done)
            std::printf("%s\n", RzTerminalSafe(line).c_str());
    return status;
}

// ---------------------------------------------------------------- remove

std::string Listed(const std::vector<CDOb*>& objects)
{
    std::string text;
    for (CDOb* object : objects)
        text += (text.empty() ? "'" : ", '") + RzObjectPath(object) + "'";
    return text;
}

int RunRemove(RzContext& context, std::vector<std::string>& args);

const RzCommand kRemove = {"remove", "remove objects from the project tree",
                           "Usage: rizuzida remove PROJECT.pro OBJECT... [--yes] [--force]\n\n"
                           "Removes each OBJECT with everything below it from the project; the source\n"
                           "files stay on disk. Removing a folder asks first (\"You are about to delete\n"
                           "the folder ...\"); without a terminal the answer is No unless --yes is\n"
                           "given. Groups and the root cannot be removed. When one object cannot be\n"
                           "removed, nothing is. The next link deletes the removed resources' entries\n"
                           "from the archives. When scripts of the project name the ID name of a\n"
                           "resource that goes, their lines are listed and nothing is removed; --force\n"
                           "removes it anyway, and the build then fails at those lines.\n",
                           &RunRemove};
const RzCommandRegistrar removeRegistrar(kRemove);

int RunRemove(RzContext& context, std::vector<std::string>& args)
{
    if (TakeFlag(args, "--yes") && context.ui != nullptr)
        context.ui->SetForcedAnswer(true);
    const bool force = TakeFlag(args, "--force");
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kRemove, "unknown option '" + option + "'");
    if (args.size() < 2)
        return RzUsageError(kRemove, "expected PROJECT.pro OBJECT...");
    return Edit(context, args[0], [&](RzSession& session, Lines& done) {
        std::vector<CDOb*> objects;
        for (size_t i = 1; i < args.size(); ++i) {
            CDOb* object = RzFindObject(session.Root(), args[i], "object");
            if (object == nullptr)
                return RZ_EXIT_FAILED;
            if (object->IsRoot())
                return RzFail("You cannot delete the root node of a project tree");
            if (object->IsGroup())
                return RzFail("You cannot delete a node of this type ('" + RzObjectPath(object) + "' is a group)");
            objects.push_back(object);
        }
        // An object below another one that goes is removed with it.
        std::vector<CDOb*> top;
        for (CDOb* object : objects) {
            bool below = false;
            for (CDOb* other : objects)
                below = below || (other != object && object->IsChildOf(other));
            if (!below && std::find(top.begin(), top.end(), object) == top.end())
                top.push_back(object);
        }
        if (int status = RzRefuseOrphaning(FindUsesOrphanedBy(session.Root(), top),
                                           "removing " + Listed(top), force))
            return status;
        std::vector<std::string> removed;
        for (CDOb* object : top) {
            CDOb* parent = object->GetParent();
            std::string text =
                RzObjectPath(object) + (object->IsFile() ? " (ID " + std::to_string(object->GetID()) + ")" : "");
            session.Doc()->DeleteObject(object);
            const auto& children = parent->GetChildList();
            if (std::find(children.begin(), children.end(), object) != children.end())
                return RzFail("'" + RzObjectPath(object) + "' was not removed; nothing was");
            removed.push_back(text);
        }
        for (const std::string& text : removed)
            done.push_back("removed " + text);
        return RZ_EXIT_OK;
    });
}

// ---------------------------------------------------------------- rename

int RunRename(RzContext& context, std::vector<std::string>& args);

const RzCommand kRename = {"rename", "rename an object (and its ID name)",
                           "Usage: rizuzida rename PROJECT.pro OBJECT NAME [--id-name IDNAME] [--force]\n\n"
                           "Gives OBJECT the name NAME. --id-name gives a file the ID name IDNAME as\n"
                           "well (made upper case, with \"ID_\" in front, and any character a C name\n"
                           "cannot hold made '_'); without it the ID name stays,\n"
                           "so the scripts that use it keep compiling. The ID stays either way, and so do\n"
                           "the archives' entries; the scripts that use a new ID name are compiled again\n"
                           "by the next build. An\n"
                           "ID name another file has is refused, and so is a name that a sibling has,\n"
                           "an empty one or one with '/'. When scripts of the project name the old ID\n"
                           "name, their lines are listed and nothing is renamed; --force renames anyway,\n"
                           "and the build then fails at those lines. When the project has a header\n"
                           "directory, its headers are written again.\n",
                           &RunRename};
const RzCommandRegistrar renameRegistrar(kRename);

int RunRename(RzContext& context, std::vector<std::string>& args)
{
    std::string idName, error;
    bool hasIDName = std::find(args.begin(), args.end(), "--id-name") != args.end();
    if (!TakeOption(args, "--id-name", &idName, &error))
        return RzUsageError(kRename, error);
    const bool force = TakeFlag(args, "--force");
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kRename, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(kRename, "expected PROJECT.pro OBJECT NAME");
    const std::string name = args[2];
    return Edit(
        context, args[0],
        [&](RzSession& session, Lines& done) {
            CDOb* object = RzFindObject(session.Root(), args[1], "object");
            if (object == nullptr)
                return RZ_EXIT_FAILED;
            if (!CheckName(object->GetParent(), object, name, &error))
                return RzFail(error);
            std::string newIDName = object->GetIDName();
            if (hasIDName) {
                if (!object->IsFile())
                    return RzFail("only files have ID names of their own; '" + RzObjectPath(object) + "' is not one");
                newIDName = GivenIDName(idName, done);
            }
            if (object->IsFile() && newIDName != object->GetIDName())
                if (CDOb* user = TavFindIDNameUser(session.Root(), object, newIDName))
                    return RzFail("the ID name " + newIDName + " is used by '" + RzObjectPath(user) + "' already");
            std::string before = RzObjectPath(object);
            if (object->IsFile() && newIDName != object->GetIDName() &&
                TavFindIDNameUser(session.Root(), object, object->GetIDName()) == nullptr)
                if (int status = RzRefuseOrphaning(FindUsesOf(session.Root(), {object->GetIDName()}),
                                                   "renaming the ID name " + object->GetIDName() + " of '" + before + "'",
                                                   force))
                    return status;
            object->SetName(name.c_str());
            object->SetIDName(newIDName.c_str());
            session.Doc()->SetModifiedFlag();
            done.push_back(
                "renamed " + before + " to " + RzObjectPath(object) +
                (object->IsFile() ? " (" + newIDName + ", ID " + std::to_string(object->GetID()) + ")" : ""));
            return RZ_EXIT_OK;
        },
        [](RzSession& session) {
            if (!session.Root()->m_HeaderDir.empty())
                session.Root()->WriteResourceHeaders();
        });
}

// ---------------------------------------------------------------- move, copy

int RunMove(RzContext& context, std::vector<std::string>& args);
int RunCopy(RzContext& context, std::vector<std::string>& args);

const RzCommand kMove = {"move", "move an object into another group or folder",
                         "Usage: rizuzida move PROJECT.pro OBJECT TARGET\n\n"
                         "Moves OBJECT (a folder or a file) with everything below it to the end of\n"
                         "TARGET, a group or folder of the same resource type, as a drag in the\n"
                         "project tree does. The objects keep their IDs and ID names. Refused: the\n"
                         "root, groups, a target of another type, a file as target, and a target\n"
                         "inside OBJECT.\n",
                         &RunMove};
const RzCommand kCopy = {"copy", "copy an object into a group or folder",
                         "Usage: rizuzida copy PROJECT.pro OBJECT TARGET [--name NAME]\n\n"
                         "Copies OBJECT (a folder or a file) with everything below it to the end of\n"
                         "TARGET, as a drag with Ctrl held in the project tree does. Every copied\n"
                         "object gets a new ID and keeps its ID name and settings; give the copies\n"
                         "their own ID names with 'rizuzida rename'. --name names the copy (needed\n"
                         "when TARGET holds an object of the same name). Refused as for 'move'.\n",
                         &RunCopy};
const RzCommandRegistrar moveRegistrar(kMove);
const RzCommandRegistrar copyRegistrar(kCopy);

int CountIDs(CDOb* node, std::string* list)
{
    int count = 0;
    if (node->IsFile()) {
        *list += (list->empty() ? "" : ", ") + node->GetIDName() + " " + std::to_string(node->GetID());
        ++count;
    }
    for (CDOb* child : node->GetChildList())
        count += CountIDs(child, list);
    return count;
}

int MoveOrCopy(RzContext& context, std::vector<std::string>& args, const RzCommand& command, bool copy)
{
    std::string newName, error;
    if (copy && !TakeOption(args, "--name", &newName, &error))
        return RzUsageError(command, error);
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(command, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(command, "expected PROJECT.pro OBJECT TARGET");
    return Edit(context, args[0], [&](RzSession& session, Lines& done) {
        CDOb* object = RzFindObject(session.Root(), args[1], "object");
        if (object == nullptr)
            return RZ_EXIT_FAILED;
        CDOb* target = RzFindObject(session.Root(), args[2], "group or folder");
        if (target == nullptr)
            return RZ_EXIT_FAILED;
        if (std::string refusal = TavDropRefusal(object, target); !refusal.empty())
            return RzFail(refusal);
        const std::string name = newName.empty() ? object->GetName() : newName;
        if (!CheckName(target, copy ? nullptr : object, name, &error))
            return RzFail(error);
        std::string before = RzObjectPath(object);
        if (target->AcceptDroppedObject(object, copy ? 1 : 0) != 1)
            return RzFail("'" + RzObjectPath(target) + "' refused '" + before + "'");
        CDOb* placed = target->GetChildList().empty() ? nullptr : target->GetChildList().back();
        if (placed == nullptr || (copy && placed == object))
            return RzFail("'" + before + "' could not be copied");
        placed->SetName(name.c_str());
        session.Doc()->SetModifiedFlag();
        if (copy) {
            std::string ids;
            int files = CountIDs(placed, &ids);
            done.push_back("copied " + before + " to " + RzObjectPath(placed) +
                           (files > 0 ? " (new IDs: " + ids + ")" : ""));
        } else {
            done.push_back("moved " + before + " to " + RzObjectPath(placed));
        }
        return RZ_EXIT_OK;
    });
}

int RunMove(RzContext& context, std::vector<std::string>& args)
{
    return MoveOrCopy(context, args, kMove, false);
}

int RunCopy(RzContext& context, std::vector<std::string>& args)
{
    return MoveOrCopy(context, args, kCopy, true);
}

// ---------------------------------------------------------------- new-folder

int RunNewFolder(RzContext& context, std::vector<std::string>& args);

const RzCommand kNewFolder = {"new-folder", "make a folder in a group or folder",
                              "Usage: rizuzida new-folder PROJECT.pro PARENT NAME [--index N]\n\n"
                              "Makes the folder NAME at the end of PARENT, a group or folder. --index\n"
                              "sets its folder index, which the default ID names of the files added\n"
                              "below it carry (0, the default, takes the parent's). Set its other\n"
                              "settings with 'rizuzida set'.\n",
                              &RunNewFolder};
const RzCommandRegistrar newFolderRegistrar(kNewFolder);

int RunNewFolder(RzContext& context, std::vector<std::string>& args)
{
    std::string index, error;
    bool hasIndex = std::find(args.begin(), args.end(), "--index") != args.end();
    if (!TakeOption(args, "--index", &index, &error))
        return RzUsageError(kNewFolder, error);
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kNewFolder, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(kNewFolder, "expected PROJECT.pro PARENT NAME");
    return Edit(context, args[0], [&](RzSession& session, Lines& done) {
        CDOb* parent = RzFindObject(session.Root(), args[1], "group or folder");
        if (parent == nullptr)
            return RZ_EXIT_FAILED;
        if (!parent->IsGroup() && !parent->IsFolder())
            return RzFail("folders go into groups and folders only; '" + RzObjectPath(parent) + "' is neither");
        if (!CheckName(parent, nullptr, args[2], &error))
            return RzFail(error);
        CDOb* folder = session.Doc()->CreateFolderBelow(parent);
        if (folder == nullptr)
            return RzFail("no folder can be made in '" + RzObjectPath(parent) + "'");
        folder->SetName(args[2].c_str());
        if (hasIndex && !RzSetObjectValue(folder, "FolderIndex", index, &error))
            return RzFail(error);
        done.push_back("made folder " + RzObjectPath(folder));
        return RZ_EXIT_OK;
    });
}

// ---------------------------------------------------------------- new-file

int RunNewFile(RzContext& context, std::vector<std::string>& args);

const RzCommand kNewFile = {"new-file", "make a resource for a file of any name",
                            "Usage: rizuzida new-file PROJECT.pro PARENT FILE [--name NAME] [--id-name IDNAME]\n\n"
                            "Makes a resource at the end of PARENT, a group or folder, for FILE, as the\n"
                            "tree's New File command does: whatever its extension (unlike 'add', which\n"
                            "takes only the extensions of the type), and whether or not the file exists\n"
                            "yet. The name is NAME or FILE's name. The ID name is IDNAME or the type's\n"
                            "prefix, the folder's index (or name) and '_', and the name without its\n"
                            "extension, in capitals. Either way a character a C name cannot hold\n"
                            "becomes '_', as 'add' makes ID names.\n",
                            &RunNewFile};
const RzCommandRegistrar newFileRegistrar(kNewFile);

int RunNewFile(RzContext& context, std::vector<std::string>& args)
{
    std::string name, idName, error;
    if (!TakeOption(args, "--name", &name, &error) || !TakeOption(args, "--id-name", &idName, &error))
        return RzUsageError(kNewFile, error);
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kNewFile, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(kNewFile, "expected PROJECT.pro PARENT FILE");
    const std::string path = RzAbsolutePath(args[2]);
    if (name.empty())
        name = std::filesystem::path(path).filename().string();
    return Edit(context, args[0], [&](RzSession& session, Lines& done) {
        CDOb* parent = RzFindObject(session.Root(), args[1], "group or folder");
        if (parent == nullptr)
            return RZ_EXIT_FAILED;
        if (!parent->IsGroup() && !parent->IsFolder())
            return RzFail("files go into groups and folders only; '" + RzObjectPath(parent) + "' is neither");
        if (!CheckName(parent, nullptr, name, &error))
            return RzFail(error);
        if (std::string problem = parent->FindUnstorableDropped(path.c_str()); !problem.empty())
            return RzFail("cannot make '" + args[2] + "': " + problem);
        if (!idName.empty()) {
            idName = GivenIDName(idName, done);
        } else {
            std::string tag;
            if (auto* folder = dynamic_cast<CDObFolder*>(parent))
                tag = folder->GetFolderIndex() != 0 ? std::to_string(folder->GetFolderIndex()) : folder->GetName();
            std::string base = name;
            if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
                base.erase(dot);
            idName = parent->GetIDNameStub() + (tag.empty() ? "" : tag + "_") + base;
            // Made from the file's name as 'add' makes it.
            MakeValidHeaderIDName(idName);
        }
        if (CDOb* user = TavFindIDNameUser(session.Root(), nullptr, idName))
            return RzFail("the ID name " + idName + " is used by '" + RzObjectPath(user) + "' already");
        auto* file = dynamic_cast<CDObFile*>(session.Doc()->CreateFileBelow(parent));
        if (file == nullptr)
            return RzFail("no file can be made in '" + RzObjectPath(parent) + "'");
        file->SetName(name.c_str());
        file->SetPath(path.c_str());
        file->SetIDName(idName.c_str());
        done.push_back("made " + RzObjectPath(file) + " (" + idName + ", ID " + std::to_string(file->GetID()) + ")");
        return RZ_EXIT_OK;
    });
}

// ---------------------------------------------------------------- startup

int RunStartup(RzContext& context, std::vector<std::string>& args);

const RzCommand kStartup = {"startup", "make a resource the project's startup resource",
                            "Usage: rizuzida startup PROJECT.pro OBJECT\n\n"
                            "Makes the file OBJECT the project's startup resource. The next link\n"
                            "writes its ID into the header of the first archive.\n",
                            &RunStartup};
const RzCommandRegistrar startupRegistrar(kStartup);

int RunStartup(RzContext& context, std::vector<std::string>& args)
{
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kStartup, "unknown option '" + option + "'");
    if (args.size() != 2)
        return RzUsageError(kStartup, "expected PROJECT.pro OBJECT");
    return Edit(context, args[0], [&](RzSession& session, Lines& done) {
        CDOb* object = RzFindObject(session.Root(), args[1], "resource");
        if (object == nullptr)
            return RZ_EXIT_FAILED;
        if (!object->IsFile())
            return RzFail("only a file can be the startup resource; '" + RzObjectPath(object) + "' is not one");
        // The archives are closed here; the link stamps the ID into the first one.
        session.Root()->m_StartupID = object->GetID();
        session.Doc()->SetModifiedFlag();
        done.push_back(object->GetFileTypeName() + " " + object->GetIDName() +
                       " is now the project startup resource (ID=" + std::to_string(object->GetID()) + ").");
        return RZ_EXIT_OK;
    });
}

} // namespace
