/*
 * Keeps one number per folder, the folder index, on top of what CDOb stores, copies and edits, and
 * answers questions about the file type by asking the parent. A folder inside a folder passes the
 * question on, so the call climbs until a class that answers for itself, such as a group, is
 * reached. A folder without a parent falls back to fixed answers.
 */
#include "ProjView/DObFolder.h"

#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObPages.h"
#include "TavFormat.h"
#include "TavMessageView.h"

#include <cassert>

void CDObFolder::SerializeData(CArchiveBuffer& ar)
{
    // The index comes before the base data in both directions, so reading meets the values in the
    // order they were written. Below version 11 nothing is scanned and the member keeps its value.
    if (ar.IsStoring())
        ar.WriteInt(m_FolderIndex, nullptr, 0);
    else if (ar.GetArchiveVersion() >= 11)
        m_FolderIndex = ar.ScanForInt();
    CDOb::SerializeData(ar);
}

enumOK CDObFolder::CopyFrom(CDOb* source)
{
    if (CDObFolder* folder = dynamic_cast<CDObFolder*>(source))
        m_FolderIndex = folder->m_FolderIndex;
    return CDOb::CopyFrom(source);
}

int CDObFolder::WouldAcceptDroppedObject(CDOb* node)
{
    return node != nullptr && node->GetFileTypeName() == GetFileTypeName() ? 1 : 0;
}

void CDObFolder::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    CDOb::EditPropertiesAddPage(sheet);
    auto* page = new CDlgPageDObFolder;
    page->m_FolderIndex = m_FolderIndex;
    sheet.pages.push_back(page);
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesAddPage(sheet, this);
}

void CDObFolder::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDOb::EditPropertiesRemovePage(sheet, ok);
    // Taking the page out of the sheet passes its ownership here, so it is deleted after Cancel as
    // well.
    CDlgPageDObFolder* page = DObTakePage<CDlgPageDObFolder>(sheet);
    assert(page != nullptr);
    if (page != nullptr) {
        if (ok)
            SetFolderIndex(page->m_FolderIndex);
        delete page;
    }
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesRemovePage(sheet, ok);
}

enumOK CDObFolder::Compile(CCompileInfo& info)
{
    TavAppendMessage(TavFormat("[%s]:\n", m_Name.c_str()));
    return CDOb::Compile(info);
}

// Zero and below count as unset. With 0 here and 3 in the parent, the call stores and returns 3,
// which later saves write out. If the parent gives 0 too, the next call asks again.
int CDObFolder::GetLevelIndex()
{
    // An unset index takes the parent's the first time it is asked, and keeps it.
    if (m_FolderIndex <= 0)
        m_FolderIndex = m_pParent != nullptr ? m_pParent->GetLevelIndex() : 0;
    return m_FolderIndex;
}

std::string CDObFolder::GetFileTypeName() const
{
    return m_pParent != nullptr ? m_pParent->GetFileTypeName() : std::string();
}

std::string CDObFolder::GetFileExtension() const
{
    return m_pParent != nullptr ? m_pParent->GetFileExtension() : std::string();
}

std::string CDObFolder::GetFileFilter() const
{
    return m_pParent != nullptr ? m_pParent->GetFileFilter() : std::string("*.*");
}

std::string CDObFolder::GetIDNameStub() const
{
    return m_pParent != nullptr ? m_pParent->GetIDNameStub() : std::string("ID_");
}
