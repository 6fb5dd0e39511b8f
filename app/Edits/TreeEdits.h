// The edits that rename, move, copy and remove objects of the tree.
#pragma once

#include "Edits/TavEdit.h"
#include "ProjView/ScriptReferences.h"

#include <memory>
#include <optional>

// The script lines that use `oldIDName` once `object` has `newIDName`
// instead: none when the object is not a file, the name stays, or another
// file has the old name too. Every edit that changes an ID name asks this.
std::vector<CScriptReference> TavUsesOrphanedByIDName(CDObRoot& root, CDOb* object, const std::string& oldIDName,
                                                      const std::string& newIDName);

// The desktop's question before an edit takes an ID name away from the
// script lines that use it: the lines, then whether `step` goes on anyway
// (No by default). True when there are none or the answer is Yes.
bool TavConfirmOrphaning(const std::vector<CScriptReference>& uses, const std::string& step);

// Gives an object a new name and, for a file, a new ID name (`idName`, made
// one a header can hold by the caller). Refused: a name that is empty, holds
// '/' or that a sibling has; an ID name for an object that is not a file; an
// ID name another file has.
class CTavRenameEdit : public CTavEdit {
public:
    CTavRenameEdit(CDObRoot& root, CDOb* object, std::string name, std::optional<std::string> idName = {});
    std::string Name() const override;
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    bool ChangesTree() const override { return false; }
    std::vector<CDOb*> ChangedObjects() const override { return {m_pObject}; }
    size_t HeldBytes() const override;
    // The script lines that use the ID name the rename takes away (none when
    // it keeps it or another file has it too).
    std::vector<CScriptReference> Orphaned() const;
    CDOb* Object() const { return m_pObject; }

private:
    CDOb* m_pObject;
    std::string m_OldName, m_NewName;
    std::string m_OldIDName, m_NewIDName;
    bool m_GivesIDName;
};

// Moves or copies an object (a folder or a file, with everything below it)
// to the end of a group or folder that takes its type, as a drop in the tree
// does. A move keeps the IDs; a copy's objects get new ones. The name is
// `name` (empty: the object's) and refused when the target holds it, or,
// with `uniqueName`, numbered until no sibling has it.
class CTavMoveEdit : public CTavEdit {
public:
    CTavMoveEdit(CDObRoot& root, CDOb* object, CDOb* target, bool copy, std::string name = {}, bool uniqueName = false);
    ~CTavMoveEdit() override;
    std::string Name() const override;
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    size_t HeldBytes() const override;
    // The object in its new place (the copy for a copy).
    CDOb* Placed() const { return m_pPlaced; }

private:
    std::string NameFor() const;

    CDOb* m_pObject;
    CDOb* m_pTarget;
    bool m_Copy;
    std::string m_Name;
    bool m_UniqueName;
    CDOb* m_pPlaced = nullptr;
    // A move: where it came from and its name there.
    CDOb* m_pOldParent = nullptr;
    CDOb* m_pOldNext = nullptr;
    std::string m_OldName, m_PlacedName;
    int m_OldRecords = 0;
    // A copy: the copy while it is undone, and the ID counter around it.
    std::unique_ptr<CTavDetachedSubtree> m_pCopy;
    unsigned m_HighestBefore = 0, m_HighestAfter = 0;
};

// Removes objects with everything below them. A folder asks first ("You are
// about to delete the folder ..."; No removes nothing). An object below
// another one that goes is removed with it. Undo puts every object back in
// its place with its ID, ID name, settings and registry records.
class CTavRemoveEdit : public CTavEdit {
public:
    CTavRemoveEdit(CDObRoot& root, std::vector<CDOb*> objects);
    std::string Name() const override;
    std::string Check() override;
    bool Apply(std::string* error) override;
    void Undo() override;
    void Redo() override;
    size_t HeldBytes() const override;
    // The objects that go (none below another one), in the given order.
    const std::vector<CDOb*>& Removed() const { return m_Top; }
    // The script lines that name an ID name no resource would have.
    std::vector<CScriptReference> Orphaned() const;
    // The object Check() refused (null when none).
    CDOb* Refused() const { return m_pRefused; }

private:
    std::vector<CDOb*> m_Objects;
    std::vector<CDOb*> m_Top;
    std::vector<CTavDetachedSubtree> m_Subtrees;
    CDOb* m_pRefused = nullptr;
};
