// A folder: organises files below a group; its folder index becomes part of
// the default ID names below it. It has no run-time class of its own.
#pragma once

#include "ProjView/DOb.h"

class CDObFolder : public CDOb {
public:
    CDObFolder() = default;

    void SerializeData(CArchiveBuffer& ar) override;
    enumOK CopyFrom(CDOb* source) override;
    int WouldAcceptDroppedObject(CDOb* node) override;
    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
    enumOK Compile(CCompileInfo& info) override;
    int GetLevelIndex() override;
    CDOb* CreateGroupBelow() override { return nullptr; }
    int IsFolder() const override { return 1; }
    int GetRclickMenuID() const override { return 136; }
    std::string GetFileTypeName() const override;
    std::string GetFileExtension() const override;
    std::string GetFileFilter() const override;
    std::string GetIDNameStub() const override;
    int GetBaseType() const override { return typeFolder; }
    const char* GetBaseTypeName() const override { return "Folder"; }
    unsigned GetID() const override { return typeFolder; }

    virtual int GetFolderIndex() const { return m_FolderIndex; }
    virtual void SetFolderIndex(int index) { m_FolderIndex = index; }

protected:
    int m_FolderIndex = 0;
};
