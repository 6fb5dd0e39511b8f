/*
 * Implements the bitmap resource type: its group, its info record with the picture settings, and
 * the file that compiles, edits and previews a picture. A setting left at -1 or empty is
 * inherited, and the GetActive methods find the value in effect by climbing from the file to its
 * parents. Compile turns those values into a command line twice, once without side effects to see
 * whether anything changed and once for the real run, and hands both to TavRunCompileStep. The
 * property pages edit copies of the record, which come back only on OK.
 */
#include "PictorTypes.h"

#include "Extprog/CommandLine.h"
#include "Extprog/CompileResource.h"
#include "Extprog/FileOps.h"
#include "Extprog/LaunchProgram.h"
#include "Extprog/LinkHeader.h"
#include "Extprog/ShellOpen.h"
#include "Extprog/UpToDate.h"
#include "PictorPages.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "TavApi.h"
#include "TavCompileStep.h"
#include "TavFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

TAV_IMPLEMENT_DYNCREATE(CDObGroupBitmap, CDObGroup)
TAV_IMPLEMENT_DYNCREATE(CDObInfoBitmap, CDObInfo)
TAV_IMPLEMENT_DYNCREATE(CDObFileBitmap, CDObFile)

namespace {

// Tells TavEffectiveSetting that a number is the record's own. 0 counts as set and ends the
// search; only -1 inherits.
bool IsSetInt(int value)
{
    return value != -1;
}
// Empty means inherit, so a record cannot replace a folder's text with "nothing".
bool IsSetText(const std::string& value)
{
    return !value.empty();
}

// 1 to maxCount colour indices 0 to 255, separated by commas, nothing else:
// the text goes into the compiler's command line as one argument.
bool IsColourList(const std::string& text, int maxCount)
{
    // With maxCount 8, "12,255" passes: 12 is read, the comma skipped, then 255 ends the text.
    // "1234" fails, as reading stops after three digits and the 4 is no comma. The three-digit
    // limit also keeps value at 999 or less, so it cannot overflow.
    int count = 0;
    size_t i = 0;
    while (true) {
        size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            value = value * 10 + (text[i++] - '0');
        // No digit at this place covers an empty text, a doubled comma and a comma at the end.
        if (i == start || value > 255 || ++count > maxCount)
            return false;
        if (i == text.size())
            return true;
        if (text[i] != ',')
            return false;
        ++i;
    }
}

std::string LowerExtension(const std::string& path)
{
    // A dot before the last slash belongs to a folder: "/a.b/pic" gives "", while "/a/PIC.BMP"
    // gives ".bmp", dot included.
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

}  // namespace

// ---- group

CDObGroupBitmap::CDObGroupBitmap() : CDObCompilerGroup(PICTOR_PROFILE_SECTION, "pixbake.exe", "mspaint.exe") {}

void CDObGroupBitmap::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    AddCompilerPages(sheet, new CDlgPageDObGroupBitmap, new CDlgPageDObGroupBmpCompiler);
}

void CDObGroupBitmap::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    RemoveCompilerPages(sheet, ok);
}

// ---- info record

int CDObInfoBitmap::GetActiveCompressionType(CDOb* owner) const
{
    // The record's own value wins, then the nearest ancestor's: with -1 here, 1 in the folder and
    // 3 in the group, the result is 1. owner must be the object the record belongs to, since the
    // climb starts at its parent. -1 means that nobody set a type.
    return TavEffectiveSetting(this, owner, PICTOR_TYPE_NAME,
                               [](const CDObInfoBitmap& r) { return r.m_CompressionType; }, IsSetInt, -1);
}

std::string CDObInfoBitmap::GetActiveTransparentColors(CDOb* owner) const
{
    return TavEffectiveSetting(this, owner, PICTOR_TYPE_NAME,
                               [](const CDObInfoBitmap& r) { return r.m_TransparentColors; }, IsSetText,
                               std::string());
}

std::string CDObInfoBitmap::GetActiveKeyColor(CDOb* owner) const
{
    return TavEffectiveSetting(this, owner, PICTOR_TYPE_NAME, [](const CDObInfoBitmap& r) { return r.m_KeyColor; },
                               IsSetText, std::string());
}

int CDObInfoBitmap::GetActiveGeneratePalette(CDOb* owner) const
{
    // CommandLine asks for a palette file only when this is 1, so 0 and the unset -1 have the same
    // effect there.
    return TavEffectiveSetting(this, owner, PICTOR_TYPE_NAME,
                               [](const CDObInfoBitmap& r) { return r.m_GeneratePalette; }, IsSetInt, -1);
}

int CDObInfoBitmap::GetActiveIncludePalette(CDOb* owner) const
{
    return TavEffectiveSetting(this, owner, PICTOR_TYPE_NAME,
                               [](const CDObInfoBitmap& r) { return r.m_IncludePalette; }, IsSetInt, -1);
}

std::string CDObInfoBitmap::GetActiveMainPalette(CDOb* owner) const
{
    return TavEffectiveSetting(this, owner, PICTOR_TYPE_NAME,
                               [](const CDObInfoBitmap& r) { return r.m_MainPalette; }, IsSetText, std::string());
}

enumOK CDObInfoBitmap::CopyFrom(CDObInfo* source)
{
    // A record of another class leaves the bitmap settings alone, but the base class still copies
    // its part.
    if (auto* other = dynamic_cast<CDObInfoBitmap*>(source)) {
        m_CompressionType = other->m_CompressionType;
        m_TransparentColors = other->m_TransparentColors;
        m_KeyColor = other->m_KeyColor;
        m_GeneratePalette = other->m_GeneratePalette;
        m_IncludePalette = other->m_IncludePalette;
        m_MainPalette = other->m_MainPalette;
    }
    return CDObInfo::CopyFrom(source);
}

void CDObInfoBitmap::SerializeInfo(CArchiveBuffer& ar)
{
    if (ar.IsStoring()) {
        // The loading branch reads the values by position, so both branches must keep the same
        // order. A new value needs a version test there, or reading an archive without it would
        // take the wrong data.
        CDObInfo::SerializeInfo(ar);
        ar.WriteInt(m_CompressionType, "CompressionType", 4);
        ar.WriteToken(m_TransparentColors.c_str(), "TransparentColors", 4);
        ar.WriteToken(m_KeyColor.c_str(), "KeyColor", 4);
        ar.WriteInt(m_GeneratePalette, "GeneratePalette", 4);
        ar.WriteInt(m_IncludePalette, "IncludePalette", 4);
        ar.WriteToken(m_MainPalette.c_str(), "MainPalette", 4);
        return;
    }
    int version = ar.GetArchiveVersion();
    // Below version 18 nothing is read here, not even the base part. Versions 14 to 17 keep the
    // compression type and transparent colours with the file, where CDObFileBitmap::SerializeData
    // reads them.
    if (version < 18)
        return;
    CDObInfo::SerializeInfo(ar);
    m_CompressionType = ar.ScanForInt();
    ar.ScanArchiveString(m_TransparentColors);
    // The key colour lies between the other two groups of values but needs a higher version than
    // the palette settings: version 25 goes straight from the transparent colours to the palette
    // values. Fields that are not read keep what they had.
    if (version >= 30)
        ar.ScanArchiveString(m_KeyColor);
    if (version >= 23) {
        m_GeneratePalette = ar.ScanForInt();
        m_IncludePalette = ar.ScanForInt();
        ar.ScanArchiveString(m_MainPalette);
    }
}

void CDObInfoBitmap::EditPropertiesAddPage(CTavPropertySheet& sheet, CDOb* owner)
{
    CDObInfo::EditPropertiesAddPage(sheet, owner);
    auto* bitmap = new CDlgPageDObInfoBitmap;
    // Stored types 0 to 3 are radio indices as they stand; -1 or a value out of range selects "use
    // default", index 4.
    bitmap->m_CompressionRadio =
        m_CompressionType >= 0 && m_CompressionType <= 3 ? m_CompressionType : CDlgPageDObInfoBitmap::useDefault;
    // The value in effect includes the record's own: with type 2 stored here, both the radio and
    // this value are 2.
    bitmap->m_DefaultCompression = GetActiveCompressionType(owner);
    bitmap->m_TransparentColors = m_TransparentColors;
    bitmap->m_DefaultTransparentColors = GetActiveTransparentColors(owner);
    bitmap->m_KeyColor = m_KeyColor;
    bitmap->m_DefaultKeyColor = GetActiveKeyColor(owner);
    sheet.pages.push_back(bitmap);

    auto* palette = new CDlgPageDObInfoBitmapPalette;
    auto radio = [](int value) { return value == 0 || value == 1 ? value : CDlgPageDObInfoBitmapPalette::useDefault; };
    palette->m_GenerateRadio = radio(m_GeneratePalette);
    palette->m_DefaultGenerate = GetActiveGeneratePalette(owner);
    palette->m_IncludeRadio = radio(m_IncludePalette);
    palette->m_DefaultInclude = GetActiveIncludePalette(owner);
    // The conversion works in place, so it is done on the page's copy and the record keeps its
    // project-relative path.
    palette->m_MainPalette = m_MainPalette;
    TavFilenameRelToAbs(palette->m_MainPalette);
    palette->m_DefaultMainPalette = GetActiveMainPalette(owner);
    TavFilenameRelToAbs(palette->m_DefaultMainPalette);
    sheet.pages.push_back(palette);
}

void CDObInfoBitmap::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDObInfo::EditPropertiesRemovePage(sheet, ok);
    // The pages leave the sheet on Cancel too; the early return only skips copying their values.
    TavTakePages<CDlgPageDObInfoBitmap>(sheet, [&](CDlgPageDObInfoBitmap& page) {
        if (!ok)
            return;
        // Reverses the mapping of EditPropertiesAddPage: index 4 goes back to -1, so that the file
        // inherits again.
        m_CompressionType = page.m_CompressionRadio >= 0 && page.m_CompressionRadio <= 3 ? page.m_CompressionRadio : -1;
        m_TransparentColors = page.m_TransparentColors;
        m_KeyColor = page.m_KeyColor;
    });
    TavTakePages<CDlgPageDObInfoBitmapPalette>(sheet, [&](CDlgPageDObInfoBitmapPalette& page) {
        if (!ok)
            return;
        m_GeneratePalette = page.m_GenerateRadio == 0 || page.m_GenerateRadio == 1 ? page.m_GenerateRadio : -1;
        m_IncludePalette = page.m_IncludeRadio == 0 || page.m_IncludeRadio == 1 ? page.m_IncludeRadio : -1;
        m_MainPalette = page.m_MainPalette;
        // Makes the path relative to the project again, which is the form CommandLine and Compile
        // expect when they convert it to an absolute one.
        TavFilenameAbsToRel(m_MainPalette);
    });
}

// ---- file

CDObFileBitmap::~CDObFileBitmap()
{
    // OnPreview hands this object to the preview window, so the window is closed before the object
    // goes.
    OnEndPreview();
}

CDObInfoBitmap* CDObFileBitmap::GetBitmapInfo() const
{
    // Null when there is no record or it is of another class. Callers then use a fresh
    // CDObInfoBitmap, whose lookups still climb from this file.
    return dynamic_cast<CDObInfoBitmap*>(m_pInfo);
}

void CDObFileBitmap::SerializeData(CArchiveBuffer& ar)
{
    CDObFile::SerializeData(ar);
    if (ar.IsStoring())
        return;
    int version = ar.GetArchiveVersion();
    if (version >= 14 && version <= 17) {
        // Both values are read even when there is no record to take them, because the archive must
        // move past them for whatever follows.
        int compression = ar.ScanForInt();
        std::string transparent;
        ar.ScanArchiveString(transparent);
        if (CDObInfoBitmap* info = GetBitmapInfo()) {
            info->m_CompressionType = compression;
            info->m_TransparentColors = transparent;
        }
    }
}

std::string CDObFileBitmap::GetPaletteFilename()
{
    // CommandLine builds the same name for -pal and for deleting the file. The two must agree, as
    // OnPreview opens the palette under this name.
    return GetTargetFilename() + ".pal";
}

std::string CDObFileBitmap::BuildCommandLine(const std::string& compiler, const std::string& arguments)
{
    // The form for a real run: it may delete the old palette file and print warnings.
    return CommandLine(compiler, arguments, true);
}

std::string CDObFileBitmap::ComposeCommandLine(const std::string& compiler, const std::string& arguments)
{
    // Gives the same text without touching files or printing, so it can be called just to compare
    // settings.
    return CommandLine(compiler, arguments, false);
}

std::string CDObFileBitmap::CommandLine(const std::string& compiler, const std::string& arguments, bool act)
{
    CDObInfoBitmap fallback;  // a file without a bitmap record inherits everything
    const CDObInfoBitmap* info = GetBitmapInfo() != nullptr ? GetBitmapInfo() : &fallback;
    std::string base = GetTargetFilename();
    std::string target = base + ".bin";
    std::string palette = base + ".pal";
    std::string source = GetAbsolutePath();

    // Each part ends with a space, so the next can be appended directly. With nothing set and the
    // default program, the result is: pixbake.exe -source "..." -bin "..." -quiet -nopal.
    std::string line = TavFormat("%s -source \"%s\" -bin \"%s\" %s ", compiler.c_str(), source.c_str(),
                                 target.c_str(), arguments.c_str());
    // When no palette file is wanted, one left by an earlier compile is deleted, or OnPreview
    // could go on showing the picture with old colours. A file that does not exist is no error,
    // and a failed deletion is reported without stopping the compile.
    if (info->GetActiveGeneratePalette(this) == 1) {
        line += TavFormat("-pal \"%s\" ", palette.c_str());
    } else if (act && ::unlink(palette.c_str()) != 0 && errno != ENOENT) {
        TavAppendMessage(
            TavFormat("  Could not delete palette '%s': %s\n", palette.c_str(), std::strerror(errno)));
    }
    if (info->GetActiveIncludePalette(this) != 1)
        line += "-nopal ";
    std::string mainPalette = info->GetActiveMainPalette(this);
    if (!mainPalette.empty()) {
        TavFilenameRelToAbs(mainPalette);
        line += TavFormat("-palmap \"%s\" ", mainPalette.c_str());
    }
    int compression = info->GetActiveCompressionType(this);
    // Type 0 is passed on as "-compress 0"; only an unset type leaves the switch out and the
    // choice to the compiler.
    if (compression != -1)
        line += TavFormat("-compress %d ", compression);
    // The colour settings are typed in by hand and go into the command line
    // unquoted: only colour indices pass.
    std::string transparent = info->GetActiveTransparentColors(this);
    // "0,255" becomes "-transmap 0,255 ", but "0, 255" is left out because of the blank. The text
    // is left out with or without act, so both forms of the line stay equal and the warning
    // appears only when the file compiles.
    if (!transparent.empty()) {
        if (IsColourList(transparent, 8))
            line += TavFormat("-transmap %s ", transparent.c_str());
        else if (act)
            TavAppendMessage(TavFormat("  Warning: %s: transparent colors '%s' are not up to 8 comma-separated "
                                       "color indices 0 to 255 - left out\n",
                                       m_Name.c_str(), transparent.c_str()));
    }
    std::string key = info->GetActiveKeyColor(this);
    if (!key.empty()) {
        // The key colour is a single index: "5" passes, "5,6" does not.
        if (IsColourList(key, 1))
            line += TavFormat("-trans %s ", key.c_str());
        else if (act)
            TavAppendMessage(TavFormat("  Warning: %s: key color '%s' is not a color index 0 to 255 - left out\n",
                                       m_Name.c_str(), key.c_str()));
    }
    return line;
}

enumOK CDObFileBitmap::Compile(CCompileInfo& info)
{
    // The base class goes first, and its failure ends the compile before anything is announced or
    // run.
    if (CDObFile::Compile(info) != TAV_SUCCESS)
        return TAV_FAILURE;
    auto* group = dynamic_cast<CDObGroupBitmap*>(GetGroup());
    const CDObInfoBitmap* bitmap = GetBitmapInfo();
    CTavCompileStep step;
    // A file outside a bitmap group uses the same program and arguments that the group takes as
    // its defaults.
    step.m_Compiler = group != nullptr ? group->m_CompilerExe : "pixbake.exe";
    std::string arguments = group != nullptr ? group->m_CompilerArgs : "-quiet";
    // The palette the picture is mapped onto is an input as well.
    CDObInfoBitmap fallback;
    std::string mainPalette = (bitmap != nullptr ? bitmap : &fallback)->GetActiveMainPalette(this);
    if (!mainPalette.empty()) {
        TavFilenameRelToAbs(mainPalette);
        step.m_Inputs.push_back(mainPalette);
    }
    // The settings contain the whole command line, so a changed compiler, argument or inherited
    // value compiles the picture again. This runs for up-to-date files too, so it must use the
    // form without side effects.
    step.m_Settings =
        CompileSettings(static_cast<int>(GetID()), m_Name, ComposeCommandLine(step.m_Compiler, arguments));
    // The texts are in the order of the compression types. An unset type is announced like type 0,
    // although the command line then carries no -compress switch.
    int compression = bitmap != nullptr ? bitmap->GetActiveCompressionType(this) : -1;
    static const char* const shown[] = {"[compression: none]\n", "[compression: full RLE]\n",
                                        "[compression: transparency RLE]\n", "[compression: autodetect]\n"};
    step.m_Announcement = TavFormat("  %s (%s) ", m_Name.c_str(), PICTOR_TYPE_NAME) +
                          (compression >= 0 && compression <= 3 ? shown[compression] : shown[0]);
    // Building the line acts on the palette setting: only when it compiles.
    step.m_CommandLine = [&] { return BuildCommandLine(step.m_Compiler, arguments); };
    // The command line function refers to the local step and arguments, so it must not be kept
    // beyond this call. TavRunCompileStep calls it once at most, after its checks of the names,
    // and not at all for an up-to-date file.
    return TavRunCompileStep(*this, info.IsRebuild(), step);
}

// A rescan registers the file again, as its compile step does; linking
// without compiling reads the binaries already built.
void CDObFileBitmap::RescanAllResources()
{
    CDObFile::RescanAllResources();
    DObRegisterLinkResource(this);
}

void CDObFileBitmap::Edit()
{
    // Without a path the user gets the property sheet to enter one; if it is still empty
    // afterwards, there is nothing to open.
    if (m_Path.empty()) {
        EditProperties();
        if (m_Path.empty())
            return;
    }
    auto* group = dynamic_cast<CDObGroupBitmap*>(GetGroup());
    std::string editor = group != nullptr ? group->m_EditorExe : "mspaint.exe";
    std::string path = GetAbsolutePath();
    std::string line = TavFormat("%s \"%s\"", editor.c_str(), path.c_str());
    if (FindProgram(editor).empty()) {
        // The stored editor is not on this system (the default names the
        // original platform's paint program): the desktop's handler for the
        // file opens it, without a failed start first.
        TavAppendMessage(TavFormat("  %s is not installed; the desktop's handler opens '%s'.\n", editor.c_str(),
                                   path.c_str()));
    } else {
        // A path holding a quotation mark would break the quoted argument, so the editor is not
        // started and the file goes to the desktop's handler, as it does after a failed start.
        if (path.find('"') == std::string::npos && LaunchProgram(editor, line, 0, 0) == TAV_SUCCESS)
            return;
        TavAppendMessage(TavFormat("  Warning: unable to execute '%s', trying shell open instead.\n", line.c_str()));
    }
    int result = TavShellOpen(path);
    // Results up to 32 are errors, as with the Windows ShellExecute function.
    if (result <= 32)
        TavAppendMessage(TavShellOpenErrorText(result));
}

int CDObFileBitmap::OnPreview()
{
    // 1 means that this file has no preview, for want of a path or a suitable extension. 0 is
    // returned in the other cases, even when no window was opened.
    if (m_Path.empty())
        return 1;
    std::string ext = LowerExtension(GetAbsolutePath());
    // The length test is needed because an empty extension would be found in any filter text. The
    // extension is in lower case, so the filter must list it that way too.
    if (ext.size() < 2 || std::string(PICTOR_FILTER).find(ext) == std::string::npos)
        return 1;
    CDObPreviewWindow* window = DObGetPreviewWindow();
    // A window that is already open is left as it is, with the picture and palette it has.
    if (window == nullptr || window->IsOpen())
        return 0;
    // The effective main palette when there is one, else the palette file
    // the compile writes next to the bitmap.
    CDObInfoBitmap fallback;  // a file without a bitmap record inherits everything
    const CDObInfoBitmap* info = GetBitmapInfo() != nullptr ? GetBitmapInfo() : &fallback;
    std::string palette = info->GetActiveMainPalette(this);
    if (palette.empty())
        palette = GetPaletteFilename();
    else
        TavFilenameRelToAbs(palette);
    window->Open(this, palette);
    return 0;
}

int CDObFileBitmap::OnEndPreview()
{
    // Does nothing when no window is open, so the destructor can call it after a preview has
    // already ended.
    if (CDObPreviewWindow* window = DObGetPreviewWindow(); window != nullptr && window->IsOpen())
        window->Close();
    return 0;
}

void PictorFillPluginInfo(TavPluginInfo* info)
{
    // Registers the same three classes that are handed over through info below; a class added to
    // one place usually belongs in the other. info is filled in place and must not be null.
    for (const CTavRuntimeClass* cls : {TAV_RUNTIME_CLASS(CDObGroupBitmap), TAV_RUNTIME_CLASS(CDObInfoBitmap),
                                        TAV_RUNTIME_CLASS(CDObFileBitmap)})
        TavRegisterClass(cls);
    info->m_pResTypeName = PICTOR_TYPE_NAME;
    info->m_pFileClass = TAV_RUNTIME_CLASS(CDObFileBitmap);
    info->m_pInfoClass = TAV_RUNTIME_CLASS(CDObInfoBitmap);
    info->m_pGroupClass = TAV_RUNTIME_CLASS(CDObGroupBitmap);
    info->m_pFileExtension = "bmp";
    // OnPreview tests extensions against this same filter, so a format added to it is also offered
    // for preview.
    info->m_pFileFilter = PICTOR_FILTER;
    info->m_nIDResource = 0;
}
