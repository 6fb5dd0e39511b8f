/*
 * Turns a project's data file into a ".bin" by running a converter program or, when no program is
 * in effect, by copying it. Program and arguments come from info records, where an empty text
 * means "inherit", so a lookup starts at the file and goes on to the objects above it. The
 * property page works on copies of a record's texts, which go back into the record on OK. At
 * compile time the file asks its record for the effective values, builds the command line and
 * passes it to the shared compile step. The plug-in's entry point registers the classes and
 * describes the type to the host.
 */
#include "RawdockTypes.h"

#include "Extprog/CommandLine.h"
#include "Extprog/CompileResource.h"
#include "Extprog/FileOps.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/UpToDate.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObPages.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "TavApi.h"
#include "TavCompileStep.h"
#include "TavFormat.h"
#include "TavSafeFile.h"

#include <filesystem>

TAV_IMPLEMENT_DYNCREATE(CDObInfoBinary, CDObInfo)
TAV_IMPLEMENT_DYNCREATE(CDObGroupBinary, CDObGroup)
TAV_IMPLEMENT_DYNCREATE(CDObFileBinary, CDObFile)

namespace {

// Tells the lookup which values count as set: an empty text is passed over, so a record cannot
// override an inherited program with "none".
bool IsSetText(const std::string& value)
{
    return !value.empty();
}

}  // namespace

// ---- info record

std::string CDObInfoBinary::GetActiveCompiler(CDOb* owner) const
{
    // The empty string at the end is the result when no record in reach names a program;
    // BuildCommandLine and Compile take that as "copy the source".
    return TavEffectiveSetting(this, owner, RAWDOCK_TYPE_NAME, [](const CDObInfoBinary& r) { return r.m_CompilerExe; },
                               IsSetText, std::string());
}

// Arguments are numbered from 1 while the array starts at 0, so n = 3 reads m_CompilerArg[2]. Each
// argument is inherited on its own: a file can set the second and still take the first from a
// folder.
std::string CDObInfoBinary::GetActiveArgument(CDOb* owner, int n) const
{
    if (n < 1 || n > 3)
        return std::string();
    return TavEffectiveSetting(this, owner, RAWDOCK_TYPE_NAME,
                               [n](const CDObInfoBinary& r) { return r.m_CompilerArg[n - 1]; }, IsSetText,
                               std::string());
}

enumOK CDObInfoBinary::CopyFrom(CDObInfo* source)
{
    // A source of another record type, or a null one, fails the cast; then just the base class's
    // part is copied.
    if (auto* other = dynamic_cast<CDObInfoBinary*>(source)) {
        m_CompilerExe = other->m_CompilerExe;
        for (int i = 0; i < 3; ++i)
            m_CompilerArg[i] = other->m_CompilerArg[i];
    }
    return CDObInfo::CopyFrom(source);
}

// Reading passes no names, so the order alone ties a text to its member: base part, program, then
// the three arguments. Both branches must change together, or existing projects load into the
// wrong members.
void CDObInfoBinary::SerializeInfo(CArchiveBuffer& ar)
{
    CDObInfo::SerializeInfo(ar);
    if (ar.IsStoring()) {
        ar.WriteToken(m_CompilerExe.c_str(), "CompilerExe", 4);
        for (const std::string& arg : m_CompilerArg)
            ar.WriteToken(arg.c_str(), "CompilerArg", 4);
        return;
    }
    ar.ScanArchiveString(m_CompilerExe);
    for (std::string& arg : m_CompilerArg)
        ar.ScanArchiveString(arg);
}

void CDObInfoBinary::EditPropertiesAddPage(CTavPropertySheet& sheet, CDOb* owner)
{
    // The base class adds its pages first, and this record's page goes behind them.
    CDObInfo::EditPropertiesAddPage(sheet, owner);
    auto* page = new CDlgPageDObInfoBinary;
    page->m_CompilerExe = m_CompilerExe;
    // The page gets the record's own text and the value in effect side by side, so the user can
    // see what applies while the own field is empty.
    page->m_DefaultCompilerExe = GetActiveCompiler(owner);
    for (int i = 0; i < 3; ++i) {
        page->m_CompilerArg[i] = m_CompilerArg[i];
        page->m_DefaultCompilerArg[i] = GetActiveArgument(owner, i + 1);
    }
    sheet.pages.push_back(page);
}

void CDObInfoBinary::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDObInfo::EditPropertiesRemovePage(sheet, ok);
    // Takes back the page that EditPropertiesAddPage allocated. It is deleted on Cancel too; only
    // the copying depends on ok.
    if (CDlgPageDObInfoBinary* page = DObTakePage<CDlgPageDObInfoBinary>(sheet)) {
        if (ok) {
            m_CompilerExe = page->m_CompilerExe;
            for (int i = 0; i < 3; ++i)
                m_CompilerArg[i] = page->m_CompilerArg[i];
        }
        delete page;
    }
}

// ---- group

CDObGroupBinary::CDObGroupBinary() : CDObCompilerGroup(RAWDOCK_PROFILE_SECTION, "sonbake.exe") {}

void CDObGroupBinary::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    // The null second page means this group offers no compiler page; programs are chosen in the
    // info records.
    AddCompilerPages(sheet, new CDlgPageDObGroupBinary, nullptr);
}

void CDObGroupBinary::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    RemoveCompilerPages(sheet, ok);
}

// ---- file

std::string CDObFileBinary::BuildCommandLine(std::string* compiler)
{
    // Without a binary info record an empty one stands in, so the lookup still runs with this file
    // as owner and can find inherited values.
    auto* info = dynamic_cast<CDObInfoBinary*>(m_pInfo);
    CDObInfoBinary fallback;
    const CDObInfoBinary* record = info != nullptr ? info : &fallback;
    std::string program = record->GetActiveCompiler(this);
    // A compiler kept with the project ("$SOURCEDIR1/tools/...") is found
    // through the project's directories like every other stored path.
    if (!program.empty() && program[0] == '$')
        TavFilenameRelToAbs(program);
    // The caller gets the expanded program name even when it is empty, since Compile decides
    // between converting and copying by it.
    if (compiler != nullptr)
        *compiler = program;
    if (program.empty())
        return std::string();
    std::string line = TavFormat("%s -source \"%s\" -bin \"%s\" ", program.c_str(), GetAbsolutePath().c_str(),
                                 (GetTargetFilename() + ".bin").c_str());
    // Empty arguments leave no gap. With program "conv", first argument "-x", no second and third
    // "-q", the line ends in "-x -q " after the quoted paths, with one blank at the end.
    for (int n = 1; n <= 3; ++n) {
        std::string arg = record->GetActiveArgument(this, n);
        if (!arg.empty())
            line += arg + " ";
    }
    return line;
}

enumOK CDObFileBinary::Compile(CCompileInfo& info)
{
    if (CDObFile::Compile(info) != TAV_SUCCESS)
        return TAV_FAILURE;
    CTavCompileStep step;
    // A binary copied from its source has an empty command line.
    const std::string line = BuildCommandLine(&step.m_Compiler);
    // Must follow BuildCommandLine, which fills in m_Compiler.
    step.m_CopySource = step.m_Compiler.empty();
    step.m_Settings = CompileSettings(static_cast<int>(GetID()), m_Name, line);
    step.m_Announcement = TavFormat("  %s (%s)\n", m_Name.c_str(), RAWDOCK_TYPE_NAME);
    // The lambda holds a reference to the local line, which is sound because the step is run
    // before this function returns.
    step.m_CommandLine = [&line] { return line; };
    return TavRunCompileStep(*this, info.IsRebuild(), step);
}

// A rescan registers the file again, as its compile step does; linking
// without compiling reads the binaries already built.
void CDObFileBinary::RescanAllResources()
{
    CDObFile::RescanAllResources();
    DObRegisterLinkResource(this);
}

void CDObFileBinary::Edit()
{
    // A file that has a path is left alone here; without one, the properties open so that a path
    // can be entered.
    if (m_Path.empty())
        EditProperties();
}

using K = CTavPageControl;

std::vector<CTavPageControl> CDlgPageDObInfoBinary::GetControls() const
{
    // The names in the last column match those in GetFields. An edit field and its read-only
    // partner share a name, one for the own value and one for the default.
    return {{0, "Binary File Compiler", K::groupBox},
            {idcCompiler, "for this file:", K::edit, "CompilerExe"},
            {idcBrowseCompiler, "Browse...", K::button},
            {idcDefaultCompiler, "default:", K::readOnly, "CompilerExe"},
            {0, "Compiler Parameters", K::groupBox},
            {idcArg1, "1:", K::edit, "CompilerArg1"},
            {idcArg2, "2:", K::edit, "CompilerArg2"},
            {idcArg3, "3:", K::edit, "CompilerArg3"},
            {idcDefaultArg1, "", K::readOnly, "CompilerArg1"},
            {idcDefaultArg2, "", K::readOnly, "CompilerArg2"},
            {idcDefaultArg3, "", K::readOnly, "CompilerArg3"}};
}

void CDlgPageDObInfoBinary::OnButton(int id)
{
    if (id == idcBrowseCompiler)
        OnBrowseCompiler();
}

void CDlgPageDObInfoBinary::OnBrowseCompiler()
{
    BrowseForFilename(m_CompilerExe, nullptr, "exe", TAV_PROGRAM_FILTER);
}

void RawdockFillPluginInfo(TavPluginInfo* info)
{
    for (const CTavRuntimeClass* cls : {TAV_RUNTIME_CLASS(CDObInfoBinary), TAV_RUNTIME_CLASS(CDObGroupBinary),
                                        TAV_RUNTIME_CLASS(CDObFileBinary)})
        TavRegisterClass(cls);
    info->m_pResTypeName = RAWDOCK_TYPE_NAME;
    info->m_pFileClass = TAV_RUNTIME_CLASS(CDObFileBinary);
    info->m_pInfoClass = TAV_RUNTIME_CLASS(CDObInfoBinary);
    info->m_pGroupClass = TAV_RUNTIME_CLASS(CDObGroupBinary);
    info->m_pFileExtension = "bin";
    info->m_pFileFilter = RAWDOCK_FILTER;
}
