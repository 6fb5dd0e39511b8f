/*
 * Implements the project tree node that stands for one source file: it stores the file's path,
 * derives the names of its build outputs, and handles compile checks, editing, searching and
 * running an external program on the file. Extension, filter and type name come from the parent,
 * so a node must hang below one before its derived names are complete. The stored path may be
 * relative, and code that touches the disk or shows the path resolves it through GetAbsolutePath
 * first. The target name is a member rebuilt from the ID, the extension and the root's build
 * directory on each GetTargetFilename call, so it follows changes to any of them.
 */
#include "ProjView/DObFile.h"

#include "Extprog/FileOps.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObPages.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "TavFormat.h"
#include "TavMessageView.h"
#include "TavResType.h"
#include "TavUserInterface.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

TAV_IMPLEMENT_DYNCREATE(CDObFile, CDOb)

int MatchWildcard(const std::string& value, const std::string& pattern)
{
    // The match is a prefix match: "ab" accepts "abc" because the loop ends with the pattern,
    // while "abc" rejects "ab" at i = 2, where the value has run out. An empty pattern accepts
    // every value.
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '*')
            return 1;
        if (pattern[i] == '?')
            continue;
        if (i >= value.size() || value[i] != pattern[i])
            return 0;
    }
    return 1;
}

namespace {

CDObDocument g_NoDocument;

CDObDocument& DocumentOf(CDOb* node)
{
    CDObRoot* root = node->GetRoot();
    return root != nullptr && root->GetDocument() != nullptr ? *root->GetDocument() : g_NoDocument;
}

// One status query per file and compile: no path object on the way.
bool FileExists(const std::string& path)
{
    struct stat st;
    // A directory of that name counts as existing too, since only the success of the query is
    // tested.
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The decimal digits of value, at least width of them: "%0*u" without a
// formatting call, which the build pays for twice per resource.
void AppendPadded(std::string& out, unsigned value, int width)
{
    // The digits are filled in from the back. Value 7 with width 5 leaves at = 15 after the first
    // loop, and padding moves it to 11, giving "00007". 123456 with width 5 keeps all six digits.
    char digits[16];
    int at = int(sizeof digits);
    // The body runs before the test so that zero still yields one digit.
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    // The check on at keeps a width above 16 from writing in front of the buffer.
    while (at > 0 && int(sizeof digits) - at < width)
        digits[--at] = '0';
    out.append(digits + at, sizeof digits - size_t(at));
}

// A command line's arguments by the command-line quoting rules: blanks
// separate, double quotes group, 2n backslashes before a quote give n, and
// backslash-quote is a literal quote.
std::vector<std::string> SplitArguments(const std::string& text)
{
    std::vector<std::string> args;
    std::string current;
    // inArg is kept apart from current being empty, so that a bare pair of quotes still produces
    // an empty argument.
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg) {
                args.push_back(current);
                current.clear();
                inArg = false;
            }
            ++i;
            continue;
        }
        inArg = true;
        if (c == '\\') {
            size_t n = 0;
            // Three backslashes and a quote give n = 3: one backslash is added, then a literal
            // quote, which is skipped here. With two, one backslash is added and the quote stays
            // at i, so the next round takes it as a grouping quote.
            while (i < text.size() && text[i] == '\\') {
                ++n;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2 == 1) {
                    current += '"';
                    ++i;
                }
            } else {
                current.append(n, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    // Text that ends inside quotes still delivers what was gathered so far.
    if (inArg)
        args.push_back(current);
    return args;
}

// One left-to-right pass: "$1" to "$5" are replaced, replaced text is never
// searched again (the same as replacing the tokens one after the other).
std::string ReplaceTokens(const std::string& text, const std::string values[5])
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '$' at the end of the text or before any other character, as in "$6", is copied
        // unchanged.
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '5') {
            out += values[text[i + 1] - '1'];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string CDObFile::GetAbsolutePath() const
{
    return TavAbsoluteFilename(m_Path);
}

void CDObFile::SetTargetFilename()
{
    CDObRoot* root = GetRoot();
    // At most three letters of the extension, and nothing put in the place of
    // missing ones.
    std::string ext = GetFileExtension();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    // Taking the minimum matters: a plain resize to 3 would pad a shorter extension with zero
    // characters.
    ext.resize(std::min<size_t>(ext.size(), 3));
    unsigned id = GetID();
    // "%s%02u/%s%05u": build directory, ID modulo 16, extension, ID.
    m_TargetFilename.clear();
    // Without a root the name has no build directory in front and starts with the two-digit part.
    if (root != nullptr)
        m_TargetFilename = TavRootDirectory(root->m_BuildDir, root);
    m_TargetFilename.reserve(m_TargetFilename.size() + ext.size() + 16);
    // ID 35 with extension ".bmp" gives "03/bmp00035": 35 % 16 is 3, and the full ID in the file
    // name keeps apart files that share a subdirectory.
    AppendPadded(m_TargetFilename, id % 16, 2);
    m_TargetFilename += '/';
    m_TargetFilename += ext;
    AppendPadded(m_TargetFilename, id, 5);
}

const std::string& CDObFile::GetTargetFilename()
{
    SetTargetFilename();
    // The reference is to the member, so the next call rewrites what it shows; take a copy if the
    // name has to outlast that.
    return m_TargetFilename;
}

std::string CDObFile::GetBinaryFilename()
{
    std::string out;
    GetBinaryFilename(out);
    return out;
}

void CDObFile::GetBinaryFilename(std::string& out)
{
    const std::string& target = GetTargetFilename();
    out.reserve(target.size() + 4);
    out.assign(target);
    out += ".bin";
}

int CDObFile::GetFileTypeID() const
{
    TavAppResType* type = GetResourceType();
    assert(type != nullptr);
    return type != nullptr ? type->m_nID : 0;
}

std::string CDObFile::GetFileTypeName() const
{
    return m_pParent != nullptr ? m_pParent->GetFileTypeName() : std::string();
}

std::string CDObFile::GetFileExtension() const
{
    return m_pParent != nullptr ? m_pParent->GetFileExtension() : std::string();
}

std::string CDObFile::GetFileFilter() const
{
    return m_pParent != nullptr ? m_pParent->GetFileFilter() : std::string("*.*");
}

std::string CDObFile::GetIDNameStub() const
{
    return m_pParent != nullptr ? m_pParent->GetIDNameStub() : std::string("ID_");
}

void CDObFile::SerializeData(CArchiveBuffer& ar)
{
    if (ar.IsStoring()) {
        // Storing converts the member itself, so after a save the object holds the relative form
        // in memory as well.
        TavFilenameAbsToRel(m_Path, ar.GetProjectDirectories());
        ar.WriteToken(m_Path.c_str(), "path");
    } else {
        ar.ScanArchiveString(m_Path);
    }
    // The path comes before the base class data in both directions; loading depends on this same
    // order.
    CDOb::SerializeData(ar);
}

enumOK CDObFile::CopyFrom(CDOb* source)
{
    // A source of another type passes on only its base data. The copied target name still carries
    // the source's ID until GetTargetFilename rebuilds it.
    if (CDObFile* file = dynamic_cast<CDObFile*>(source)) {
        m_Path = file->m_Path;
        m_TargetFilename = file->m_TargetFilename;
    }
    return CDOb::CopyFrom(source);
}

void CDObFile::EditPropertiesAddPage(CTavPropertySheet& sheet)
{
    CDOb::EditPropertiesAddPage(sheet);
    auto* page = new CDlgPageDObFile;
    page->m_Path = GetAbsolutePath();
    page->m_TargetName = GetTargetFilename();
    page->m_DefaultExtension = GetDefaultExtension();
    page->m_Filter = GetDefaultFilter();
    // The page stays allocated until EditPropertiesRemovePage takes it from the sheet and deletes
    // it, whether or not the dialog was confirmed.
    sheet.pages.push_back(page);
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesAddPage(sheet, this);
}

void CDObFile::EditPropertiesRemovePage(CTavPropertySheet& sheet, int ok)
{
    CDOb::EditPropertiesRemovePage(sheet, ok);
    CDlgPageDObFile* page = DObTakePage<CDlgPageDObFile>(sheet);
    assert(page != nullptr);
    if (page != nullptr) {
        if (ok && page->m_Path != GetAbsolutePath()) {  // a name left as shown keeps its stored form
            m_Path = page->m_Path;
            TavFilenameAbsToRel(m_Path);
        }
        delete page;
    }
    if (m_pInfo != nullptr)
        m_pInfo->EditPropertiesRemovePage(sheet, ok);
}

enumOK CDObFile::Compile(CCompileInfo& info)
{
    CDOb::Compile(info);
    // Counted before the checks below, so a resource without a usable file is included in the
    // count.
    info.CountResource(GetID());
    TavGetUserInterface().SetStatusText(m_Name);
    // The type's check that follows makes the target name (GetTargetFilename);
    // a binary it finds current is noted for the link under this object.
    NameCheckedResource(static_cast<const CDOb*>(this), &m_TargetFilename);
    if (m_Path.empty()) {
        TavAppendMessage(TavFormat("  %s has no file association - ignoring\n", m_Name.c_str()));
        return TAV_FAILURE;
    }
    std::string absolute = GetAbsolutePath();
    if (!CheckSourceStatus(absolute)) {
        TavAppendMessage(TavFormat("  %s: file %s does not exist - ignoring\n", m_Name.c_str(), absolute.c_str()));
        return TAV_FAILURE;
    }
    return TAV_SUCCESS;
}

void CDObFile::RescanAllResources()
{
    CDOb::RescanAllResources();
}

void CDObFile::Edit()
{
    // With no path there is nothing to open, so the user gets the properties, where a path can be
    // entered.
    if (m_Path.empty()) {
        EditProperties();
        return;
    }
    // Declining to create a missing file also comes back as a failure and leads to this message.
    if (PrepareDefaultFile() != TAV_SUCCESS) {
        TavMessageBox("The file cannot be edited", TavButtons::Ok, TavIcon::Error);
        return;
    }
    DocumentOf(this).OpenDocumentFile(GetAbsolutePath(), GetID());
}

enumOK CDObFile::PrepareDefaultFile()
{
    if (m_Path.empty())
        return TAV_FAILURE;
    std::string absolute = GetAbsolutePath();
    if (FileExists(absolute))
        return TAV_SUCCESS;
    TavAnswer answer = TavMessageBox(
        TavFormat("The file '%s' does not exist.%c%cDo you want to create it?", absolute.c_str(), '\r', '\n'),
        TavButtons::YesNo, TavIcon::Question, "Rizuzida", TavAnswer::No);
    // Any answer but Yes leaves the disk untouched.
    if (answer != TavAnswer::Yes)
        return TAV_FAILURE;
    DocumentOf(this).WriteUserLog(
        TavFormat("%s %s '%s' created", GetFileTypeName().c_str(), m_IDName.c_str(), absolute.c_str()));
    return CreateDefaultFile();
}

enumOK CDObFile::CreateDefaultFile()
{
    if (m_Path.empty())
        return TAV_FAILURE;
    std::string absolute = GetAbsolutePath();
    // Mode "w" empties an existing file. PrepareDefaultFile gets here only after finding none, and
    // another caller has to make sure of that itself.
    std::FILE* file = std::fopen(absolute.c_str(), "w");
    if (file == nullptr) {
        TavMessageBox(TavFormat("The file cannot be opened: %s", std::strerror(errno)), TavButtons::Ok, TavIcon::Error);
        return TAV_FAILURE;
    }
    std::string rule = "//" + std::string(63, '-') + "\n";
    std::string text = rule + TavFormat("//\tDefault resource file \"%s\"\n", GetFileTypeName().c_str()) + rule;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return TAV_SUCCESS;
}

int CDObFile::Find(CProgress& progress, std::string& text)
{
    bool match = MatchWildcard(GetAbsolutePath(), text) || MatchWildcard(m_IDName, text) ||
                 MatchWildcard(m_Name, text);
    if (!match) {
        int number = 0;
        char extra = 0;
        // sscanf("%d") semantics: a leading number is enough.
        if (std::sscanf(text.c_str(), "%d%c", &number, &extra) >= 1 && static_cast<unsigned>(number) == GetID())
            match = true;
    }
    // Tried last, because the target name has to be rebuilt for it.
    if (!match)
        match = MatchWildcard(GetTargetFilename(), text);
    if (match) {
        DocumentOf(this).SelectInTree(this);
        return 1;
    }
    return CDOb::Find(progress, text);
}

void CDObFile::RecursiveFilter(CProgress& progress, int ask, std::string executable, std::string idNameFilter,
                               std::string fileNameFilter, std::string arguments, int filterType)
{
    // The base class runs first and regardless of this file's own ID name, which is tested only
    // afterwards.
    CDOb::RecursiveFilter(progress, ask, executable, idNameFilter, fileNameFilter, arguments, filterType);
    if (!MatchWildcard(m_IDName, idNameFilter))
        return;
    // For "/src/a.b.txt", $1 becomes the whole path and $2 "/src/a.b", since only the last dot
    // starts the extension. $3 is the ID name, $4 the binary and $5 the target name without
    // ".bin".
    std::string absolute = GetAbsolutePath();
    std::string target = GetTargetFilename();
    size_t slash = absolute.find_last_of("/\\");
    std::string name = slash == std::string::npos ? absolute : absolute.substr(slash + 1);
    std::string dir = slash == std::string::npos ? std::string() : absolute.substr(0, slash + 1);
    size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    // No drive letters on this platform: the drive part is empty.
    const std::string values[5] = {dir + base + ext, dir + base, m_IDName, target + ".bin", target};

    // The arguments are split first and each token is replaced inside its own
    // argument, so a file name with blanks or quotes stays one argument.
    std::vector<std::string> args = SplitArguments(arguments);
    std::string shown = arguments;
    // Longer argument text is passed on with its tokens left as written, both in the arguments and
    // in the line shown.
    if (arguments.size() <= 2047) {
        for (std::string& arg : args)
            arg = ReplaceTokens(arg, values);
        shown = ReplaceTokens(arguments, values);
    }
    std::string errorFile = target + ".err";
    // Added as two separate arguments after the splitting, so blanks in the build directory cannot
    // break the file name apart.
    args.push_back("-error");
    args.push_back(errorFile);
    std::string commandLine = TavFormat("%s %s -error %s", executable.c_str(), shown.c_str(), errorFile.c_str());
    TavAppendMessage(TavFormat("  %s: [%s]\n", m_IDName.c_str(), commandLine.c_str()));
    if (DObLaunchProgram(executable, args, commandLine, 0, 1) == TAV_SUCCESS)
        CopyFileToMessageWindow(errorFile, 0);
}
