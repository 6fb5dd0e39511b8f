/*
 * Renames, moves, copies and removes objects of the tree, and finds the script lines that lose an
 * ID name through it. Names and targets are refused in Check(), before anything changes; Apply()
 * then records what Undo() needs, such as old names, the next sibling and the number of registry
 * records. Removals and undone copies keep their objects in detached subtrees, so a later step
 * finds the same objects again, with their IDs. Rename and remove do their work by calling Redo()
 * from Apply(), while a move or copy goes through the target's drop handling.
 */
#include "Edits/TreeEdits.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavUserInterface.h"
#include "Tavdoc/ProjectEdit.h"

#include <algorithm>

namespace {

int RecordsOf(const CDObRoot& root, const CDOb* object)
{
    int count = 0;
    // An object can have more than one record in the registry, so they are counted, not just
    // looked for.
    root.GetRegistry().ForEach([&](const CObjectID* record) { count += record->m_pObject == object ? 1 : 0; });
    return count;
}

// "ID_BMP_GEM 1012, ID_BMP_GEM2 1013": the files of a subtree with their IDs.
int ListIDs(CDOb* node, std::string* list)
{
    int count = 0;
    for (CDOb* object : TavSubtreeObjects(node))
        if (object->IsFile()) {
            *list += (list->empty() ? "" : ", ") + object->GetIDName() + " " + std::to_string(object->GetID());
            ++count;
        }
    return count;
}

} // namespace

// ------------------------------------------------------------ ID names and scripts

std::vector<CScriptReference> TavUsesOrphanedByIDName(CDObRoot& root, CDOb* object, const std::string& oldIDName,
                                                      const std::string& newIDName)
{
    // Nothing is orphaned when the object is no file, when the name stays the same, or when
    // another file still answers to the old name.
    if (!object->IsFile() || newIDName == oldIDName || TavFindIDNameUser(&root, object, oldIDName) != nullptr)
        return {};
    return FindUsesOf(&root, {oldIDName});
}

bool TavConfirmOrphaning(const std::vector<CScriptReference>& uses, const std::string& step)
{
    if (uses.empty())
        return true;
    std::string text = "These script lines use an ID name that would have no resource:\n";
    // The list is cut at 20 lines to keep the message readable: 25 uses give 20 lines and "... and
    // 5 more".
    const size_t shown = std::min<size_t>(uses.size(), 20);
    for (size_t i = 0; i < shown; ++i)
        text += "  " + FormatScriptReference(uses[i]) + "\n";
    if (uses.size() > shown)
        text += TavFormat("  ... and %zu more\n", uses.size() - shown);
    text += "\nThe build will fail at these lines. " + step + " anyway?";
    // No is passed as the default, so going ahead takes a clear Yes.
    return TavMessageBox(text, TavButtons::YesNo, TavIcon::Warning, "Rizuzida", TavAnswer::No) == TavAnswer::Yes;
}

// ------------------------------------------------------------ rename

CTavRenameEdit::CTavRenameEdit(CDObRoot& root, CDOb* object, std::string name, std::optional<std::string> idName)
    : CTavEdit(root), m_pObject(object), m_OldName(object->GetName()), m_NewName(std::move(name)),
      m_OldIDName(object->GetIDName()), m_NewIDName(idName.value_or(object->GetIDName())),
      m_GivesIDName(idName.has_value())
{
}

std::string CTavRenameEdit::Name() const
{
    return "Rename '" + m_OldName + "' to '" + m_NewName + "'";
}

std::string CTavRenameEdit::Check()
{
    if (std::string refusal = TavNameRefusal(m_pObject->GetParent(), m_pObject, m_NewName); !refusal.empty())
        return refusal;
    if (m_GivesIDName && !m_pObject->IsFile())
        return "only files have ID names of their own; '" + TavObjectPath(m_pObject) + "' is not one";
    // An unchanged ID name is not tested, so a plain rename is never refused over a clash that was
    // there before.
    if (m_pObject->IsFile() && m_NewIDName != m_pObject->GetIDName())
        if (CDOb* user = TavFindIDNameUser(&m_Root, m_pObject, m_NewIDName))
            return "the ID name " + m_NewIDName + " is used by '" + TavObjectPath(user) + "' already";
    return {};
}

std::vector<CScriptReference> CTavRenameEdit::Orphaned() const
{
    return TavUsesOrphanedByIDName(m_Root, m_pObject, m_OldIDName, m_NewIDName);
}

bool CTavRenameEdit::Apply(std::string* /*error*/)
{
    // The path contains the object's name, so the old one has to be read before Redo() sets the
    // new one.
    const std::string before = TavObjectPath(m_pObject);
    Redo();
    m_Done.assign(
        1, "renamed " + before + " to " + TavObjectPath(m_pObject) +
               (m_pObject->IsFile() ? " (" + m_NewIDName + ", ID " + std::to_string(m_pObject->GetID()) + ")" : ""));
    return true;
}

void CTavRenameEdit::Undo()
{
    m_pObject->SetName(m_OldName.c_str());
    m_pObject->SetIDName(m_OldIDName.c_str());
}

void CTavRenameEdit::Redo()
{
    // Both names are set even when no ID name was given; m_NewIDName then holds the old one, so
    // setting the label does not decide what the ID name ends up as.
    m_pObject->SetName(m_NewName.c_str());
    m_pObject->SetIDName(m_NewIDName.c_str());
}

size_t CTavRenameEdit::HeldBytes() const
{
    return sizeof(*this) + Bytes(m_OldName) + Bytes(m_NewName) + Bytes(m_OldIDName) + Bytes(m_NewIDName);
}

// ------------------------------------------------------------ move and copy

CTavMoveEdit::CTavMoveEdit(CDObRoot& root, CDOb* object, CDOb* target, bool copy, std::string name, bool uniqueName)
    : CTavEdit(root), m_pObject(object), m_pTarget(target), m_Copy(copy), m_Name(std::move(name)),
      m_UniqueName(uniqueName)
{
}

CTavMoveEdit::~CTavMoveEdit() = default;

std::string CTavMoveEdit::NameFor() const
{
    return m_Name.empty() ? m_pObject->GetName() : m_Name;
}

std::string CTavMoveEdit::Name() const
{
    // A move is named by the name the object had where it came from.
    const std::string& name = m_Copy || m_OldName.empty() ? m_pObject->GetName() : m_OldName;
    return std::string(m_Copy ? "Copy '" : "Move '") + name + "' to '" + m_pTarget->GetName() + "'";
}

std::string CTavMoveEdit::Check()
{
    if (std::string refusal = TavDropRefusal(m_pObject, m_pTarget); !refusal.empty())
        return refusal;
    // A unique name is worked out in Apply(), so there is no clash to look for. A copy passes null
    // because the object that will bear the name does not exist yet.
    if (!m_UniqueName)
        return TavNameRefusal(m_pTarget, m_Copy ? nullptr : m_pObject, NameFor());
    return {};
}

bool CTavMoveEdit::Apply(std::string* error)
{
    // Path and name are taken before the drop, since a move changes where the object lies.
    const std::string before = TavObjectPath(m_pObject);
    const std::string name = NameFor();
    m_HighestBefore = m_Root.m_HighestID;
    if (!m_Copy) {
        m_pOldParent = m_pObject->GetParent();
        m_pOldNext = nullptr;
        bool found = false;
        // Finds the sibling after the object; it stays null when the object is the last child, and
        // Undo() passes it on as the place to insert before.
        for (CDOb* child : m_pOldParent->GetChildList()) {
            if (found) {
                m_pOldNext = child;
                break;
            }
            found = child == m_pObject;
        }
        m_OldName = m_pObject->GetName();
        // Counted before the drop, so that Undo() can bring the registry back to this number.
        m_OldRecords = RecordsOf(m_Root, m_pObject);
    }
    if (m_pTarget->AcceptDroppedObject(m_pObject, m_Copy ? 1 : 0) != 1) {
        *error = "'" + TavObjectPath(m_pTarget) + "' refused '" + before + "'";
        return false;
    }
    // The drop returns only a code, so the placed object is taken to be the last child of the
    // target.
    m_pPlaced = m_pTarget->GetChildList().empty() ? nullptr : m_pTarget->GetChildList().back();
    // When copying, a last child that is the original itself shows that no new object was added.
    if (m_pPlaced == nullptr || (m_Copy && m_pPlaced == m_pObject)) {
        *error = "'" + before + "' could not be copied";
        return false;
    }
    // The final name is stored, so Redo() gives the same one again instead of working out another.
    m_PlacedName = m_UniqueName ? TavUniqueChildName(m_pTarget, m_pPlaced, m_pPlaced->GetName()) : name;
    m_pPlaced->SetName(m_PlacedName.c_str());
    m_HighestAfter = m_Root.m_HighestID;
    if (m_Copy) {
        std::string ids;
        const int files = ListIDs(m_pPlaced, &ids);
        m_Done.assign(1, "copied " + before + " to " + TavObjectPath(m_pPlaced) +
                             (files > 0 ? " (new IDs: " + ids + ")" : ""));
    } else {
        m_Done.assign(1, "moved " + before + " to " + TavObjectPath(m_pPlaced));
    }
    return true;
}

void CTavMoveEdit::Undo()
{
    if (m_pPlaced == nullptr)
        return;
    if (m_Copy) {
        // The detached subtree owns the copy from here on and deletes it if the edit goes away
        // without a redo. The highest ID then returns to its value from before the copy.
        m_pCopy = std::make_unique<CTavDetachedSubtree>(m_pPlaced);
        m_pCopy->Detach(m_Root);
        m_Root.m_HighestID = m_HighestBefore;
        return;
    }
    CDObDocument* document = m_Root.GetDocument();
    // The object must leave the target before it can be inserted under its old parent. The
    // document's trees are told of the removal first and of the insertion last, when name and
    // records are right again.
    m_pTarget->ReleaseChild(m_pObject);
    if (document != nullptr)
        document->RemoveObjectFromTrees(m_pObject);
    m_pOldParent->InsertChildBefore(m_pObject, m_pOldNext);
    m_pObject->SetName(m_OldName.c_str());
    // The move filed one more record of the object: it has as many as before.
    if (RecordsOf(m_Root, m_pObject) != m_OldRecords) {
        // The registry is cleared of the object and filled anew: with one record before the move
        // and two after it, both are dropped and one is added.
        m_Root.ForgetObject(m_pObject);
        for (int i = 0; i < m_OldRecords; ++i)
            m_Root.AddResource(m_pObject);
    }
    if (document != nullptr)
        document->InsertObjectInTrees(m_pObject);
}

void CTavMoveEdit::Redo()
{
    if (m_pPlaced == nullptr)
        return;
    if (m_Copy) {
        // The same objects return, so edits further up the stack that point to them still fit.
        // Attach() must come before the reset, as resetting a subtree that is still detached would
        // delete the copy.
        if (m_pCopy != nullptr)
            m_pCopy->Attach(m_Root);
        m_pCopy.reset();
        m_Root.m_HighestID = m_HighestAfter;
        return;
    }
    // Drops the object again as Apply() did, at the end of the target, and then gives it the name
    // found the first time.
    m_pTarget->AcceptDroppedObject(m_pObject, 0);
    m_pObject->SetName(m_PlacedName.c_str());
}

size_t CTavMoveEdit::HeldBytes() const
{
    return sizeof(*this) + Bytes(m_Name) + Bytes(m_OldName) + Bytes(m_PlacedName) +
           (m_pCopy != nullptr ? m_pCopy->HeldBytes() : 0);
}

// ------------------------------------------------------------ remove

CTavRemoveEdit::CTavRemoveEdit(CDObRoot& root, std::vector<CDOb*> objects)
    : CTavEdit(root), m_Objects(std::move(objects))
{
    // Keeps only objects with no other chosen object above them, each once. Choosing a folder, a
    // file inside it and the folder again leaves just the folder, whose removal takes the file
    // along.
    for (CDOb* object : m_Objects) {
        bool below = false;
        for (CDOb* other : m_Objects)
            below = below || (other != object && object->IsChildOf(other));
        if (!below && std::find(m_Top.begin(), m_Top.end(), object) == m_Top.end())
            m_Top.push_back(object);
    }
}

std::string CTavRemoveEdit::Name() const
{
    if (m_Top.size() == 1)
        return "Delete '" + m_Top.front()->GetName() + "'";
    return TavFormat("Delete %zu objects", m_Top.size());
}

std::string CTavRemoveEdit::Check()
{
    m_pRefused = nullptr;
    for (CDOb* object : m_Objects) {
        // Set before the tests, so that an early return leaves it pointing at the object that was
        // refused; it is cleared once the loop has passed them all.
        m_pRefused = object;
        if (object->IsRoot())
            return "You cannot delete the root node of a project tree";
        if (object->IsGroup())
            return "You cannot delete a node of this type";
        if (object->GetParent() == nullptr)
            return "'" + object->GetName() + "' is not in the project";
    }
    m_pRefused = nullptr;
    if (m_Top.empty())
        return "nothing to delete";
    return {};
}

std::vector<CScriptReference> CTavRemoveEdit::Orphaned() const
{
    return FindUsesOrphanedBy(&m_Root, m_Top);
}

bool CTavRemoveEdit::Apply(std::string* error)
{
    // The questions for the folders come before any removal, so a No to the second folder leaves
    // the first one in place too.
    for (CDOb* object : m_Top)
        if (object->IsFolder()) {
            const TavAnswer answer = TavMessageBox(
                TavFormat("You are about to delete the folder '%s'. Are you sure?", object->GetName().c_str()),
                TavButtons::YesNo, TavIcon::Warning, "Rizuzida", TavAnswer::No);
            if (answer != TavAnswer::Yes) {
                *error = "'" + TavObjectPath(object) + "' was not removed; nothing was";
                return false;
            }
        }
    m_Done.clear();
    // The lines are written while the objects are still in the tree, because their paths depend on
    // their parents.
    for (CDOb* object : m_Top)
        m_Done.push_back("removed " + TavObjectPath(object) +
                         (object->IsFile() ? " (ID " + std::to_string(object->GetID()) + ")" : ""));
    m_Subtrees.clear();
    m_Subtrees.reserve(m_Top.size());
    // This only wraps the objects; they leave the tree in Redo().
    for (CDOb* object : m_Top)
        m_Subtrees.emplace_back(object);
    Redo();
    return true;
}

void CTavRemoveEdit::Undo()
{
    // Last out, first in. When A and B are removed from A, B, C, A remembers B as its next sibling
    // and B, with A gone, remembers C. So B must return before C first, and only then can A be put
    // before B.
    for (auto it = m_Subtrees.rbegin(); it != m_Subtrees.rend(); ++it)
        it->Attach(m_Root);
}

void CTavRemoveEdit::Redo()
{
    for (CTavDetachedSubtree& subtree : m_Subtrees)
        subtree.Detach(m_Root);
}

size_t CTavRemoveEdit::HeldBytes() const
{
    size_t bytes = sizeof(*this) + (m_Objects.capacity() + m_Top.capacity()) * sizeof(CDOb*);
    // Counts the bookkeeping of the subtrees, not the detached objects themselves.
    for (const CTavDetachedSubtree& subtree : m_Subtrees)
        bytes += subtree.HeldBytes();
    return bytes;
}
