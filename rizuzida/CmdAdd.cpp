// rizuzida add PROJECT.pro TARGET FILE|DIR...: drops files and directory
// trees onto a group or folder, as onto the project tree.
#include "Edits/CreateEdits.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzEdit.h"
#include "RzProject.h"
#include "RzTerminalText.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Turns the command line into options and operands, then makes a single add edit on the project
// inside RzEditProject. The descriptor carries a pointer to this handler and the registrar hands
// the descriptor over during static initialization, so the handler is not called by name here. The
// lambda finds the target, runs the edit and prints what was left out before it decides between
// failure and success. The count and the target's place leave the lambda through locals, because
// the summary is printed only once RzEditProject has answered OK.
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

// Names what the add left out, one line each, as the edit found it.
void PrintLeftOut(const std::vector<CTavLeftOut>& leftOut)
{
    // A non-empty presentAs marks a file left out because the project has it already. Only that
    // case gets the --again hint, as the option would not help with another reason.
    for (const CTavLeftOut& file : leftOut) {
        if (!file.presentAs.empty())
            std::fputs(RzTerminalSafe("rizuzida: left out '" + file.path + "': " + file.reason +
                                          " (--again adds it once more)\n",
                                      true)
                           .c_str(),
                       stderr);
        else
            std::fprintf(stderr, "rizuzida: left out '%s': %s\n", RzTerminalSafe(file.path).c_str(),
                         RzTerminalSafe(file.reason).c_str());
    }
}

int RunAdd(RzContext& context, std::vector<std::string>& args)
{
    CTavAddEdit::Options options;
    // Both names are references into options, so parsing writes straight into what the edit
    // receives. Their addresses also tell below which of the two options is being read.
    std::string& archive = options.archive;
    std::string& compression = options.compression;
    std::vector<std::string> operands;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--again") {
            options.again = true;
        } else if (args[i] == "--archive" || args[i] == "--compression") {
            // Checked before the ++i below, so an option standing last gives a usage error instead
            // of a read past the end.
            if (i + 1 >= args.size())
                return RzUsageError(kAdd, args[i] + " needs a value");
            std::string& value = args[i] == "--archive" ? archive : compression;
            value = args[++i];
            // The size test comes first, so an empty value is refused before value[0] is looked
            // at. For --archive, "8" passes, "9" fails on the range and "10" fails on the size.
            bool valid = value.size() == 1 &&
                         (&value == &archive ? value[0] >= '1' && value[0] <= '8' : value[0] == '0' || value[0] == '1');
            if (!valid)
                return RzUsageError(kAdd,
                                    &value == &archive ? "archive numbers are 1 to 8" : "--compression takes 0 or 1");
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            // A lone "-" is too short to count as an option and becomes an operand.
            return RzUsageError(kAdd, "unknown option '" + args[i] + "'");
        } else {
            operands.push_back(args[i]);
        }
    }
    // Project, target and at least one path. The lambda relies on this when it reads operands[1]
    // and starts its range at begin() + 2.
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
        // The operands as typed stay in options.shown, and paths holds the absolute form of each
        // at the same index. Both must be filled before the edit is constructed from them.
        options.shown.assign(operands.begin() + 2, operands.end());
        std::vector<std::string> paths;
        for (const std::string& operand : options.shown)
            paths.push_back(RzAbsolutePath(operand));
        CTavAddEdit edit(*session.Root(), target, std::move(paths), options);
        std::string error;
        const bool made = TavMakeEdit(edit, &error);
        // Printed before the result is tested, so the reasons also appear when the edit fails, for
        // example because every file was left out.
        PrintLeftOut(edit.LeftOut());
        if (!made)
            return RzFail(error);
        // Reached only after a successful edit; the failure returns above leave the document
        // unmarked.
        session.Doc()->SetModifiedFlag();
        added = edit.AddedFiles();
        // Taken here because target belongs to the session's tree, which the code after
        // RzEditProject has no access to.
        place = RzObjectPath(target);
        return RZ_EXIT_OK;
    });
    if (status == RZ_EXIT_OK && !context.options.quiet)
        std::printf("%d resource%s added to '%s'\n", added, added == 1 ? "" : "s", RzTerminalSafe(place).c_str());
    return status;
}

} // namespace
