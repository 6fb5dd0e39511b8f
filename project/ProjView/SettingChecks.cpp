/*
 * Judges a project's stored settings by whether the build or the player can use them, and puts
 * each failure into words. Three functions test one kind of setting apiece and answer with a
 * reason, or with an empty string when there is nothing to report. TavFindUnusableSettings runs
 * them over the root and then down the tree, pairing each reason with its object, setting name and
 * stored value. TavDescribeUnusableSetting turns one such record into a line of text.
 */
#include "ProjView/SettingChecks.h"

#include "ProjView/DOb.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/ResourceRegistry.h"

#include <algorithm>
#include <sys/stat.h>

std::string TavArchiveIndexProblem(int index)
{
    if (index == -1 || (index >= 1 && index <= CDObRoot::archiveCount))
        return std::string();
    return "the build links into archives 1 to 8 only (-1 takes the default): resources here are not linked";
}

std::string TavArchiveNameProblem(const CDObRoot& root, int number)
{
    if (number < 1 || number > CDObRoot::archiveCount)
        return std::string();
    // Archive numbers start at 1 but the root's lists start at 0, so archive 3 is read with index
    // 2.
    std::string name = root.GetArchiveName(number - 1);
    if (name.empty())
        return std::string();
    // With both separators made equal, "out\" becomes "out/", whose last part is empty, and is
    // reported as a folder.
    std::replace(name.begin(), name.end(), '\\', '/');
    const size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return "it names a folder, not an archive file: the build cannot write this archive";
    // A name that looks like a file can still be an existing folder. When stat fails, as for an
    // archive not built yet, nothing is reported.
    struct stat status;
    const std::string complete = root.GetCompleteArchiveName(number - 1);
    if (::stat(complete.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return "'" + complete + "' is a folder, not an archive file: the build cannot write this archive";
    return std::string();
}

std::string TavStartupIDProblem(const CDObRoot& root)
{
    const unsigned id = root.GetStartupID();
    if (id == 0)
        return std::string();
    const CObjectID* record = root.RetrieveResource(id);
    // An ID held by an object that is not a file is reported just like an ID nobody has.
    if (record != nullptr && record->m_pObject != nullptr && record->m_pObject->IsFile())
        return std::string();
    return "no resource of the project has this ID: the player finds no startup resource";
}

namespace {

void CollectArchiveIndexes(CDOb* node, std::vector<CUnusableSetting>& found)
{
    // A node without an info record is skipped, but its children are still visited. A parent's
    // finding comes before those of its children.
    if (const CDObInfo* info = node->GetInfo())
        if (std::string problem = TavArchiveIndexProblem(info->GetArchiveIndex()); !problem.empty())
            found.push_back({node, "ArchiveIndex", std::to_string(info->GetArchiveIndex()), problem});
    for (CDOb* child : node->GetChildList())
        CollectArchiveIndexes(child, found);
}

}  // namespace

std::vector<CUnusableSetting> TavFindUnusableSettings(CDObRoot& root)
{
    std::vector<CUnusableSetting> found;
    for (int number = 1; number <= CDObRoot::archiveCount; ++number)
        if (std::string problem = TavArchiveNameProblem(root, number); !problem.empty())
            found.push_back({&root, "Archive" + std::to_string(number), root.GetArchiveName(number - 1), problem});
    if (std::string problem = TavStartupIDProblem(root); !problem.empty())
        found.push_back({&root, "StartupID", std::to_string(root.GetStartupID()), problem});
    CollectArchiveIndexes(&root, found);
    return found;
}

std::string TavDescribeUnusableSetting(const CUnusableSetting& setting)
{
    std::string path;
    // The path grows from the object upwards: "sprites", "Bitmap/sprites", "Game/Bitmap/sprites".
    // The empty test keeps a slash off the end.
    for (const CDOb* node = setting.m_pObject; node != nullptr; node = node->GetParent())
        path = node->GetName() + (path.empty() ? "" : "/") + path;
    return path + ": " + setting.m_Setting + " '" + setting.m_Value + "': " + setting.m_Problem;
}
