/*
 * Compiles script sources to ".bin" files with an external compiler and creates new scripts from a
 * template. Unlike types with info records, the settings sit in the group: a file climbs its
 * parents to the nearest script group and takes program and arguments from there. The command line
 * also carries the ID-name forms of other installed resource types, so it depends on which
 * plug-ins are loaded. The finished line goes to the shared compile step, and the plug-in's entry
 * point registers the file, group and editor classes with the host.
 */
#include "ScribaTypes.h"

#include "Extprog/CommandLine.h"
#include "Extprog/CompileResource.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "TavApi.h"
#include "TavCompileStep.h"
#include "TavFormat.h"
#include "TavResType.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

TAV_IMPLEMENT_DYNCREATE(CDObGroupBasic, CDObGroup)
TAV_IMPLEMENT_DYNCREATE(CDObFileBasic, CDObFile)

CDObGroupBasic::CDObGroupBasic() : CDObCompilerGroup(SCRIBA_PROFILE_SECTION, "lexbake.exe") {}

void CDObGroupBasic::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    // Both pages are handed to the sheet here; EditPropertiesRemovePage is the matching call that
    // ends the edit.
    AddCompilerPages(sheet, new CDlgPageDObGroupBasic, new CDlgPageDObGroupBasCompiler);
}

void CDObGroupBasic::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    RemoveCompilerPages(sheet, ok);
}

namespace {

// The ID-name forms of the installed resource types beyond the compiler's
// own three, so that it also refuses their names when no define gives them a
// value.
std::string IDNameStubArguments()
{
    std::string text;
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    for (int i = 0; i < registry.GetResourceTypeCount(); ++i) {
        const std::string& stub = registry.GetResourceType(i)->m_pIDNameStub;
        // A stub with a blank, tab or quote is skipped because it would break up the unquoted
        // command line. With "ID_BMP_" and "ID_SND_" installed, the result is " -idstub ID_SND_";
        // the leading blank lets it follow the arguments directly, and no extra stubs give an
        // empty text.
        if (!stub.empty() && stub != "ID_BMP_" && stub != "ID_BAS_" && stub != "ID_BIN_" &&
            stub.find_first_of(" \t\"") == std::string::npos)
            text += " -idstub " + stub;
    }
    return text;
}

}  // namespace

std::string CDObFileBasic::BuildCommandLine(const std::string& compiler, const std::string& arguments)
{
    std::string base = GetTargetFilename();
    // Two blanks before "-bin" and one at the end, as the compilers expect;
    // the line grows with its parts (no fixed buffer).
    return TavFormat("%s -source \"%s\"  -bin \"%s\" %s%s ", compiler.c_str(), GetAbsolutePath().c_str(),
                     (base + ".bin").c_str(), arguments.c_str(), IDNameStubArguments().c_str());
}

enumOK CDObFileBasic::Compile(CCompileInfo& info)
{
    // The base class's compile comes first, and its failure ends this one before a command line is
    // built.
    if (CDObFile::Compile(info) != TAV_SUCCESS)
        return TAV_FAILURE;
    CDObGroupBasic* group = nullptr;
    // Groups of other types fail the cast and are passed over, so the climb ends at the nearest
    // script group or at the root.
    for (CDOb* node = m_pParent; node != nullptr && group == nullptr; node = node->GetParent())
        if (node->IsGroup())
            group = dynamic_cast<CDObGroupBasic*>(node);
    CTavCompileStep step;
    // A file outside any script group still compiles, with the program name that the group's
    // constructor also uses.
    step.m_Compiler = group != nullptr ? group->m_CompilerExe : "lexbake.exe";
    std::string arguments = group != nullptr ? group->m_CompilerArgs : "-quiet";
    const std::string line = BuildCommandLine(step.m_Compiler, arguments);
    // The settings text is formed from ID, name and full line, so changed arguments or a newly
    // installed type's stub alter it as well.
    step.m_Settings = CompileSettings(static_cast<int>(GetID()), m_Name, line);
    // The script compiler lists the files it read beside the binary.
    step.m_Depfile = GetTargetFilename() + ".bin.d";
    step.m_Announcement = TavFormat("  %s (%s)\n", m_Name.c_str(), SCRIBA_TYPE_NAME);
    step.m_CommandLine = [&line] { return line; };
    return TavRunCompileStep(*this, info.IsRebuild(), step);
}

// A rescan registers the file again, as its compile step does; linking
// without compiling reads the binaries already built.
void CDObFileBasic::RescanAllResources()
{
    CDObFile::RescanAllResources();
    DObRegisterLinkResource(this);
}

// Writes the template with the object's ID name filled in, so "ID_BAS_INTRO" gives a first line of
// "BEGIN ID_BAS_INTRO Script;". Mode "w" empties a file that already exists at the path, so
// callers must not use this on a script worth keeping.
enumOK CDObFileBasic::CreateDefaultFile()
{
    if (m_Path.empty())
        return TAV_FAILURE;
    std::string path = GetAbsolutePath();
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        TavMessageBox(TavFormat("The file cannot be opened:%c%c %s", '\r', '\n', std::strerror(errno)),
                      TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    std::string text = TavFormat(SCRIBA_DEFAULT_TEXT, m_IDName.c_str());
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close is tested first so that it runs even after a short write. Its result counts
    // because buffered text may reach the disk only then, and a full disk can show up at this
    // point.
    if (std::fclose(file) != 0 || !written) {
        TavMessageBox(TavFormat("The file cannot be opened:%c%c %s", '\r', '\n', std::strerror(errno)),
                      TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

TAV_IMPLEMENT_DYNCREATE(CBasicDoc, CTavTextDoc)
TAV_IMPLEMENT_DYNCREATE(CBasicFrameWnd, CTavObject)
TAV_IMPLEMENT_DYNCREATE(CBasicView, CTavObject)

void ScribaFillPluginInfo(TavPluginInfo* info)
{
    for (const CTavRuntimeClass* cls :
         {TAV_RUNTIME_CLASS(CDObGroupBasic), TAV_RUNTIME_CLASS(CDObFileBasic), TAV_RUNTIME_CLASS(CBasicDoc),
          TAV_RUNTIME_CLASS(CBasicFrameWnd), TAV_RUNTIME_CLASS(CBasicView)})
        TavRegisterClass(cls);
    info->m_pResTypeName = SCRIBA_TYPE_NAME;
    info->m_pFileClass = TAV_RUNTIME_CLASS(CDObFileBasic);
    // No info class: script settings belong to the group, so there is no record to inherit from.
    info->m_pInfoClass = nullptr;
    info->m_pGroupClass = TAV_RUNTIME_CLASS(CDObGroupBasic);
    info->m_pFileExtension = "bas";
    info->m_pFileFilter = SCRIBA_FILTER;
    // The editor template 301.
    info->m_nIDResource = 301;
    // These three classes are what the host gets for the script editor; they are registered above
    // like the file and group classes.
    info->m_pDocClass = TAV_RUNTIME_CLASS(CBasicDoc);
    info->m_pFrameClass = TAV_RUNTIME_CLASS(CBasicFrameWnd);
    info->m_pViewClass = TAV_RUNTIME_CLASS(CBasicView);
}
