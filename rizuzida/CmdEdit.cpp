// The tree commands of the project: remove, rename, move, copy, new-folder
// and startup, each as the project tree does it, under the project's lock
// and saved only when the whole command succeeded.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "Edits/CreateEdits.h"
#include "Edits/SettingEdits.h"
#include "Edits/TreeEdits.h"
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
#include <memory>
#include <optional>
#include <set>

namespace {

// Turns command-line words into edits of a project's object tree. Each Run function takes its own
// options out of the argument list, rejects what still looks like an option, checks the number of
// operands and then calls Edit with a lambda that finds the objects and builds the edit. Edit runs
// that lambda inside RzEditProject, checks and applies the result, and prints the collected lines
// once the status is known. The options have to go first, because the operands are read by
// position afterwards. A registrar at namespace scope ties each command's table to its function.
const char* const kObjectText = "OBJECT is a place below the project root (Bitmap/sprites/hero.bmp; it may\n"
                                "start with the project's name or \"Project\"), an ID, or an ID name.\n";

// Cuts the first `name` and the word after it out of `args`, so that the operands close up:
// {p.pro, --name, x, obj} becomes {p.pro, obj} with *value = x. A second use of the same option
// stays in the list, and UnknownOption then reports it. The word after the option is taken as it
// is, even when it starts with '-'.
bool TakeOption(std::vector<std::string>& args, const std::string& name, std::string* value, std::string* error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != name)
            continue;
        // The option is the last word, so there is nothing to take; `args` is left unchanged.
        if (i + 1 >= args.size()) {
            *error = name + " needs a value";
            return false;
        }
        *value = args[i + 1];
        // Erases the half-open range [i, i + 2), the option and its value. The value is copied
        // before this, since the erase moves the later words down.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
        return true;
    }
    // A missing option is no error and leaves *value as it was. A caller that must tell "not
    // given" from "given as empty" has to search `args` before this call.
    return true;
}

// Removes one occurrence only. A flag given twice leaves its second copy behind, which
// UnknownOption then rejects.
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
    // A single "-" and an empty word pass as operands; a longer word that starts with '-' counts
    // as an option wherever it stands. This has to run after the TakeOption and TakeFlag calls, or
    // it would reject the command's own options.
    for (const std::string& arg : args)
        if (arg.size() > 1 && arg[0] == '-')
            return arg;
    // Empty means that no option was left. It cannot be mistaken for a match, since a match has at
    // least two characters.
    return {};
}

using Lines = std::vector<std::string>;

// An ID name given on the command line, made one a header can hold; when a
// character had to be replaced, a line says so.
std::string GivenIDName(const std::string& given, Lines& done)
{
    // Both copies start from the same text and are changed in place. The comparison is between the
    // two results and not with `given`, so a change that both functions make produces no message;
    // only what the header form alters beyond the plain form does.
    std::string plain = given, made = given;
    MakeValidIDName(plain);
    MakeValidHeaderIDName(made);
    // The line is added to `done` and not printed here, so it appears only if the whole edit
    // succeeds.
    if (made != plain)
        done.push_back("the ID name '" + plain + "' is stored as " + made +
                       " (a header takes letters, digits and '_' only)");
    return made;
}

// One edit under RzEditProject: `make` finds its objects and makes the
// edit (null: it said why not); the edit is checked, its script lines
// refused unless `force`, applied, and the lines it reports are printed
// once the project is saved.
using MakeEdit = std::function<std::unique_ptr<CTavEdit>(RzSession&, Lines&)>;
using OrphanedBy = std::function<std::vector<CScriptReference>(CTavEdit&, std::string&)>;

int Edit(RzContext& context, const std::string& path, const MakeEdit& make, const OrphanedBy& orphaned = {},
         bool force = false, const std::function<void(RzSession&)>& afterSave = {})
{
    // Lives outside the lambda because the lines are printed only after RzEditProject has
    // returned, when the outcome is known.
    Lines done;
    int status = RzEditProject(
        context, path,
        [&](RzSession& session) {
            std::unique_ptr<CTavEdit> edit = make(session, done);
            // `make` has already reported its reason, so only the status is passed on; a second
            // message here would repeat it.
            if (edit == nullptr)
                return RZ_EXIT_FAILED;
            // Comes before the script test, so that an edit the tree does not allow is refused for
            // that reason and not with a list of script lines.
            if (std::string refusal = edit->Check(); !refusal.empty())
                return RzFail(refusal);
            // An empty function means that the edit cannot take an ID name away from a script.
            // Only remove and rename pass one; the other commands go straight to Apply.
            if (orphaned) {
                std::string what;
                std::vector<CScriptReference> uses = orphaned(*edit, what);
                // Zero lets the edit go on. Another value becomes the status of the command, and
                // it is returned before Apply has touched the tree.
                if (int refused = RzRefuseOrphaning(uses, what, force))
                    return refused;
            }
            std::string error;
            if (!edit->Apply(&error))
                return RzFail(error);
            // Set only after Apply succeeded, so a refused or failed edit does not mark the
            // document as modified.
            session.Doc()->SetModifiedFlag();
            // Read after Apply and appended, so lines that `make` recorded, such as an altered ID
            // name, are printed before the edit's own. Both calls of Done() must give the same
            // container, since the iterators form one range.
            done.insert(done.end(), edit->Done().begin(), edit->Done().end());
            return RZ_EXIT_OK;
        },
        afterSave);
    // The lines hold object names and command-line text, so each one goes through RzTerminalSafe
    // before it reaches the terminal.
    if (status == RZ_EXIT_OK && !context.options.quiet)
        for (const std::string& line : done)
            std::printf("%s\n", RzTerminalSafe(line).c_str());
    return status;
}

// ---------------------------------------------------------------- remove

std::string Listed(const std::vector<CDOb*>& objects)
{
    // Builds a quoted list: two objects give 'A/b', 'A/c'. While `text` is empty only the opening
    // quote is added, which keeps a separator from standing in front of the first path; an empty
    // vector gives an empty string.
    std::string text;
    for (CDOb* object : objects)
        text += (text.empty() ? "'" : ", '") + RzObjectPath(object) + "'";
    return text;
}

// Declared ahead because the two need each other: the table holds the function's address, and the
// function passes the table to RzUsageError.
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
// Constructed during static initialization. Objects in one file are initialized in the order of
// their definitions, so the table has to stand above its registrar.
const RzCommandRegistrar removeRegistrar(kRemove);

int RunRemove(RzContext& context, std::vector<std::string>& args)
{
    // TakeFlag stands on the left so that --yes leaves `args` even when there is no user
    // interface; the other way round it would remain and be rejected as an unknown option.
    if (TakeFlag(args, "--yes") && context.ui != nullptr)
        context.ui->SetForcedAnswer(true);
    const bool force = TakeFlag(args, "--force");
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kRemove, "unknown option '" + option + "'");
    // At least two words: the project and one object. Every word from args[1] on is an object to
    // remove.
    if (args.size() < 2)
        return RzUsageError(kRemove, "expected PROJECT.pro OBJECT...");
    return Edit(
        context, args[0],
        [&](RzSession& session, Lines&) -> std::unique_ptr<CTavEdit> {
            // All objects are looked up before the edit is built, so one that cannot be found ends
            // the command while the tree is still whole.
            std::vector<CDOb*> objects;
            for (size_t i = 1; i < args.size(); ++i) {
                CDOb* object = RzFindObject(session.Root(), args[i], "object");
                if (object == nullptr)
                    return nullptr;
                objects.push_back(object);
            }
            // One edit takes the entire list, which is what lets Check and Apply treat the removal
            // as a single step that succeeds or fails as a whole.
            auto edit = std::make_unique<CTavRemoveEdit>(*session.Root(), objects);
            // The command line names the group it keeps.
            if (std::string refusal = edit->Check(); !refusal.empty()) {
                // Refused() can be null, so it is tested before IsGroup. The path is added only
                // for a group, to show which of several operands stopped the command.
                if (edit->Refused() != nullptr && edit->Refused()->IsGroup())
                    refusal += " ('" + RzObjectPath(edit->Refused()) + "' is a group)";
                // Reported here, and null is returned, so that Edit does not run its own Check on
                // this edit and print the refusal again without the path.
                RzFail(refusal);
                return nullptr;
            }
            return edit;
        },
        [](CTavEdit& edit, std::string& what) {
            // The cast holds because the lambda above returns no other kind of edit. If it ever
            // builds another one, this has to change with it.
            auto& remove = static_cast<CTavRemoveEdit&>(edit);
            what = "removing " + Listed(remove.Removed());
            return remove.Orphaned();
        },
        force);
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
    // Looked up before TakeOption removes the option. It keeps an explicit empty value apart from
    // an option that was not given, which `idName` alone could not show.
    bool hasIDName = std::find(args.begin(), args.end(), "--id-name") != args.end();
    // Taken before --force, so that the word after --id-name is its value whatever it looks like.
    if (!TakeOption(args, "--id-name", &idName, &error))
        return RzUsageError(kRename, error);
    const bool force = TakeFlag(args, "--force");
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kRename, "unknown option '" + option + "'");
    // Counts what is left after the options: "p.pro 12 hero --id-name X" starts as five words and
    // ends as three, the project, the object and the new name.
    if (args.size() != 3)
        return RzUsageError(kRename, "expected PROJECT.pro OBJECT NAME");
    const std::string name = args[2];
    return Edit(
        context, args[0],
        [&](RzSession& session, Lines& done) -> std::unique_ptr<CTavEdit> {
            CDOb* object = RzFindObject(session.Root(), args[1], "object");
            if (object == nullptr)
                return nullptr;
            // Stays without a value when --id-name was not given, which tells the edit to keep the
            // present ID name.
            std::optional<std::string> newIDName;
            // Only a file's ID name is put into header form. For another object the text is handed
            // on unchanged, so no line claims that it was stored in some form.
            if (hasIDName && object->IsFile())
                newIDName = GivenIDName(idName, done);
            else if (hasIDName)
                newIDName = idName;
            return std::make_unique<CTavRenameEdit>(*session.Root(), object, name, newIDName);
        },
        [](CTavEdit& edit, std::string& what) {
            // Runs between Check and Apply, so GetIDName still gives the old name, the one the
            // scripts use.
            auto& rename = static_cast<CTavRenameEdit&>(edit);
            what = "renaming the ID name " + rename.Object()->GetIDName() + " of '" + RzObjectPath(rename.Object()) + "'";
            return rename.Orphaned();
        },
        force,
        [](RzSession& session) {
            // Passed to RzEditProject as the step after saving. It depends only on the header
            // directory being set, so a rename that leaves the ID name alone writes the headers as
            // well.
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
// Each command has its own table and registrar, although both run through MoveOrCopy.
const RzCommandRegistrar moveRegistrar(kMove);
const RzCommandRegistrar copyRegistrar(kCopy);

// Holds the common part of both commands. `copy` decides whether --name is accepted and which form
// of CTavMoveEdit is built; `command` serves the usage errors, so that they belong to the command
// the user typed.
int MoveOrCopy(RzContext& context, std::vector<std::string>& args, const RzCommand& command, bool copy)
{
    std::string newName, error;
    // For a move the option is not taken at all. It therefore stays in `args`, and UnknownOption
    // rejects it just below.
    if (copy && !TakeOption(args, "--name", &newName, &error))
        return RzUsageError(command, error);
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(command, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(command, "expected PROJECT.pro OBJECT TARGET");
    // No script test is passed: a moved object keeps its ID name, and a copy leaves the original
    // where it is, so the scripts lose no name.
    return Edit(context, args[0], [&](RzSession& session, Lines&) -> std::unique_ptr<CTavEdit> {
        CDOb* object = RzFindObject(session.Root(), args[1], "object");
        if (object == nullptr)
            return nullptr;
        CDOb* target = RzFindObject(session.Root(), args[2], "group or folder");
        if (target == nullptr)
            return nullptr;
        // `newName` is empty for every move and for a copy without --name.
        return std::make_unique<CTavMoveEdit>(*session.Root(), object, target, copy, newName);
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
    // Searched before TakeOption takes the option away, so that an empty value given for --index
    // reaches the edit as a value and is not treated as a missing option.
    bool hasIndex = std::find(args.begin(), args.end(), "--index") != args.end();
    if (!TakeOption(args, "--index", &index, &error))
        return RzUsageError(kNewFolder, error);
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kNewFolder, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(kNewFolder, "expected PROJECT.pro PARENT NAME");
    return Edit(context, args[0], [&](RzSession& session, Lines&) -> std::unique_ptr<CTavEdit> {
        CDOb* parent = RzFindObject(session.Root(), args[1], "group or folder");
        if (parent == nullptr)
            return nullptr;
        // The index travels as text, without a check that it is a number; std::nullopt stands for
        // an option that was not given.
        return std::make_unique<CTavNewFolderEdit>(*session.Root(), parent, args[2], false,
                                                   hasIndex ? std::optional<std::string>(index) : std::nullopt);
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
    // The options are taken in this order, and || stops at the first one without a value, so
    // `error` names that option.
    if (!TakeOption(args, "--name", &name, &error) || !TakeOption(args, "--id-name", &idName, &error))
        return RzUsageError(kNewFile, error);
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kNewFile, "unknown option '" + option + "'");
    if (args.size() != 3)
        return RzUsageError(kNewFile, "expected PROJECT.pro PARENT FILE");
    // The operand is made absolute before the edit is built, so the edit receives a full path and
    // not one that depends on the current folder.
    const std::string path = RzAbsolutePath(args[2]);
    // An empty --name counts as not given. The name is then the last part of the path, with its
    // extension: /art/hero.bmp gives hero.bmp.
    if (name.empty())
        name = std::filesystem::path(path).filename().string();
    return Edit(context, args[0], [&](RzSession& session, Lines& done) -> std::unique_ptr<CTavEdit> {
        CDOb* parent = RzFindObject(session.Root(), args[1], "group or folder");
        if (parent == nullptr)
            return nullptr;
        // Unlike in rename, an empty ID name and a missing one are the same here. Both reach the
        // edit as an empty string, and no line is recorded for them.
        if (!idName.empty())
            idName = GivenIDName(idName, done);
        return std::make_unique<CTavNewFileEdit>(*session.Root(), parent, name, path, idName);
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
    // The command has no options of its own, so any word that looks like one is an error.
    if (std::string option = UnknownOption(args); !option.empty())
        return RzUsageError(kStartup, "unknown option '" + option + "'");
    if (args.size() != 2)
        return RzUsageError(kStartup, "expected PROJECT.pro OBJECT");
    return Edit(context, args[0], [&](RzSession& session, Lines&) -> std::unique_ptr<CTavEdit> {
        // The lookup finds an object of any kind by place, ID or ID name; whether it can be the
        // startup resource is left to the edit's Check, which Edit calls.
        CDOb* object = RzFindObject(session.Root(), args[1], "resource");
        if (object == nullptr)
            return nullptr;
        // The archives are closed here; the link stamps the ID into the first one.
        return std::make_unique<CTavStartupEdit>(*session.Root(), object, false);
    });
}

} // namespace
