/*
 * Builds, edits, walks and tears down a tree of nodes in which a parent owns its children through
 * a sibling chain. Nodes climb their parent pointers to find the root, which keeps the resource
 * records, and through it the document, which keeps the tree views in step. That climb fixes the
 * order of much of the code: the parent is set before an ID is allocated, and root and document
 * are fetched before the parent is cleared. Compile, filter, find and view building are recursive
 * walks that report progress one level per generation.
 */
#include "ProjView/DOb.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObPages.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavResType.h"
#include "TavTrace.h"

#include <algorithm>
#include <cassert>
#include <cstring>

TAV_IMPLEMENT_DYNAMIC(CDOb, CTavObject)

namespace {

struct BaseTypeRow {
    const char* description;
    const char* defaultName;
    const char* idName;
    const char* extension;
    int normalImage;
    int selectedImage;
};

// Indexed directly by CDOb::BaseType, so the rows must stay in the order of that enum, 0 for
// unknown to 4 for file.
constexpr BaseTypeRow baseTypeTable[] = {
    {"unknown", "???", "ID_UNKNOWN", nullptr, 0, 0}, {"root", "Project", "ID_ROOT", "pro", 0, 0},
    {"group", "Group", "ID_GROUP", nullptr, 1, 1},   {"folder", "Folder", "ID_FOLDER", nullptr, 1, 1},
    {"file", "File", "ID_FILE", "txt", 2, 2},
};

const BaseTypeRow& RowOf(int baseType)
{
    return baseTypeTable[baseType >= 0 && baseType <= 4 ? baseType : 0];
}

// Stands in when a node has no root or its root has no document, so callers can use the returned
// reference without a null test. It is one shared object for all such nodes.
CDObDocument g_NoDocument;

}  // namespace

CDObDocument& DObDocumentOf(CDOb* node)
{
    CDObRoot* root = node != nullptr ? node->GetRoot() : nullptr;
    CDObDocument* doc = root != nullptr ? root->GetDocument() : nullptr;
    return doc != nullptr ? *doc : g_NoDocument;
}

void DObReportPluginException(const std::string& typeName, bool quoted)
{
    TavMessageBox(quoted ? TavFormat("Error in \"%s\" plug-in: unhandled exception", typeName.c_str())
                         : TavFormat("Error in %s plug-in: unhandled exception", typeName.c_str()),
                  TavButtons::Ok, TavIcon::Error);
}

// The next sibling is read on arrival, so a loop body may destroy the child it is at but not the
// one after it, whose address is already held. An iterator at null equals end().
CDObList::const_iterator::const_iterator(CDOb* at)
    : m_pAt(at), m_pNext(at != nullptr ? at->m_pNextSibling : nullptr)
{
}

CDObList::const_iterator& CDObList::const_iterator::operator++()
{
    m_pAt = m_pNext;
    m_pNext = m_pAt != nullptr ? m_pAt->m_pNextSibling : nullptr;
    return *this;
}

void CDObList::push_back(CDOb* child)
{
    child->m_pNextSibling = nullptr;
    if (m_pLast != nullptr)
        m_pLast->m_pNextSibling = child;
    else
        m_pFirst = child;
    m_pLast = child;
    ++m_Count;
}

CDOb* CDObList::pop_front()
{
    CDOb* first = m_pFirst;
    if (first == nullptr)
        return nullptr;
    m_pFirst = first->m_pNextSibling;
    // When the last child leaves, the tail must be cleared too, or the next push_back would link
    // onto a child that is no longer in the list.
    if (m_pFirst == nullptr)
        m_pLast = nullptr;
    first->m_pNextSibling = nullptr;
    --m_Count;
    return first;
}

bool CDObList::Remove(const CDOb* child)
{
    // Trails one step behind the search, since the chain runs forward only. Removing C from A, B,
    // C finds B here, ends B's link and makes B the new tail.
    CDOb* before = nullptr;
    for (CDOb* at = m_pFirst; at != nullptr; before = at, at = at->m_pNextSibling) {
        if (at != child)
            continue;
        if (before != nullptr)
            before->m_pNextSibling = at->m_pNextSibling;
        else
            m_pFirst = at->m_pNextSibling;
        if (m_pLast == at)
            m_pLast = before;
        at->m_pNextSibling = nullptr;
        --m_Count;
        return true;
    }
    return false;
}

void CDObList::InsertBefore(CDOb* before, CDOb* child)
{
    if (before == nullptr || m_pFirst == nullptr) {
        push_back(child);
        return;
    }
    CDOb* previous = nullptr;
    for (CDOb* at = m_pFirst; at != nullptr && at != before; at = at->m_pNextSibling)
        previous = at;
    // If the search ran off the end, previous is the last child and its link is null, which
    // differs from before. If before is the first child, previous is null and the test is skipped.
    if (previous != nullptr && previous->m_pNextSibling != before) {
        push_back(child);  // not a child of this list
        return;
    }
    // The new child goes in front of an existing one, so the tail pointer stays as it is.
    child->m_pNextSibling = before;
    if (previous != nullptr)
        previous->m_pNextSibling = child;
    else
        m_pFirst = child;
    ++m_Count;
}

void CDObList::clear()
{
    m_pFirst = m_pLast = nullptr;
    m_Count = 0;
}

CDOb::CDOb() = default;

CDOb::~CDOb()
{
    // Deleting a child runs this same destructor on its own children, so the whole subtree goes.
    // The root is not told here; paths that need its records removed call ForgetSubtree first.
    for (CDOb* child : m_Children)
        delete child;
    m_Children.clear();
    delete m_pInfo;
    m_pInfo = nullptr;
}

void CDOb::Dump() const
{
    TavTrace("%s (%s) [%u]\n", m_Name.c_str(), m_IDName.c_str(), GetID());
}

// ------------------------------------------------------------ tree

CDObRoot* CDOb::GetRoot()
{
    // The search starts at the node itself, so a root finds itself. A node detached from its tree
    // gives null, which callers have to expect.
    for (CDOb* node = this; node != nullptr; node = node->m_pParent)
        if (node->IsRoot())
            return static_cast<CDObRoot*>(node);
    return nullptr;
}

CDObGroup* CDOb::GetGroup()
{
    for (CDOb* node = this; node != nullptr; node = node->m_pParent)
        if (node->IsGroup())
            return static_cast<CDObGroup*>(node);
    return nullptr;
}

int CDOb::GetLevel() const
{
    // Counts the ancestors: 0 for a node without a parent, 3 for a file in a folder in a group
    // under the root.
    int level = 0;
    for (const CDOb* node = m_pParent; node != nullptr; node = node->m_pParent)
        ++level;
    return level;
}

int CDOb::IsChildOf(const CDOb* node) const
{
    // The node itself is compared first, so a node counts as a child of itself. The match is
    // tested before the root check, so the root is still recognised as an ancestor.
    for (const CDOb* p = this; p != nullptr; p = p->m_pParent) {
        if (p == node)
            return 1;
        if (p->IsRoot())
            return 0;
    }
    return 0;
}

void CDOb::SetIDName(const char* idName)
{
    // The old name is copied before the change because the root is told both; setting the same
    // name again notifies nobody.
    std::string old = m_IDName;
    m_IDName = idName != nullptr ? idName : "";
    if (old != m_IDName)
        if (CDObRoot* root = GetRoot())
            root->OnIDNameChanged(this, old);
}

void CDOb::AddChild(CDOb* child)
{
    assert(child != nullptr);
    child->m_pParent = this;
    m_Children.push_back(child);
    if (CDObRoot* root = GetRoot())
        root->AddResource(child);
}

void CDOb::InsertChildBefore(CDOb* child, CDOb* before)
{
    assert(child != nullptr);
    child->m_pParent = this;
    // A sibling that belongs to another parent is treated as absent, so the child goes to the end.
    m_Children.InsertBefore(before != nullptr && before->m_pParent == this ? before : nullptr, child);
}

void CDOb::ForgetSubtree(CDObRoot* root, CDOb* node)
{
    // Reads the nodes while they are alive, so it has to run before the delete that follows it in
    // the callers.
    root->ForgetObject(node);
    for (CDOb* child : node->m_Children)
        ForgetSubtree(root, child);
}

void CDOb::DeleteAllChildren()
{
    CDObRoot* root = GetRoot();
    for (CDOb* child : m_Children) {
        if (root != nullptr)
            ForgetSubtree(root, child);
        delete child;
    }
    m_Children.clear();
}

void CDOb::DeleteChild(CDOb* child)
{
    assert(child != nullptr);
    if (child->IsGroup()) {
        TavMessageBox("You cannot delete a node of this type", TavButtons::Ok, TavIcon::Warning);
        return;
    }
    // The child leaves the list before its Delete runs, but keeps its parent pointer, so it can
    // still reach the root and the document from there.
    if (!m_Children.Remove(child)) {
        TavTrace("CDOb::DeleteChild: Error - child node $%p not found!\n", static_cast<void*>(child));
        return;
    }
    CDObRoot* root = GetRoot();
    child->Delete();
    if (root != nullptr)
        ForgetSubtree(root, child);
    delete child;
}

void CDOb::ReleaseChild(CDOb* child)
{
    // The child is unlinked but not destroyed, and passes to the caller. Its parent pointer and
    // the root's records are left untouched.
    if (!m_Children.Remove(child)) {
        TavTrace("CDOb::DeleteChild: Error - child node $%p not found!\n", static_cast<void*>(child));
        return;
    }
}

void CDOb::Delete()
{
    // Both lookups climb through m_pParent, which is cleared below, so they must be made first.
    CDObRoot* root = GetRoot();
    CDObDocument& doc = DObDocumentOf(this);
    if (root != nullptr)
        root->DeleteResource(GetID());
    // Children are detached one at a time and deleted depth first, so they leave the tree views
    // before their parent does. The node itself survives; its owner destroys it.
    while (!m_Children.empty()) {
        CDOb* child = m_Children.pop_front();
        child->Delete();
        if (root != nullptr)
            ForgetSubtree(root, child);
        delete child;
    }
    doc.RemoveObjectFromTrees(this);
    m_pParent = nullptr;
    // GetID is virtual, so an override's answer is stored in the field here; with the base version
    // the value does not change.
    m_ID = GetID();
}

void CDOb::Clear()
{
    // Fetched before the parent is dropped, as the children's records could not be found
    // afterwards. When this node is itself the root, the loop deletes the children without
    // removing records one by one.
    CDObRoot* root = GetRoot();
    m_pParent = nullptr;
    for (CDOb* child : m_Children) {
        if (root != nullptr && root != this)
            ForgetSubtree(root, child);
        delete child;
    }
    m_Children.clear();
    m_ID = GetID();
}

// ------------------------------------------------------------ initialisation

void CDOb::CreateInfo()
{
    delete m_pInfo;
    m_pInfo = nullptr;
    // Plug-in code may throw from here. The exception stops at this point and the object goes on
    // with a null info record.
    try {
        m_pInfo = CDObInfo::DynCreate(GetFileTypeName().c_str());
    } catch (...) {
        m_pInfo = nullptr;
        TavMessageBox("Unhandled exception in plug-in", TavButtons::Ok, TavIcon::Error);
    }
}

void CDOb::Initialize(CDOb* parent)
{
    // The order matters: the parent leads to the root, the root allocates the ID, and a file's
    // default ID name ends in that ID. Without a root the ID is 0.
    m_pParent = parent;
    m_Name = GetDefaultName();
    CDObRoot* root = GetRoot();
    m_ID = root != nullptr ? root->AllocateNewID() : 0;
    std::string idName;
    GetDefaultIDName(idName, nullptr);
    m_IDName = idName;
    if (m_pInfo == nullptr)
        CreateInfo();
}

void CDOb::Initialize(CDOb* parent, const char* name, int childCount, unsigned id, const char* idName)
{
    m_pParent = parent;
    m_Name = name != nullptr ? name : GetDefaultName();
    m_ID = id;
    // The count from the record is kept apart from the real list, which is still empty at this
    // point.
    m_StoredChildCount = childCount;
    // A name of three characters or fewer, such as a bare "ID_", is replaced by the default one.
    // The ID is already set, as that default may contain it.
    if (idName != nullptr && std::strlen(idName) > 3) {
        m_IDName = idName;
    } else {
        std::string def;
        GetDefaultIDName(def, nullptr);
        m_IDName = def;
    }
    if (m_pInfo == nullptr)
        CreateInfo();
}

const char* CDOb::GetBaseTypeName() const
{
    return RowOf(GetBaseType()).defaultName;
}

const char* CDOb::GetDefaultDescription() const
{
    return RowOf(GetBaseType()).description;
}

std::string CDOb::GetDefaultName() const
{
    if (IsFile())
        return GetFileTypeName();
    return RowOf(GetBaseType()).defaultName;
}

int CDOb::GetDefaultNormalImage() const
{
    return RowOf(GetBaseType()).normalImage;
}

int CDOb::GetDefaultSelectedImage() const
{
    return RowOf(GetBaseType()).selectedImage;
}

int CDOb::GetLevelIndex()
{
    // The base version passes the question up, so an override in an ancestor supplies the number
    // for the nodes below it; with none the answer is 0.
    return m_pParent != nullptr ? m_pParent->GetLevelIndex() : 0;
}

void CDOb::GetDefaultIDName(std::string& out, const char* base)
{
    // With a stub of "ID_", level index 7 and ID 12, a file gets "ID_00007_12", and with base
    // "MAIN" it gets "ID_00007_MAIN". Level index 0 adds no number, and a node that is not a file
    // gets no ID suffix.
    out = GetIDNameStub();
    int levelIndex = GetLevelIndex();
    if (levelIndex != 0)
        out += TavFormat("%05d_", levelIndex);
    if (base != nullptr)
        out += base;
    else if (IsFile())
        out += TavFormat("%d", static_cast<int>(GetID()));
}

TavAppResType* CDOb::GetResourceType() const
{
    std::string name = GetFileTypeName();
    return TavGetResTypeRegistry().GetResourceType(name.c_str());
}

// ------------------------------------------------------------ creation

CDOb* CDOb::CreateFolderBelow()
{
    CDOb* folder = new CDObFolder;
    // Initialize comes before AddChild so that the root registers an object that already has its
    // ID and names; the views are told last, once it is in the tree.
    folder->Initialize(this);
    AddChild(folder);
    DObDocumentOf(this).InsertObjectInTrees(folder);
    return folder;
}

CDOb* CDOb::CreateGroupBelow()
{
    CDOb* group = new CDObGroup;
    group->Initialize(this);
    AddChild(group);
    DObDocumentOf(this).InsertObjectInTrees(group);
    return group;
}

CDOb* CDOb::CreateFileBelow(CDOb* parent)
{
    assert(parent != nullptr);
    CDOb* file = new CDObFile;
    file->Initialize(parent);
    parent->AddChild(file);
    DObDocumentOf(this).InsertObjectInTrees(file);
    return file;
}

CDOb* CDOb::CreateFileBelow()
{
    assert(!IsRoot());
    // The nearest enclosing group creates the file through its virtual method, so a group class
    // can supply its own kind of file, while the new file still hangs below this node. Without a
    // group the result is null.
    CDObGroup* group = GetGroup();
    if (group == nullptr)
        return nullptr;
    return group->CreateFileBelow(this);
}

CDOb* CDOb::DynCreate(const char* baseTypeName, const char* fileTypeName)
{
    std::string base = baseTypeName != nullptr ? baseTypeName : "";
    std::string type = fileTypeName != nullptr ? fileTypeName : "";
    if (base == "Root") {
        // Never created this way; a file that asks for one is damaged.
        TavTrace("CDOb::DynCreate(): a root is never created by name\n");
        return nullptr;
    }
    // Folders are answered before the type lookup, so their type name need not be registered.
    if (base == "Folder")
        return new CDObFolder;
    // A type name that differs from the registered one in letter case only
    // names that type; the object then carries the registered spelling.
    TavAppResType* resType = TavGetResTypeRegistry().FindResourceType(type.c_str());
    if (resType == nullptr) {
        TavTrace("CDOb::DynCreate(): unknown type '%s'\n", type.c_str());
        return nullptr;
    }
    type = resType->m_pResTypeName;
    try {
        if (base == "File") {
            if (type == "File" || resType->m_pFileClass == nullptr) {
                TavTrace("CDOb::DynCreate(): using default file class for file type '%s'\n", type.c_str());
                return new CDObFile;
            }
            CTavObject* object = resType->m_pFileClass->CreateObject();
            // The registered class comes from a plug-in, so the object is checked before use; one
            // of the wrong kind is destroyed and the caller gets null.
            CDOb* node = dynamic_cast<CDOb*>(object);
            if (node == nullptr || !object->IsKindOf(resType->m_pFileClass)) {
                delete object;
                return nullptr;
            }
            return node;
        }
        if (base == "Group") {
            CDObGroup* group = nullptr;
            if (type == "Group" || resType->m_pGroupClass == nullptr) {
                TavTrace("CDOb::DynCreate(): warning: using default group for file type '%s'\n", type.c_str());
                group = new CDObGroup;
            } else {
                CTavObject* object = resType->m_pGroupClass->CreateObject();
                group = dynamic_cast<CDObGroup*>(object);
                if (group == nullptr) {
                    delete object;
                    return nullptr;
                }
            }
            // The type is known before the group is initialised, so its default
            // ID name gets the type's stub.
            group->PresetResTypeName(type.c_str());
            return group;
        }
    } catch (...) {
        DObReportPluginException(type, false);
    }
    return nullptr;
}


// ------------------------------------------------------------ properties

enumOK CDOb::EditProperties()
{
    CTavPropertySheet sheet;
    sheet.caption = "Properties";
    EditPropertiesAddPage(sheet);
    bool ok = TavGetUserInterface().RunPropertySheet(sheet);
    // Called on cancel as well, with 0, because this step also takes back and frees the pages
    // added above.
    EditPropertiesRemovePage(sheet, ok ? 1 : 0);
    assert(sheet.pages.empty());
    for (CTavPropertyPage* page : sheet.pages)
        delete page;
    return ok ? TAV_SUCCESS : TAV_FAILURE;
}

void CDOb::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    auto* page = new CDlgPageDesignerObject;
    // The page works on copies, so the object stays unchanged until the sheet is accepted.
    page->m_Name = m_Name;
    page->m_IDName = m_IDName;
    page->m_ID = GetID();
    sheet.pages.push_back(page);
}

void CDOb::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDlgPageDesignerObject* page = DObTakePage<CDlgPageDesignerObject>(sheet);
    assert(page != nullptr);
    if (page == nullptr)
        return;
    if (ok) {
        SetName(page->m_Name.c_str());
        SetIDName(page->m_IDName.c_str());
    }
    delete page;
}

// ------------------------------------------------------------ walks

void DObCompileFailed(CCompileInfo& info, CDOb* object)
{
    if (object == nullptr || !object->IsFile()) {
        info.CountFailure();
        return;
    }
    // Failures of a file are keyed by its ID, so a second report of the same one does not raise
    // the count again.
    info.ResourceFailed(object->GetID(), object->GetName());
    if (CDObRoot* root = object->GetRoot())
        root->RemoveLinkResource(object->GetID());
}

enumOK CDOb::Compile(CCompileInfo& info)
{
    CDObDocument& doc = DObDocumentOf(this);
    info.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children) {
        // Asked again before each child because TavProcessMessages below lets other handlers run,
        // and they may end the compile. Leaving by break still reaches Ascend, which keeps the
        // progress levels paired.
        if (doc.IsCompiling() != 1)
            break;
        if (child->Compile(info) != TAV_SUCCESS)
            DObCompileFailed(info, child);
        TavProcessMessages();
    }
    info.Ascend();
    // Success is returned even when children failed, since those are already counted in info.
    // Otherwise one failed file three levels down would be counted again at its ancestors.
    return TAV_SUCCESS;
}

void CDOb::RescanAllResources()
{
    for (CDOb* child : m_Children) {
        child->RescanAllResources();
        if (child->IsGroup()) {
            TavAppendMessage(TavFormat("%s ", child->GetFileTypeName().c_str()));
            TavProcessMessages();
        }
    }
}

void CDOb::Edit() {}

void CDOb::RecursiveFilter(CProgress& progress, int ask, std::string executable, std::string idNameFilter,
                           std::string fileNameFilter, std::string arguments, int filterType)
{
    // Set for the node where the filter starts; the recursion passes 0, so the dialog appears once
    // and its answers go down as arguments.
    if (ask) {
        CDObProfile& profile = DObGetProfile();
        auto* page = new CDlgRecursiveFilter;
        page->m_Executable = profile.GetString("RecursiveFilter", "Executable", "");
        page->m_IDNameFilter = profile.GetString("RecursiveFilter", "IDName", "ID_*");
        page->m_FileNameFilter = profile.GetString("RecursiveFilter", "Filename", "*.*");
        page->m_Arguments = profile.GetString("RecursiveFilter", "FilterArgs", "");
        page->m_FilterType = profile.GetInt("RecursiveFilter", "FilterType", 0);
        CTavPropertySheet sheet;
        sheet.caption = "Recursive Filter";
        sheet.pages.push_back(page);
        bool ok = TavGetUserInterface().RunPropertySheet(sheet);
        // Taken back before the result is looked at, so the page is freed on cancel too. The
        // profile is written after acceptance, so a cancelled dialog leaves the stored settings
        // alone.
        CDlgRecursiveFilter* back = DObTakePage<CDlgRecursiveFilter>(sheet);
        for (CTavPropertyPage* other : sheet.pages)
            delete other;
        if (back == nullptr)
            return;
        if (!ok) {
            delete back;
            return;
        }
        executable = back->m_Executable;
        idNameFilter = back->m_IDNameFilter;
        fileNameFilter = back->m_FileNameFilter;
        arguments = back->m_Arguments;
        filterType = back->m_FilterType;
        delete back;
        profile.WriteString("RecursiveFilter", "Executable", executable);
        profile.WriteString("RecursiveFilter", "IDName", idNameFilter);
        profile.WriteString("RecursiveFilter", "Filename", fileNameFilter);
        profile.WriteString("RecursiveFilter", "FilterArgs", arguments);
        profile.WriteInt("RecursiveFilter", "FilterType", filterType);
    }
    progress.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children)
        child->RecursiveFilter(progress, 0, executable, idNameFilter, fileNameFilter, arguments, filterType);
    progress.Ascend();
}

int CDOb::Find(CProgress& progress, std::string& text)
{
    progress.Descend(static_cast<int>(m_Children.size()));
    // Searches depth first in child order; the first child that answers 1 ends the walk, and that
    // answer passes up through the callers.
    for (CDOb* child : m_Children)
        if (child->Find(progress, text) == 1)
            return 1;
    progress.Ascend();
    return 0;
}

void CDOb::CreateTreeForView(CProgress& progress, CProjectView* view)
{
    // The node goes into the view before its children, which need it there as their parent. A
    // refusal by the document leaves out the whole subtree.
    if (!DObDocumentOf(this).InsertInTreeView(this, view))
        return;
    progress.Descend(static_cast<int>(m_Children.size()));
    for (CDOb* child : m_Children)
        child->CreateTreeForView(progress, view);
    progress.Ascend();
}
