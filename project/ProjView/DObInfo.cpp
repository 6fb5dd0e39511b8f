/*
 * Holds the two link settings of a design object and works out the effective ones by climbing the
 * tree until a value other than -1 turns up. DynCreate makes records through the type registry, so
 * a resource type can bring its own class, and uses a plain record where it brings none. The
 * property page edits the own values and shows the effective ones beside them.
 */
#include "ProjView/DObInfo.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DOb.h"
#include "ProjView/DObPages.h"
#include "TavResType.h"
#include "TavTrace.h"

#include <cassert>

TAV_IMPLEMENT_DYNCREATE(CDObInfo, CTavObject)

CDObInfo* CDObInfo::DynCreate(const char* typeName)
{
    std::string name = typeName != nullptr ? typeName : "";
    try {
        TavAppResType* type = TavGetResTypeRegistry().FindResourceType(name.c_str());
        if (type == nullptr || type->m_pFileClass == nullptr || type->m_pInfoClass == nullptr)
            return new CDObInfo;
        if (type->m_pInfoClass->m_pfnCreateObject == nullptr) {
            TavTrace("CDObInfo::DynCreate(): use IMPLEMENT_DYNCREATE(%s)\n", type->m_pInfoClass->m_lpszClassName);
            return new CDObInfo;
        }
        CTavObject* object = type->m_pInfoClass->CreateObject();
        assert(object != nullptr && object->IsKindOf(type->m_pInfoClass));
        CDObInfo* info = dynamic_cast<CDObInfo*>(object);
        if (info == nullptr) {
            delete object;
            return new CDObInfo;
        }
        return info;
    } catch (...) {
        TavTrace("CDObInfo::DynCreate()\n");
        DObReportPluginException(name, true);
        return nullptr;
    }
}

// These tests have to stay the same as those in DynCreate, or the class named here would differ
// from that of the record made there.
const CTavRuntimeClass* CDObInfo::ClassFor(const char* typeName)
{
    TavAppResType* type = TavGetResTypeRegistry().FindResourceType(typeName != nullptr ? typeName : "");
    if (type == nullptr || type->m_pFileClass == nullptr || type->m_pInfoClass == nullptr ||
        type->m_pInfoClass->m_pfnCreateObject == nullptr)
        return TAV_RUNTIME_CLASS(CDObInfo);
    return type->m_pInfoClass;
}

enumOK CDObInfo::CopyFrom(CDObInfo* source)
{
    if (source != nullptr) {
        m_ArchiveIndex = source->m_ArchiveIndex;
        m_Compression = source->m_Compression;
    }
    return TAV_SUCCESS;
}

void CDObInfo::SerializeInfo(CArchiveBuffer& ar)
{
    if (ar.IsStoring()) {
        ar.WriteInt(m_ArchiveIndex, "ArchiveIndex", 4);
        ar.WriteInt(m_Compression, "Compression", 4);
        return;
    }
    // A version 20 record holds the archive index but no compression, so m_Compression keeps its
    // value and no number is scanned for it. From version 22 on both are read, in the order they
    // are written.
    if (ar.GetArchiveVersion() >= 19)
        m_ArchiveIndex = ar.ScanForInt();
    if (ar.GetArchiveVersion() >= 22)
        m_Compression = ar.ScanForInt();
}

// The nearest value that is not -1, the own first; ancestors without a
// record are passed over. Computed every time, never cached.
int CDObInfo::GetActiveArchiveIndex(CDOb* owner) const
{
    // Any value but -1 ends the search, even one that names no archive: 0 or 9 is returned as it
    // is, and LinkIncremental then reports it. With -1 here, a parent without a record and a group
    // set to 3, the result is 3.
    if (m_ArchiveIndex != -1)
        return m_ArchiveIndex;
    for (CDOb* node = owner != nullptr ? owner->GetParent() : nullptr; node != nullptr; node = node->GetParent())
        if (node->GetInfo() != nullptr && node->GetInfo()->m_ArchiveIndex != -1)
            return node->GetInfo()->m_ArchiveIndex;
    return -1;
}

int CDObInfo::GetActiveCompression(CDOb* owner) const
{
    if (m_Compression != -1)
        return m_Compression;
    for (CDOb* node = owner != nullptr ? owner->GetParent() : nullptr; node != nullptr; node = node->GetParent())
        if (node->GetInfo() != nullptr && node->GetInfo()->m_Compression != -1)
            return node->GetInfo()->m_Compression;
    return -1;
}

void CDObInfo::EditPropertiesAddPage(CTavPropertySheet& sheet, CDOb* owner)
{
    auto* page = new CDlgPageDObInfo;
    page->m_ArchiveIndex = m_ArchiveIndex;
    // The page has three buttons, so any value other than 0 and 1 shows as 2, "use default", and
    // comes back as -1 after OK.
    page->m_CompressionButton = m_Compression == 0 || m_Compression == 1 ? m_Compression : 2;
    if (owner != nullptr) {
        page->m_IsRoot = owner->IsRoot();
        page->m_HasDefaults = true;
        // Worked out once, while the page is built; the page shows these figures and does not
        // follow later edits.
        page->m_DefaultArchiveIndex = GetActiveArchiveIndex(owner);
        page->m_DefaultCompression = GetActiveCompression(owner);
    }
    sheet.pages.push_back(page);
}

void CDObInfo::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDlgPageDObInfo* page = DObTakePage<CDlgPageDObInfo>(sheet);
    assert(page != nullptr);
    if (page == nullptr)
        return;
    if (ok) {
        m_ArchiveIndex = page->m_ArchiveIndex;
        m_Compression = page->m_CompressionButton == 2 ? -1 : page->m_CompressionButton;
    }
    delete page;
}
