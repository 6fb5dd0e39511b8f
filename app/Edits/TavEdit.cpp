/*
 * Runs an edit after its check, and takes subtrees out of the project tree and puts them back. A
 * detached subtree keeps its objects alive, remembers the parent, the next sibling and the dropped
 * registry records, and uses them to restore the former state. Detach() and Attach() work in
 * pairs, and each does nothing when the subtree is already in the state it leads to.
 */
#include "Edits/TavEdit.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"

#include <algorithm>
#include <unordered_set>

bool TavMakeEdit(CTavEdit& edit, std::string* error)
{
    std::string reason = edit.Check();
    if (!reason.empty()) {
        if (error != nullptr)
            *error = reason;
        return false;
    }
    // A local string, because the edits write to *error without testing it, while the caller here
    // may pass null.
    std::string failure;
    if (!edit.Apply(&failure)) {
        if (error != nullptr)
            *error = failure;
        return false;
    }
    return true;
}

std::vector<CDOb*> TavSubtreeObjects(CDOb* object)
{
    std::vector<CDOb*> objects;
    // A stack instead of recursion. For A with children B and C, where B has a child D, the result
    // is A, B, D, C.
    std::vector<CDOb*> open{object};
    while (!open.empty()) {
        CDOb* node = open.back();
        open.pop_back();
        objects.push_back(node);
        // Children in their order: pushed last to first.
        const size_t mark = open.size();
        for (CDOb* child : node->GetChildList())
            open.push_back(child);
        std::reverse(open.begin() + static_cast<long>(mark), open.end());
    }
    return objects;
}

CTavDetachedSubtree::~CTavDetachedSubtree()
{
    // While attached, the object belongs to its parent and must not be deleted here.
    if (m_Detached)
        delete m_pObject;
}

CTavDetachedSubtree::CTavDetachedSubtree(CTavDetachedSubtree&& other) noexcept
    : m_pObject(other.m_pObject), m_pParent(other.m_pParent), m_pNext(other.m_pNext),
      m_Records(std::move(other.m_Records)), m_Detached(other.m_Detached)
{
    // Ownership moves along with the pointer; without this both destructors would delete the same
    // object.
    other.m_Detached = false;
}

void CTavDetachedSubtree::Detach(CDObRoot& root)
{
    if (m_Detached || m_pObject->GetParent() == nullptr)
        return;
    m_pParent = m_pObject->GetParent();
    m_pNext = nullptr;
    bool found = false;
    for (CDOb* child : m_pParent->GetChildList()) {
        if (found) {
            m_pNext = child;
            break;
        }
        found = child == m_pObject;
    }
    const std::vector<CDOb*> objects = TavSubtreeObjects(m_pObject);
    // The records the removal drops, as deleting the objects drops them:
    // those of the objects and those of their files' IDs (a folder's ID is
    // its type's, which every folder shares: those records stay).
    std::unordered_set<const CDOb*> inside(objects.begin(), objects.end());
    std::unordered_set<unsigned> ids;
    for (CDOb* object : objects)
        if (object->IsFile())
            ids.insert(object->GetID());
    m_Records.clear();
    root.GetRegistry().ForEach([&](const CObjectID* record) {
        if (inside.count(record->m_pObject) != 0 || ids.count(record->m_ID) != 0)
            m_Records.push_back(record->m_pObject);
    });
    // Attach() files the records from front to back, so the order of the registry walk is turned
    // round here.
    std::reverse(m_Records.begin(), m_Records.end());
    m_pParent->ReleaseChild(m_pObject);
    CDObDocument* document = root.GetDocument();
    // Backwards through a list that has parents first, so children are dropped before their
    // parents.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        if ((*it)->IsFile())
            root.DeleteResource((*it)->GetID());
        root.ForgetObject(*it);
        if (document != nullptr)
            document->RemoveObjectFromTrees(*it);
    }
    m_Detached = true;
}

void CTavDetachedSubtree::Attach(CDObRoot& root)
{
    if (!m_Detached || m_pParent == nullptr)
        return;
    // The remembered sibling must be back under the parent by now, which undoing in reverse order
    // ensures.
    m_pParent->InsertChildBefore(m_pObject, m_pNext);
    for (CDOb* object : m_Records)
        root.AddResource(object);
    m_Records.clear();
    m_Records.shrink_to_fit();
    m_Detached = false;
    if (CDObDocument* document = root.GetDocument())
        document->InsertObjectInTrees(m_pObject);
}
