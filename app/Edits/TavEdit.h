// One edit of a project tree as an object: it checks whether it can be made,
// makes it, and undoes and redoes itself with what it changed only. The
// command line runs one and saves; the desktop keeps them on its undo stack.
// Edits on a stack are undone in the reverse order of their making: each
// Undo() finds the tree as its Apply() (or Redo()) left it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CDOb;
class CDObRoot;

class CTavEdit {
public:
    explicit CTavEdit(CDObRoot& root) : m_Root(root) {}
    virtual ~CTavEdit() = default;
    CTavEdit(const CTavEdit&) = delete;
    CTavEdit& operator=(const CTavEdit&) = delete;

    // What the edit does, for the undo menu ("Rename 'hero' to 'champion'").
    virtual std::string Name() const = 0;
    // Why the edit cannot be made; empty when it can. Changes nothing.
    virtual std::string Check() = 0;
    // Makes the edit (Check() first). False with the reason when it was not
    // made; the tree is then as before. Questions it asks (a folder's removal)
    // go through the user interface; No is a false with an empty reason.
    virtual bool Apply(std::string* error) = 0;
    virtual void Undo() = 0;
    virtual void Redo() = 0;
    // True when the edit adds, removes or moves objects, or changes what the
    // views show beyond the objects' own labels (the archives); false when it
    // only changes objects in place (names, settings), so a view relabels them.
    virtual bool ChangesTree() const { return true; }
    // The objects a ChangesTree() == false edit changed.
    virtual std::vector<CDOb*> ChangedObjects() const { return {}; }
    // The bytes the edit holds to undo and redo itself, for the benchmarks.
    virtual size_t HeldBytes() const = 0;
    // The lines that say what the last Apply() did ("renamed ... to ...").
    const std::vector<std::string>& Done() const { return m_Done; }
    CDObRoot& Root() const { return m_Root; }

protected:
    static size_t Bytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() : 0; }

    CDObRoot& m_Root;
    std::vector<std::string> m_Done;
};

// A subtree taken out of the tree by an edit and put back on its undo (or
// the reverse): the objects themselves stay, with their IDs, ID names and
// settings, and the registry records the removal dropped are filed again.
// While out of the tree the subtree is owned here.
class CTavDetachedSubtree {
public:
    explicit CTavDetachedSubtree(CDOb* object) : m_pObject(object) {}
    ~CTavDetachedSubtree();
    CTavDetachedSubtree(CTavDetachedSubtree&& other) noexcept;
    CTavDetachedSubtree(const CTavDetachedSubtree&) = delete;
    CTavDetachedSubtree& operator=(const CTavDetachedSubtree&) = delete;
    CTavDetachedSubtree& operator=(CTavDetachedSubtree&&) = delete;

    // Takes the object (in the tree of `root`) out, remembering its place.
    void Detach(CDObRoot& root);
    // Puts it back in the place it had.
    void Attach(CDObRoot& root);
    CDOb* Object() const { return m_pObject; }
    bool IsDetached() const { return m_Detached; }
    size_t HeldBytes() const { return sizeof(*this) + m_Records.capacity() * sizeof(CDOb*); }

private:
    CDOb* m_pObject;
    CDOb* m_pParent = nullptr;
    CDOb* m_pNext = nullptr; // the sibling it stood before; null: the last
    // Oldest first: the objects whose records the removal dropped.
    std::vector<CDOb*> m_Records;
    bool m_Detached = false;
};

// Checks and applies `edit`: false with the reason (the check's or the
// apply's) when it was not made.
bool TavMakeEdit(CTavEdit& edit, std::string* error);

// Every object of the subtree, the object first.
std::vector<CDOb*> TavSubtreeObjects(CDOb* object);
