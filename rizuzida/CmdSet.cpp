// rizuzida set PROJECT.pro KEY VALUE: one of the root's settings.
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "ProjView/SettingChecks.h"
#include "Tavdoc/ProjectDoc.h"
#include "Edits/SettingEdits.h"
#include "Tavdoc/ProjectEdit.h"
#include "RzEdit.h"
#include "RzFileForm.h"
#include "RzProject.h"
#include "RzScriptCheck.h"
#include "TavFormat.h"
#include "TavRootSettingTable.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Changes one setting of a project's root or of an object in it, or converts the project file
// between its verbose and compact forms. RunSet takes its options out first, so the number of
// arguments left picks the form: one converts, three set a root key, four an object's key. A set
// runs inside RzEditProject's callback: list the unusable settings, make the edit, refuse it if
// scripts still use the old ID name, then list again to find what to warn about. Notes and
// warnings leave the callback in variables of RunSet and are printed once the edit has succeeded.
bool RzSetRootValue(CDObRoot& root, const std::string& key, const std::string& value, std::string* error,
                    bool asWritten)
{
    return TavSetRootValue(root, key, value, error, asWritten);
}

std::string RzRootKeyList()
{
    return TavRootKeyList();
}

namespace {

// Declared ahead because kSet stores its address, while its body in turn names kSet in the usage
// errors.
int RunSet(RzContext& context, std::vector<std::string>& args);

const RzCommand kSet = {"set", "change one of a project's or an object's settings",
                        "Usage: rizuzida set PROJECT.pro KEY VALUE [--relative]\n"
                        "       rizuzida set PROJECT.pro OBJECT KEY VALUE [--force]\n"
                        "       rizuzida set PROJECT.pro --verbose|--compact\n\n"
                        "The second form sets one of an object's settings as its property pages do\n"
                        "(see 'rizuzida get PROJECT.pro OBJECT' for its keys, any case; OBJECT is a\n"
                        "place such as Bitmap/sprites/hero.bmp, an ID, or an ID name). A value the\n"
                        "page refuses changes nothing. A value the page keeps although no build can\n"
                        "use it (an ArchiveIndex of 0 or 9) is kept with a warning; so is an archive\n"
                        "name that names a folder, and a StartupID that no resource has. An IDName\n"
                        "is made a C identifier (any other character becomes '_'); one another file\n"
                        "has is refused. When scripts of the project name the old ID name, their\n"
                        "lines are listed and nothing is changed; --force sets it anyway, and the\n"
                        "build then fails at those lines.\n\n"
                        "The first form sets one of the project root's settings. Directories\n"
                        "are made absolute (--relative keeps a relative one as written: it lies in\n"
                        "the project file's folder, so the project can be copied elsewhere); archive\n"
                        "names are relative to TargetDir. ArchiveIndex and Compression are the root's\n"
                        "link settings, inherited by everything below.\n\n"
                        "The third form converts the project file to the verbose form (one named\n"
                        "value a line) or the compact one and changes nothing else. Every other\n"
                        "edit saves the file in the form it was read in.\n\n"
                        "Keys, in any case:\n",
                        &RunSet};

// As warnings: the unusable settings of `after` that `before` did not have,
// and the one just set (`key` of `object`) when it is one of them.
std::vector<std::string> NewProblems(const std::vector<CUnusableSetting>& before,
                                     const std::vector<CUnusableSetting>& after, const CDOb* object,
                                     const std::string& key)
{
    std::vector<std::string> warnings;
    for (const CUnusableSetting& setting : after) {
        // A problem counts as old only if object, setting, value and problem all match. An
        // ArchiveIndex going from 0 to 9 is therefore new, while a 9 that was there before a
        // change of Compression stays unmentioned.
        bool known = std::any_of(before.begin(), before.end(), [&](const CUnusableSetting& old) {
            return old.m_pObject == setting.m_pObject && old.m_Setting == setting.m_Setting &&
                   old.m_Value == setting.m_Value && old.m_Problem == setting.m_Problem;
        });
        // Setting a bad value again, say 9 over 9, is known from before but still warned about,
        // since the user has just asked for it. The key is compared without case because it
        // arrives as typed.
        if (!known || (setting.m_pObject == object && strcasecmp(setting.m_Setting.c_str(), key.c_str()) == 0))
            warnings.push_back(TavDescribeUnusableSetting(setting));
    }
    return warnings;
}

int RunSet(RzContext& context, std::vector<std::string>& args)
{
    std::vector<std::string> warnings;
    bool relative = false;
    if (auto it = std::find(args.begin(), args.end(), "--relative"); it != args.end()) {
        relative = true;
        args.erase(it);
    }
    bool force = false;
    if (auto it = std::find(args.begin(), args.end(), "--force"); it != args.end()) {
        force = true;
        args.erase(it);
    }
    // The form alone: "--verbose" is the global switch, which means the form
    // here, and only here among the edits.
    bool compact = false;
    if (auto it = std::find(args.begin(), args.end(), "--compact"); it != args.end()) {
        compact = true;
        args.erase(it);
    }
    if (compact && context.options.verbose)
        return RzUsageError(kSet, "--verbose and --compact exclude each other");
    // With a key and value present, --verbose keeps its global meaning and the edit goes on below;
    // --compact has no such second meaning, so it leads into this branch whatever the count.
    if (compact || (context.options.verbose && args.size() == 1)) {
        // This also catches --compact without a project, so args[0] exists below.
        if (args.size() != 1 || relative)
            return RzUsageError(kSet, "the form is converted alone: set PROJECT.pro --verbose|--compact");
        return RzConvertFileForm(context, args[0], compact ? TavFileForm::compact : TavFileForm::verbose);
    }
    // Four arguments are checked against the object form and every other count against the root
    // form. The callback indexes args on the strength of this check.
    if (int status =
            RzExpectArgs(kSet, args, args.size() == 4 ? "PROJECT.pro OBJECT KEY VALUE" : "PROJECT.pro KEY VALUE"))
        return status;
    // Filled inside the callback but declared out here, so that nothing is printed for an edit
    // that RzEditProject reports as failed.
    std::vector<std::string> notes;
    int status = RzEditProject(context, args[0], [&](RzSession& session) {
        std::string error;
        CDOb* object = session.Root();
        // With three arguments the object stays the root, so both forms share the code that
        // follows.
        if (args.size() == 4 && (object = RzFindObject(session.Root(), args[1], "object")) == nullptr)
            return RZ_EXIT_FAILED;
        // Counted from the end because OBJECT shifts the positions: key and value are args[1] and
        // args[2] of three, args[2] and args[3] of four.
        const std::string& key = args[args.size() - 2];
        const std::string& value = args.back();
        // Has to be taken before TavMakeEdit, or NewProblems would have nothing to tell old
        // problems from new ones.
        const std::vector<CUnusableSetting> before = TavFindUnusableSettings(*session.Root());
        CTavSetKeyEdit edit(*session.Root(), object, key, value, relative);
        // A copy taken before the edit: the refusal message below names both the old ID name and
        // the new one, which GetIDName returns by then.
        const std::string oldIDName = object->GetIDName();
        if (!TavMakeEdit(edit, &error))
            return RzFail(error);
        // As a rename with a new ID name: the script lines that use the old
        // one keep it unless forced. Nothing is saved on a refusal.
        if (int refused = RzRefuseOrphaning(edit.Orphaned(),
                                            "setting the ID name " + oldIDName + " of '" + RzObjectPath(object) +
                                                "' to " + object->GetIDName(),
                                            force)) {
            // The edit has already been made in memory by the time orphaned lines can be listed,
            // so a refusal has to take it back before returning.
            edit.Undo();
            return refused;
        }
        notes = edit.Done();
        warnings = NewProblems(before, TavFindUnusableSettings(*session.Root()), object, key);
        // Reached only by an edit that was made and not refused; both failing paths return earlier
        // and leave the flag alone.
        session.Doc()->SetModifiedFlag();
        return RZ_EXIT_OK;
    });
    if (status != RZ_EXIT_OK)
        return status;
    // Quiet silences the notes only; the warnings below are printed regardless.
    if (!context.options.quiet)
        for (const std::string& note : notes)
            std::printf("%s\n", note.c_str());
    // Kept as typed, as the pages keep it; said at once rather than at the build.
    std::fflush(stdout);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "rizuzida: warning: %s\n", warning.c_str());
    return RZ_EXIT_OK;
}

// The usage text ends with the key list, which is only known at run time.
struct SetRegistrar {
    SetRegistrar()
    {
        // Static because command.usage keeps only a pointer into this string, which must stay
        // valid after the constructor returns.
        static std::string usage = std::string(kSet.usage) + RzRootKeyList();
        RzCommand command = kSet;
        command.usage = usage.c_str();
        RzRegisterCommand(command);
    }
} const registrar;

}  // namespace
