// A group: the node below the root that fixes the resource type of
// everything below it.
#pragma once

#include "ProjView/DOb.h"

class CDObGroup : public CDOb {
    TAV_DECLARE_DYNCREATE(CDObGroup)

public:
    CDObGroup() = default;

    void SetResTypeName(const char* name);
    const std::string& GetResTypeName() const { return m_ResTypeName; }
    // Only the type name: no display name, no info (creation by type name).
    void PresetResTypeName(const char* name) { m_ResTypeName = name != nullptr ? name : ""; }

    void Initialize(CDOb* parent) override;
    using CDOb::Initialize;
    CDOb* CreateFileBelow(CDOb* parent) override;
    using CDOb::CreateFileBelow;
    CDOb* CreateGroupBelow() override { return nullptr; }
    void Serialize(CArchiveBuffer& ar) override;
    void SerializeData(CArchiveBuffer& ar) override;
    int WouldAcceptDroppedObject(CDOb* node) override;
    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
    int IsGroup() const override { return 1; }
    int GetRclickMenuID() const override { return 135; }
    std::string GetFileTypeName() const override { return m_ResTypeName; }
    std::string GetFileExtension() const override;
    std::string GetFileFilter() const override;
    std::string GetIDNameStub() const override;
    int GetBaseType() const override { return typeGroup; }
    const char* GetBaseTypeName() const override { return "Group"; }
    unsigned GetID() const override { return typeGroup; }

    // TAV_FAILURE when the header could not be written (the error is shown).
    virtual enumOK WriteResourceHeaders();

protected:
    std::string m_ResTypeName;
};
