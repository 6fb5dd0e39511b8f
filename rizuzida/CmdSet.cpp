// rizuzida set PROJECT.pro KEY VALUE: one of the root's settings.
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/Names.h"
#include "ProjView/SettingChecks.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"
#include "RzEdit.h"
#include "RzFileForm.h"
#include "RzProject.h"
#include "TavFormat.h"
#include "TavRootSettingTable.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

bool ParseNumber(const std::string& value, long min, long max, long* out)
{
    if (value.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number < min || number > max)
        return false;
    *out = number;
    return true;
}

std::string Directory(const std::string& value, bool asWritten)
{
    // Placeholder forms and drive-letter paths are kept as they are written.
    bool keep = asWritten || value.empty() || value[0] == '$' || TavIsDriveLetterPath(value);
    std::string dir = keep ? value : RzAbsolutePath(value);
    MakeValidPath(dir);
    return dir;
}

}  // namespace

namespace {

bool Is(const std::string& key, const char* name)
{
    return strcasecmp(key.c_str(), name) == 0;
}

// The number after `prefix` in `key` (any case) when it is one digit from
// `first` to `last`, else -1.
int Numbered(const std::string& key, const char* prefix, char first, char last)
{
    const size_t length = std::strlen(prefix);
    if (key.size() != length + 1 || strncasecmp(key.c_str(), prefix, length) != 0 || key[length] < first ||
        key[length] > last)
        return -1;
    return key[length] - '0';
}

}  // namespace

bool RzSetRootValue(CDObRoot& root, const std::string& key, const std::string& value, std::string* error,
                    bool asWritten)
{
    if (Is(key, "Name")) {
        if (value.empty()) {
            *error = "the project's name cannot be empty";
            return false;
        }
        root.SetName(value.c_str());
        return true;
    }
    if (Is(key, "StartupID") || Is(key, "m_StartupID")) {
        long id = 0;
        if (!ParseNumber(value, 0, UINT_MAX > LONG_MAX ? LONG_MAX : static_cast<long>(UINT_MAX), &id)) {
            *error = "StartupID takes a resource ID";
            return false;
        }
        root.SetStartupID(static_cast<unsigned>(id));
        return true;
    }
    if (Is(key, "ArchiveIndex") || Is(key, "Compression")) {
        long number = 0;
        bool index = Is(key, "ArchiveIndex");
        if (!ParseNumber(value, -1, index ? CDObRoot::archiveCount : 1, &number) || (index && number == 0)) {
            *error = index ? "ArchiveIndex takes 1 to 8, or -1" : "Compression takes 0, 1 or -1";
            return false;
        }
        if (root.GetInfo() == nullptr) {
            *error = "the project root has no link settings";
            return false;
        }
        if (index)
            root.GetInfo()->SetArchiveIndex(static_cast<int>(number));
        else
            root.GetInfo()->SetCompression(static_cast<int>(number));
        return true;
    }
    // Archives count from 1, as everywhere on the command line.
    if (Numbered(key, "Archive", '0', '9') >= 0) {
        const int number = Numbered(key, "Archive", '1', '8');
        if (number < 0) {
            *error = "archive numbers are 1 to 8 (Archive1..Archive8)";
            return false;
        }
        root.m_Archives[number - 1].m_Name = value;
        return true;
    }
    if (int number = Numbered(key, "SourceDir", '1', '6'); number > 0) {
        root.m_SourceDir[number - 1] = Directory(value, asWritten);
        return true;
    }
    if (const TavRootSetting* entry = TavFindRootSetting(key)) {
        long number = 0;
        switch (entry->m_Kind) {
        case TavRootSettingKind::text: root.*entry->m_pText = value; return true;
        case TavRootSettingKind::directory: root.*entry->m_pText = Directory(value, asWritten); return true;
        case TavRootSettingKind::flag:
            if (!ParseNumber(value, 0, 1, &number)) {
                *error = key + " takes 0 or 1";
                return false;
            }
            root.*entry->m_pNumber = static_cast<int>(number);
            return true;
        case TavRootSettingKind::number:
            if (!ParseNumber(value, INT_MIN, INT_MAX, &number)) {
                *error = key + " takes a whole number";
                return false;
            }
            root.*entry->m_pNumber = static_cast<int>(number);
            return true;
        }
    }
    *error = "unknown setting '" + key + "' (see 'rizuzida set --help')";
    return false;
}

std::string RzRootKeyList()
{
    std::string list = "  Name StartupID ArchiveIndex Compression SourceDir1..SourceDir6 Archive1..Archive8";
    size_t column = list.size();
    for (const TavRootSetting& entry : TavRootSettings()) {
        size_t length = std::strlen(entry.m_pKey) + 1;
        if (column + length > 78) {
            list += "\n ";
            column = 1;
        }
        list += ' ';
        list += entry.m_pKey;
        column += length;
    }
    return list + "\n";
}

namespace {

int RunSet(RzContext& context, std::vector<std::string>& args);

const RzCommand kSet = {"set", "change one of a project's or an object's settings",
                        "Usage: rizuzida set PROJECT.pro KEY VALUE [--relative]\n"
                        "       rizuzida set PROJECT.pro OBJECT KEY VALUE\n"
                        "       rizuzida set PROJECT.pro --verbose|--compact\n\n"
                        "The second form sets one of an object's settings as its property pages do\n"
                        "(see 'rizuzida get PROJECT.pro OBJECT' for its keys, any case; OBJECT is a\n"
                        "place such as Bitmap/sprites/hero.bmp, an ID, or an ID name). A value the\n"
                        "page refuses changes nothing. A value the page keeps although no build can\n"
                        "use it (an ArchiveIndex of 0 or 9) is kept with a warning; so is an archive\n"
                        "name that names a folder, and a StartupID that no resource has. An IDName\n"
                        "is made a C identifier (any other character becomes '_'); one another file\n"
                        "has is refused.\n\n"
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
        bool known = std::any_of(before.begin(), before.end(), [&](const CUnusableSetting& old) {
            return old.m_pObject == setting.m_pObject && old.m_Setting == setting.m_Setting &&
                   old.m_Value == setting.m_Value && old.m_Problem == setting.m_Problem;
        });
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
    // The form alone: "--verbose" is the global switch, which means the form
    // here, and only here among the edits.
    bool compact = false;
    if (auto it = std::find(args.begin(), args.end(), "--compact"); it != args.end()) {
        compact = true;
        args.erase(it);
    }
    if (compact && context.options.verbose)
        return RzUsageError(kSet, "--verbose and --compact exclude each other");
    if (compact || (context.options.verbose && args.size() == 1)) {
        if (args.size() != 1 || relative)
            return RzUsageError(kSet, "the form is converted alone: set PROJECT.pro --verbose|--compact");
        return RzConvertFileForm(context, args[0], compact ? TavFileForm::compact : TavFileForm::verbose);
    }
    if (int status =
            RzExpectArgs(kSet, args, args.size() == 4 ? "PROJECT.pro OBJECT KEY VALUE" : "PROJECT.pro KEY VALUE"))
        return status;
    std::vector<std::string> notes;
    int status = RzEditProject(context, args[0], [&](RzSession& session) {
        std::string error;
        CDOb* object = session.Root();
        if (args.size() == 4 && (object = RzFindObject(session.Root(), args[1], "object")) == nullptr)
            return RZ_EXIT_FAILED;
        const std::string& key = args[args.size() - 2];
        const std::string& value = args.back();
        const std::vector<CUnusableSetting> before = TavFindUnusableSettings(*session.Root());
        if (object->IsRoot()) {
            if (!RzSetRootValue(*session.Root(), key, value, &error, relative)) {
                std::string pageError;
                if (error.rfind("unknown setting", 0) != 0 || !RzSetObjectValue(object, key, value, &pageError))
                    return RzFail(error);
            }
        } else if (object->IsGroup() && object->GetChildList().empty()) {
            return RzFail("the group '" + object->GetName() +
                          "' is empty, and an empty group is not kept in the project file; add to it first");
        } else if (!RzSetObjectValue(object, key, value, &error)) {
            return RzFail(error);
        }
        if (strcasecmp(key.c_str(), "IDName") == 0) {
            // As rename --id-name: a name another file has is refused.
            if (object->IsFile())
                if (CDOb* user = TavFindIDNameUser(session.Root(), object, object->GetIDName()))
                    return RzFail("the ID name " + object->GetIDName() + " is used by '" + RzObjectPath(user) +
                                  "' already");
            std::string plain = value;
            MakeValidIDName(plain);
            if (plain != object->GetIDName())
                notes.push_back("the ID name '" + plain + "' is stored as " + object->GetIDName() +
                                " (a header takes letters, digits and '_' only)");
        }
        warnings = NewProblems(before, TavFindUnusableSettings(*session.Root()), object, key);
        session.Doc()->SetModifiedFlag();
        return RZ_EXIT_OK;
    });
    if (status != RZ_EXIT_OK)
        return status;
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
        static std::string usage = std::string(kSet.usage) + RzRootKeyList();
        RzCommand command = kSet;
        command.usage = usage.c_str();
        RzRegisterCommand(command);
    }
} const registrar;

}  // namespace
