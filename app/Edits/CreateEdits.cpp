/*
 * Adds new folders, files and groups to the project tree as edits that can be undone. Apply notes
 * the project's ID counter and calls the subclass's Make, which hands each new object to Made()
 * before naming it, so that Undo can take out what a failed Make leaves behind. Undo and Redo then
 * detach and attach those same recorded subtrees. Check has to pass before Apply, since the Make
 * methods here use the parent without testing it for null.
 */
#include "Edits/CreateEdits.h"

#include "Edits/ObjectSettings.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "TavFormat.h"
#include "Tavdoc/ProjectEdit.h"

namespace {

// Returns an empty string when `parent` can take the objects, else the refusal. `what` opens the
// sentence, so "files" gives "files go into groups and folders only". Null is tested first because
// the later tests call methods of `parent`.
std::string NotAPlace(CDOb* parent, const char* what)
{
    if (parent == nullptr)
        return std::string(what) + " go into groups and folders only";
    if (!parent->IsGroup() && !parent->IsFolder())
        return std::string(what) + " go into groups and folders only; '" + TavObjectPath(parent) + "' is neither";
    return {};
}

} // namespace

// ------------------------------------------------------------ what they share

CTavCreateEdit::~CTavCreateEdit() = default;

// Goes through the root's document when there is one, else straight to `parent`, which must not be
// null then. The result can be null, and callers test it before they record it with Made().
CDOb* CTavCreateEdit::NewFolderBelow(CDOb* parent)
{
    CDObDocument* document = m_Root.GetDocument();
    return document != nullptr ? document->CreateFolderBelow(parent) : parent->CreateFolderBelow();
}

CDOb* CTavCreateEdit::NewFileBelow(CDOb* parent)
{
    CDObDocument* document = m_Root.GetDocument();
    return document != nullptr ? document->CreateFileBelow(parent) : parent->CreateFileBelow();
}

// The counter is saved before Make runs because the failure path calls Undo, which puts that saved
// value back. m_Made is emptied after such an Undo, so a later Redo has nothing to attach. If Make
// raises the counter from 40 to 43, Undo sets it to 40 and Redo to 43.
bool CTavCreateEdit::Apply(std::string* error)
{
    m_Made.clear();
    m_Done.clear();
    m_HighestBefore = m_Root.m_HighestID;
    if (!Make(error)) {
        Undo();
        m_Made.clear();
        return false;
    }
    m_HighestAfter = m_Root.m_HighestID;
    return true;
}

// Goes backwards, so that an object made later leaves the tree before those it was added after.
// The counter is set last, whatever the detaching did to it.
void CTavCreateEdit::Undo()
{
    for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
        it->Detach(m_Root);
    m_Root.m_HighestID = m_HighestBefore;
}

// Attaches in the order made, the mirror of Undo, and then restores the counter, so that the next
// new object gets an ID above those put back.
void CTavCreateEdit::Redo()
{
    for (CTavDetachedSubtree& made : m_Made)
        made.Attach(m_Root);
    m_Root.m_HighestID = m_HighestAfter;
}

// Gives the tops only, not what lies below them. The list is empty before the first Apply and
// after one that failed.
std::vector<CDOb*> CTavCreateEdit::Made() const
{
    std::vector<CDOb*> made;
    for (const CTavDetachedSubtree& subtree : m_Made)
        made.push_back(subtree.Object());
    return made;
}

size_t CTavCreateEdit::HeldBytes() const
{
    size_t bytes = sizeof(*this) + OwnBytes();
    for (const CTavDetachedSubtree& subtree : m_Made)
        bytes += subtree.HeldBytes();
    return bytes;
}

// With the stub "ID_BMP_", a folder of index 1 and the name "tree7.bmp", the parts are "1_" and
// "tree7", joined to "ID_BMP_1_tree7" before MakeValidHeaderIDName puts it into its final form. A
// folder whose index is 0 gives its name instead, and a parent that is no folder adds neither tag
// nor '_'. `parent` must not be null.
std::string TavDefaultFileIDName(CDOb* parent, const std::string& name)
{
    std::string tag;
    if (auto* folder = dynamic_cast<CDObFolder*>(parent))
        tag = folder->GetFolderIndex() != 0 ? std::to_string(folder->GetFolderIndex()) : folder->GetName();
    std::string base = name;
    // Only the last extension goes: "tree.old.bmp" becomes "tree.old". A dot in first place is no
    // extension, as cutting there would leave an empty base.
    if (size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.erase(dot);
    std::string idName = parent->GetIDNameStub() + (tag.empty() ? "" : tag + "_") + base;
    MakeValidHeaderIDName(idName);
    return idName;
}

std::string TavNewFilePath(CDOb* parent, const std::string& directory, const std::string& name)
{
    std::string path = directory + name;
    // Only the name is searched, so a dot in a directory does not count. "hero" with the default
    // extension "bmp" becomes "hero.bmp", while a name with a dot anywhere, such as "hero.v2",
    // gets nothing added.
    if (name.find('.') == std::string::npos)
        path += "." + parent->GetDefaultExtension();
    TavFilenameAbsToRel(path);
    return path;
}

// ------------------------------------------------------------ folders

CTavNewFolderEdit::CTavNewFolderEdit(CDObRoot& root, CDOb* parent, std::string name, bool uniqueName,
                                     std::optional<std::string> folderIndex)
    : CTavCreateEdit(root), m_pParent(parent), m_Name(std::move(name)), m_UniqueName(uniqueName),
      m_FolderIndex(std::move(folderIndex))
{
}

std::string CTavNewFolderEdit::Check()
{
    if (std::string refusal = NotAPlace(m_pParent, "folders"); !refusal.empty())
        return refusal;
    // A name that a sibling has matters only here: with m_UniqueName set, Make numbers it instead.
    if (!m_UniqueName)
        return TavNameRefusal(m_pParent, nullptr, m_Name);
    return {};
}

bool CTavNewFolderEdit::Make(std::string* error)
{
    CDOb* folder = NewFolderBelow(m_pParent);
    if (folder == nullptr) {
        *error = "no folder can be made in '" + TavObjectPath(m_pParent) + "'";
        return false;
    }
    // Recorded before the folder index is set, as that step can fail and Apply can then take the
    // folder out again.
    Made(folder);
    // An empty name keeps the one the folder was created with, which is still made unique when
    // m_UniqueName asks for it.
    const std::string name = m_Name.empty() ? folder->GetName() : m_Name;
    folder->SetName((m_UniqueName ? TavUniqueChildName(m_pParent, folder, name) : name).c_str());
    if (m_FolderIndex && !TavSetObjectValue(folder, "FolderIndex", *m_FolderIndex, error))
        return false;
    m_Done.assign(1, "made folder " + TavObjectPath(folder));
    return true;
}

CTavNewFoldersEdit::CTavNewFoldersEdit(CDObRoot& root, CDOb* parent, std::string prefix, int count, int start)
    : CTavCreateEdit(root), m_pParent(parent), m_Prefix(std::move(prefix)), m_Count(count), m_Start(start)
{
}

std::string CTavNewFoldersEdit::Name() const
{
    return m_Count == 1 ? std::string("New folder") : TavFormat("New %d folders", m_Count);
}

std::string CTavNewFoldersEdit::Check()
{
    // Without this test a count of 0 would reach Make, whose loop would not run, and the error
    // would wrongly blame the parent.
    if (m_Count <= 0)
        return "no folders to make";
    return NotAPlace(m_pParent, "folders");
}

bool CTavNewFoldersEdit::Make(std::string* error)
{
    // Prefix "Level", start 5 and count 3 give "Level 005", "Level 006" and "Level 007". The
    // padding is a minimum, so 1000 keeps its four digits.
    for (int i = m_Start; i < m_Start + m_Count; ++i) {
        CDOb* folder = NewFolderBelow(m_pParent);
        // Stopping early is no failure if some folders were made: they stay, and the edit succeeds
        // with fewer. Only an empty m_Done, which Apply cleared beforehand, counts as failure.
        if (folder == nullptr)
            break;
        Made(folder);
        const std::string name = TavFormat("%s %03d", m_Prefix.c_str(), i);
        folder->SetName(TavUniqueChildName(m_pParent, folder, name).c_str());
        m_Done.push_back("made folder " + TavObjectPath(folder));
    }
    if (m_Done.empty()) {
        *error = "no folder can be made in '" + TavObjectPath(m_pParent) + "'";
        return false;
    }
    return true;
}

// ------------------------------------------------------------ files

CTavNewFileEdit::CTavNewFileEdit(CDObRoot& root, CDOb* parent, std::string name, std::string path, std::string idName,
                                 bool uniqueName)
    : CTavCreateEdit(root), m_pParent(parent), m_Name(std::move(name)), m_Path(std::move(path)),
      m_IDName(std::move(idName)), m_UniqueName(uniqueName)
{
    // Worked out here rather than in Make, so that IDName() and Check see the final name. It reads
    // the members because the parameters have been moved from. A parent that cannot take files is
    // skipped, since TavDefaultFileIDName would use it; Check refuses it later.
    if (m_IDName.empty() && m_pParent != nullptr && (m_pParent->IsGroup() || m_pParent->IsFolder()))
        m_IDName = TavDefaultFileIDName(m_pParent, m_Name);
}

std::string CTavNewFileEdit::Check()
{
    // Has to come first: the tests after it use m_pParent. The ID name is looked up from the root,
    // not just among siblings, so a user in another group refuses it too.
    if (std::string refusal = NotAPlace(m_pParent, "files"); !refusal.empty())
        return refusal;
    if (!m_UniqueName)
        if (std::string refusal = TavNameRefusal(m_pParent, nullptr, m_Name); !refusal.empty())
            return refusal;
    if (std::string problem = m_pParent->FindUnstorableDropped(m_Path.c_str()); !problem.empty())
        return "cannot make '" + m_Path + "': " + problem;
    if (CDOb* user = TavFindIDNameUser(&m_Root, nullptr, m_IDName))
        return "the ID name " + m_IDName + " is used by '" + TavObjectPath(user) + "' already";
    return {};
}

bool CTavNewFileEdit::Make(std::string* error)
{
    auto* file = dynamic_cast<CDObFile*>(NewFileBelow(m_pParent));
    if (file == nullptr) {
        *error = "no file can be made in '" + TavObjectPath(m_pParent) + "'";
        return false;
    }
    Made(file);
    file->SetName((m_UniqueName ? TavUniqueChildName(m_pParent, file, m_Name) : m_Name).c_str());
    // The path is stored just as it was given, so the caller brings it in the project's form, as
    // TavNewFilePath returns it.
    file->SetPath(m_Path.c_str());
    file->SetIDName(m_IDName.c_str());
    m_Done.assign(1, "made " + TavObjectPath(file) + " (" + m_IDName + ", ID " + std::to_string(file->GetID()) + ")");
    return true;
}

CTavNewFilesEdit::CTavNewFilesEdit(CDObRoot& root, CDOb* parent, std::vector<Chosen> files)
    : CTavCreateEdit(root), m_pParent(parent), m_Files(std::move(files))
{
}

std::string CTavNewFilesEdit::Name() const
{
    return m_Files.size() == 1 ? "New file '" + m_Files.front().name + "'" : TavFormat("New %zu files", m_Files.size());
}

std::string CTavNewFilesEdit::Check()
{
    if (m_Files.empty())
        return "no files to make";
    return NotAPlace(m_pParent, "files");
}

bool CTavNewFilesEdit::Make(std::string* error)
{
    for (const Chosen& chosen : m_Files) {
        auto* file = dynamic_cast<CDObFile*>(NewFileBelow(m_pParent));
        if (file == nullptr)
            break;
        Made(file);
        file->SetName(TavUniqueChildName(m_pParent, file, chosen.name).c_str());
        // The path and the ID base are copied because the calls that follow change their argument
        // in place, while m_Files stays as it was chosen.
        std::string path = chosen.path;
        TavFilenameAbsToRel(path);
        file->SetPath(path.c_str());
        std::string base = chosen.idBase;
        MakeIdentifierCharacters(base);
        std::string idName;
        file->GetDefaultIDName(idName, base.c_str());
        file->SetIDName(idName.c_str());
        m_Done.push_back("made " + TavObjectPath(file) + " (" + idName + ", ID " + std::to_string(file->GetID()) + ")");
    }
    if (m_Done.empty()) {
        *error = "no file can be made in '" + TavObjectPath(m_pParent) + "'";
        return false;
    }
    return true;
}

// ------------------------------------------------------------ groups

std::string CTavNewGroupEdit::Check()
{
    // Only null is refused here. Whether the parent can hold a group shows in Make, when
    // CreateGroupBelow returns null.
    return m_pParent == nullptr ? "a group needs a place" : std::string();
}

bool CTavNewGroupEdit::Make(std::string* error)
{
    CDOb* group = m_pParent->CreateGroupBelow();
    if (group == nullptr) {
        *error = "no group can be made in '" + TavObjectPath(m_pParent) + "'";
        return false;
    }
    Made(group);
    group->SetName(TavUniqueChildName(m_pParent, group, group->GetName()).c_str());
    m_Done.assign(1, "made group " + TavObjectPath(group));
    return true;
}
