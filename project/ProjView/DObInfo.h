// The link settings of one design object: target archive (1 to 8, -1 inherit)
// and compression (0, 1, -1 inherit). Resource types derive their own records.
#pragma once

#include "TavRuntimeClass.h"
#include "TavTypes.h"
#include "TavUserInterface.h"

#include <string>

class CArchiveBuffer;
class CDOb;

class CDObInfo : public CTavObject {
    TAV_DECLARE_DYNCREATE(CDObInfo)

public:
    CDObInfo() = default;
    ~CDObInfo() override = default;
    CDObInfo(const CDObInfo&) = delete;
    CDObInfo& operator=(const CDObInfo&) = delete;

    virtual void EditPropertiesAddPage(CTavPropertySheet& sheet, CDOb* owner);
    virtual void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok);
    virtual enumOK CopyFrom(CDObInfo* source);
    virtual void SerializeInfo(CArchiveBuffer& ar);
    virtual std::string GetTypeName() const { return "CDObInfo"; }

    int GetActiveArchiveIndex(CDOb* owner) const;
    int GetActiveCompression(CDOb* owner) const;

    int GetArchiveIndex() const { return m_ArchiveIndex; }
    void SetArchiveIndex(int index) { m_ArchiveIndex = index; }
    int GetCompression() const { return m_Compression; }
    void SetCompression(int compression) { m_Compression = compression; }

    // A record for the resource type `typeName`: its info class, else a plain one.
    static CDObInfo* DynCreate(const char* typeName);
    // The class of the record DynCreate makes for `typeName`.
    static const CTavRuntimeClass* ClassFor(const char* typeName);

protected:
    int m_ArchiveIndex = -1;
    int m_Compression = -1;
};
