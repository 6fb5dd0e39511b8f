// The script resource type "BasicScript": script sources (".bas") that the
// script compiler turns into binaries. The group keeps the compiler and its
// arguments in the user's profile.
#pragma once

#include "ProjView/DObFile.h"
#include "TavCompilerGroup.h"
#include "TavResType.h"
#include "Tavdoc/TavTextDoc.h"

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

class CDObGroupBasic : public CDObCompilerGroup {
    TAV_DECLARE_DYNCREATE(CDObGroupBasic)

public:
    CDObGroupBasic();

    void EditPropertiesAddPage(CTavPropertySheet& sheet) override;
    void EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok) override;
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

class CDlgPageDObGroupBasic : public CTavAboutPage {
public:
    CDlgPageDObGroupBasic() : CTavAboutPage("BASIC Script Resource Plug-in", "about-script") {}
};

// The compiler and its arguments; no editor.
class CDlgPageDObGroupBasCompiler : public CTavCompilerPage {
public:
    CDlgPageDObGroupBasCompiler() : CTavCompilerPage("Basic Script Compiler", nullptr) {}
};

// The editor's classes: the document is the script text; the frame and view
// classes name the editor window that the desktop user interface builds
// (a text pane with the label list beside it).
class CBasicDoc : public CTavTextDoc {
    TAV_DECLARE_DYNCREATE(CBasicDoc)
};

class CBasicFrameWnd : public CTavObject {
    TAV_DECLARE_DYNCREATE(CBasicFrameWnd)
};

class CBasicView : public CTavObject {
    TAV_DECLARE_DYNCREATE(CBasicView)
};

void ScribaFillPluginInfo(TavPluginInfo* info);
