/*
 * Moves a resource type's compiler, argument and editor strings between the profile, the group and
 * the property sheet. The group's constructor reads them from its profile section and its
 * destructor writes them back. While a sheet is open, the Compiler page works on its own copies,
 * and RemoveCompilerPages takes these back only on OK. Whether there is an editor is decided
 * separately by the group (a default editor) and by the page (an editor title).
 */
#include "TavCompilerGroup.h"

#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"

using K = CTavPageControl;

std::vector<CTavPageControl> CTavAboutPage::GetControls() const
{
    return {{0, m_Picture, K::picture}, {0, m_Title, K::label}, {0, "for Qel Rizuzida", K::label}};
}

std::vector<CTavPageControl> CTavCompilerPage::GetControls() const
{
    // The last string of an edit control is the name under which GetFields binds its text, so the
    // two lists must use the same names.
    std::vector<CTavPageControl> controls = {{0, m_CompilerTitle, K::groupBox},
                                             {idcCompiler, "Executable:", K::edit, "CompilerExe"},
                                             {idcBrowseCompiler, "Browse...", K::button},
                                             {idcArguments, "General parameters:", K::edit, "CompilerArgs"}};
    if (HasEditor())
        controls.insert(controls.end(), {{0, m_EditorTitle, K::groupBox},
                                         {idcEditor, "Executable:", K::edit, "EditorExe"},
                                         {idcBrowseEditor, "Browse...", K::button}});
    return controls;
}

std::vector<CTavPageField> CTavCompilerPage::GetFields()
{
    std::vector<CTavPageField> fields = {TavTextField("CompilerExe", m_CompilerExe),
                                         TavTextField("CompilerArgs", m_CompilerArgs)};
    if (HasEditor())
        fields.push_back(TavTextField("EditorExe", m_EditorExe));
    return fields;
}

void CTavCompilerPage::OnButton(int id)
{
    // A page without an editor title shows no editor button, and its id is ignored here as well.
    if (id == idcBrowseCompiler)
        OnBrowseCompiler();
    else if (id == idcBrowseEditor && HasEditor())
        OnBrowseEditor();
}

void CTavCompilerPage::OnBrowseCompiler()
{
    BrowseForFilename(m_CompilerExe, nullptr, "exe", TAV_PROGRAM_FILTER);
}

void CTavCompilerPage::OnBrowseEditor()
{
    BrowseForFilename(m_EditorExe, nullptr, "exe", TAV_PROGRAM_FILTER);
}

CDObCompilerGroup::CDObCompilerGroup(const char* profileSection, const char* defaultCompiler,
                                     const char* defaultEditor)
    : m_ProfileSection(profileSection), m_HasEditor(defaultEditor != nullptr)
{
    // The section pointer is kept and used again in the destructor, so the text it points to must
    // outlive the group.
    CDObProfile& profile = DObGetProfile();
    m_CompilerExe = profile.GetString(m_ProfileSection, "CompilerExe", defaultCompiler);
    m_CompilerArgs = profile.GetString(m_ProfileSection, "CompilerArgs", "-quiet");
    if (m_HasEditor)
        m_EditorExe = profile.GetString(m_ProfileSection, "EditorExe", defaultEditor);
}

CDObCompilerGroup::~CDObCompilerGroup()
{
    // The strings are written whether or not they changed, so defaults also end up in the profile.
    CDObProfile& profile = DObGetProfile();
    profile.WriteString(m_ProfileSection, "CompilerExe", m_CompilerExe);
    profile.WriteString(m_ProfileSection, "CompilerArgs", m_CompilerArgs);
    if (m_HasEditor)
        profile.WriteString(m_ProfileSection, "EditorExe", m_EditorExe);
}

void CDObCompilerGroup::AddCompilerPages(CTavPropertySheet& sheet, CTavAboutPage* about, CTavCompilerPage* compiler)
{
    CDObGroup::EditPropertiesAddPage(sheet);
    sheet.pages.push_back(about);
    if (compiler == nullptr)
        return;
    // The page gets copies, so Cancel leaves the group's settings as they were.
    compiler->m_CompilerExe = m_CompilerExe;
    compiler->m_CompilerArgs = m_CompilerArgs;
    compiler->m_EditorExe = m_EditorExe;
    sheet.pages.push_back(compiler);
}

void CDObCompilerGroup::RemoveCompilerPages(CTavPropertySheet& sheet, int ok)
{
    CDObGroup::EditPropertiesRemovePage(sheet, ok);
    // The About page has nothing to give back; this call only takes it off the sheet.
    TavTakePages<CTavAboutPage>(sheet, [](CTavAboutPage&) {});
    TavTakePages<CTavCompilerPage>(sheet, [&](CTavCompilerPage& page) {
        if (ok) {
            m_CompilerExe = page.m_CompilerExe;
            m_CompilerArgs = page.m_CompilerArgs;
            if (page.HasEditor())
                m_EditorExe = page.m_EditorExe;
        }
    });
}
