// The script resource type "BasicScript": script sources (".bas") that the
// script compiler turns into binaries. The group keeps the compiler and its
// arguments in the user's profile.
#pragma once

#include "ProjView/DObFile.h"
#include "ProjView/DObGroup.h"
#include "TavPluginPage.h"
#include "TavResType.h"

#include <string>

inline constexpr const char* SCRIBA_TYPE_NAME = "BasicScript";
inline constexpr const char* SCRIBA_FILTER = "Basic script files (*.bas)|*.bas|All files (*.*)|*.*||";
inline constexpr const char* SCRIBA_PROFILE_SECTION = "BasicPlugin";
// The editor's document string (the editor itself is the desktop UI's).
inline constexpr const char* SCRIBA_DOC_STRING =
    "\nScript\nScript\nQel BASIC script (*.bas)\n.bas\nQelDesigner.Script\nQel BASIC script";
// The text of a new script file, with the object's ID name for %s.
inline constexpr const char* SCRIBA_DEFAULT_TEXT =
    "BEGIN %s Script;\n//\tDescription:\t\n//\tAuthor & Date:\t\n//\tModifications:\t\n//\n//\n\n#include "
    "\"resource.h\"\t\t// resource IDs\n\n\n\n\n\n\n\n\nEND;\n";

class CDObGroupBasic : public CDObGroup {
    TAV_DECLARE_DYNCREATE(CDObGroupBasic)

public:
    CDObGroupBasic();
    ~CDObGroupBasic() override;

    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;

    std::string m_CompilerExe;
    std::string m_CompilerArgs;
};

class CDObFileBasic : public CDObFile {
    TAV_DECLARE_DYNCREATE(CDObFileBasic)

public:
    enumOK Compile(CCompileInfo& info) override;
    void RescanAllResources() override;
    enumOK CreateDefaultFile() override;
    std::string GetFileTypeName() const override { return SCRIBA_TYPE_NAME; }
    std::string GetFileExtension() const override { return "bas"; }
    std::string GetFileFilter() const override { return SCRIBA_FILTER; }
    std::string GetIDNameStub() const override { return "ID_BAS_"; }

    std::string BuildCommandLine(const std::string& compiler, const std::string& arguments);
};

class CDlgPageDObGroupBasic : public CTavPluginPage {
public:
    CDlgPageDObGroupBasic() : CTavPluginPage(195, "About") {}
    std::vector<CTavPageControl> GetControls() const override;
};

// OK copies both strings back into the group.
class CDlgPageDObGroupBasCompiler : public CTavPluginPage {
public:
    enum { idcCompiler = 1082, idcBrowseCompiler = 1083, idcArguments = 1089 };
    CDlgPageDObGroupBasCompiler() : CTavPluginPage(196, "Compiler") {}
    std::vector<CTavPageControl> GetControls() const override;
    void OnBrowseCompiler();
    std::vector<CTavPageField> GetFields() override
    {
        return {TavTextField("CompilerExe", m_CompilerExe), TavTextField("CompilerArgs", m_CompilerArgs)};
    }

    std::string m_CompilerExe;
    std::string m_CompilerArgs;
};

void ScribaFillPluginInfo(TavPluginInfo* info);
