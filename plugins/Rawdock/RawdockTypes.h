// The binary resource type "Binary": data files that go into the archives as
// they are (stamped with the link header) or are first converted by a
// compiler chosen per file, folder or group in the info records.
#pragma once

#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "TavCompilerGroup.h"
#include "TavResType.h"

#include <string>

inline constexpr const char* RAWDOCK_TYPE_NAME = "Binary";
inline constexpr const char* RAWDOCK_FILTER = "Binary files (*.bin)|*.bin|All files (*.*)|*.*||";
inline constexpr const char* RAWDOCK_PROFILE_SECTION = "BinaryPlugin";

class CDObInfoBinary : public CDObInfo {
    TAV_DECLARE_DYNCREATE(CDObInfoBinary)

public:
    void EditPropertiesAddPage(CTavPropertySheet& sheet, CDOb* owner) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
    enumOK CopyFrom(CDObInfo* source) override;
    void SerializeInfo(CArchiveBuffer& ar) override;
    std::string GetTypeName() const override { return RAWDOCK_TYPE_NAME; }

    std::string GetActiveCompiler(CDOb* owner) const;
    std::string GetActiveArgument(CDOb* owner, int n) const;  // n 1 to 3

    std::string m_CompilerExe;
    std::string m_CompilerArg[3];
};

// Its profile values are kept and written back; no compile step reads them.
class CDObGroupBinary : public CDObCompilerGroup {
    TAV_DECLARE_DYNCREATE(CDObGroupBinary)

public:
    CDObGroupBinary();

    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
};

class CDObFileBinary : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileBinary)

public:
    enumOK Compile(CCompileInfo& info) override;
    void RescanAllResources() override;
    void Edit() override;
    std::string GetFileTypeName() const override { return RAWDOCK_TYPE_NAME; }
    std::string GetFileExtension() const override { return "bin"; }
    std::string GetFileFilter() const override { return RAWDOCK_FILTER; }
    std::string GetIDNameStub() const override { return "ID_BIN_"; }

    // The compiler's command line; empty when no compiler is in effect.
    std::string BuildCommandLine(std::string* compiler);
};

class CDlgPageDObGroupBinary : public CTavAboutPage {
public:
    CDlgPageDObGroupBinary() : CTavAboutPage("Binary Resource Plug-in", "about-binary") {}
};

// OK copies the program and the three arguments back into the record.
class CDlgPageDObInfoBinary : public CTavPluginPage {
public:
    enum { idcCompiler = 1225, idcBrowseCompiler = 1226, idcDefaultCompiler = 1084, idcArg1 = 1090, idcArg2 = 1091,
           idcArg3 = 1092, idcDefaultArg1 = 1227, idcDefaultArg2 = 1228, idcDefaultArg3 = 1229 };
    CDlgPageDObInfoBinary() : CTavPluginPage(198, "Binary") {}
    std::vector<CTavPageControl> GetControls() const override;
    void OnButton(int id) override;
    void OnBrowseCompiler();
    std::vector<CTavPageField> GetFields() override
    {
        return {TavInheritedTextField("CompilerExe", m_CompilerExe, m_DefaultCompilerExe),
                TavInheritedTextField("CompilerArg1", m_CompilerArg[0], m_DefaultCompilerArg[0]),
                TavInheritedTextField("CompilerArg2", m_CompilerArg[1], m_DefaultCompilerArg[1]),
                TavInheritedTextField("CompilerArg3", m_CompilerArg[2], m_DefaultCompilerArg[2])};
    }

    std::string m_CompilerExe;
    std::string m_CompilerArg[3];
    std::string m_DefaultCompilerExe;
    std::string m_DefaultCompilerArg[3];
};

void RawdockFillPluginInfo(TavPluginInfo* info);
