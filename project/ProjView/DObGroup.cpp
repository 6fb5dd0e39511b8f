/*
 * Fixes the resource type of one branch of the project tree and creates the file objects in it.
 * The type name is the key: extension, filter, ID stub and file class are looked up in the global
 * registry with it on each call, and folders further down climb to these answers. Loading settles
 * which type name counts when the stored one differs from the registered one. A build writes one
 * ID header per group, picked out of the root's resource list by type name.
 */
#include "ProjView/DObGroup.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavResType.h"
#include "TavSafeFile.h"
#include "TavTrace.h"

#include <cerrno>
#include <cstring>

TAV_IMPLEMENT_DYNCREATE(CDObGroup, CDOb)

void CDObGroup::SetResTypeName(const char* name)
{
    m_ResTypeName = name != nullptr ? name : "";
    SetName(m_ResTypeName.c_str());
    CreateInfo();
}

void CDObGroup::Initialize(CDOb* parent)
{
    m_pParent = parent;
    m_Name = GetDefaultName();
}

// An unregistered type gives an empty extension here, and "*.*" and "ID_" in the two methods
// below, the same answers a folder without a parent gives.
std::string CDObGroup::GetFileExtension() const
{
    TavAppResType* type = TavGetResTypeRegistry().GetResourceType(m_ResTypeName.c_str());
    return type != nullptr ? type->m_pFileExtension : std::string();
}

std::string CDObGroup::GetFileFilter() const
{
    TavAppResType* type = TavGetResTypeRegistry().GetResourceType(m_ResTypeName.c_str());
    return type != nullptr ? type->m_pFileFilter : std::string("*.*");
}

std::string CDObGroup::GetIDNameStub() const
{
    TavAppResType* type = TavGetResTypeRegistry().GetResourceType(m_ResTypeName.c_str());
    return type != nullptr ? type->m_pIDNameStub : std::string("ID_");
}

int CDObGroup::WouldAcceptDroppedObject(CDOb* node)
{
    return node != nullptr && node->GetFileTypeName() == GetFileTypeName() ? 1 : 0;
}

// The new file takes its type from this group but is attached to the given parent, which may be a
// folder further down and must not be null. Each failure returns null after a trace or a report.
CDOb* CDObGroup::CreateFileBelow(CDOb* parent)
{
    if (m_ResTypeName.empty()) {
        TavTrace("A CDObGroup object has m_ResTypeName member not set!\n");
        return nullptr;
    }
    TavAppResType* type = TavGetResTypeRegistry().GetResourceType(m_ResTypeName.c_str());
    if (type == nullptr) {
        TavTrace("CDObGroup::CreateFileBelow(): unknown type '%s'\n", m_ResTypeName.c_str());
        return nullptr;
    }
    if (type->m_pFileClass == nullptr) {
        TavTrace("CDObGroup::CreateFileBelow(): cannot instantiate '%s'\n", m_ResTypeName.c_str());
        return nullptr;
    }
    CDOb* file = nullptr;
    // CreateObject and Initialize run code of the registered class, so whatever they throw is
    // caught here, reported and turned into a null result.
    try {
        CTavObject* object = type->m_pFileClass->CreateObject();
        file = dynamic_cast<CDOb*>(object);
        // If CreateObject gives null, the cast gives null too and IsKindOf is not called; deleting
        // the null object then does nothing.
        if (file == nullptr || !object->IsKindOf(type->m_pFileClass)) {
            delete object;
            TavTrace("CDObGroup::CreateFileBelow(): cannot instantiate '%s'\n", m_ResTypeName.c_str());
            return nullptr;
        }
        file->Initialize(parent);
    } catch (...) {
        delete file;
        DObReportPluginException(GetFileTypeName(), true);
        return nullptr;
    }
    // Added after Initialize has returned, so the catch block above deletes a file that this
    // method has not yet put among the parent's children.
    parent->AddChild(file);
    CDObRoot* root = GetRoot();
    if (root != nullptr && root->GetDocument() != nullptr)
        root->GetDocument()->InsertObjectInTrees(file);
    return file;
}

void CDObGroup::Serialize(CArchiveBuffer& ar)
{
    // An empty group is not written; loading recreates it.
    if (ar.IsStoring() && m_Children.empty())
        return;
    CDOb::Serialize(ar);
}

void CDObGroup::SerializeData(CArchiveBuffer& ar)
{
    if (ar.IsStoring()) {
        ar.WriteToken(m_ResTypeName.c_str(), "resource type name");
    } else {
        // The group keeps the registered type it was created for; the name in
        // its record only counts for a group that has none, and then in the
        // registered spelling. What is saved is what loads again.
        std::string stored;
        // The stored name is read even when the group already has a registered type, because the
        // reader has to move past it to reach the base data.
        ar.ScanArchiveString(stored);
        CTavResTypeRegistry& registry = TavGetResTypeRegistry();
        TavAppResType* type = registry.GetResourceType(m_ResTypeName.c_str());
        if (type == nullptr)
            type = registry.FindResourceType(stored.c_str());
        // If neither name is registered, the stored text is kept as it is, so saving the project
        // writes the same name back.
        m_ResTypeName = type != nullptr ? type->m_pResTypeName : stored;
    }
    CDOb::SerializeData(ar);
}

void CDObGroup::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    CDOb::EditPropertiesAddPage(sheet);
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesAddPage(sheet, this);
}

void CDObGroup::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDOb::EditPropertiesRemovePage(sheet, ok);
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesRemovePage(sheet, ok);
}

enumOK CDObGroup::WriteResourceHeaders()
{
    CDObRoot* root = GetRoot();
    if (root == nullptr)
        return TAV_SUCCESS;
    // Directory, extension and ".h" are joined with nothing between them: "inc/" and "wav" give
    // "inc/wav.h".
    std::string fileName = TavFormat("%s%s.h", root->m_HeaderDir.c_str(), GetFileExtension().c_str());
    TavAppendMessage(TavFormat("Wrinting %s resource IDs to \"%s\".\n", GetFileTypeName().c_str(), fileName.c_str()));
    std::string text = TavFormat("//%s\n// List of %s resource IDs\n//%s\n\n", std::string(64, '*').c_str(),
                                 GetFileTypeName().c_str(), std::string(64, '*').c_str());
    std::string type = GetFileTypeName();
    bool complete = true;
    for (CObjectID* record : root->GetResourceList()) {
        CDOb* object = record->m_pObject;
        if (object->IsFile() && object->GetFileTypeName() == type &&
            !AppendDefine(text, object->GetIDName(), object->GetID()))
            complete = false;
    }
    // The file is written first and the flag tested afterwards, so a header with a name left out
    // still reaches the disk while the step reports failure.
    return WriteHeaderFile(fileName, text) && complete ? TAV_SUCCESS : TAV_FAILURE;
}
