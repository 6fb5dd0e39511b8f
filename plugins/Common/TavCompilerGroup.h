// The group of a compiled resource type and its pages, shared by the
// plug-ins: the compiler, its general arguments and (for a type with one)
// the editor are the user's settings, read from the profile when the group is
// made and written back when it goes; the group's sheet shows an About page
// and, for a type whose compiler the user sets there, a Compiler page.
#pragma once

#include "ProjView/DObGroup.h"
#include "TavEffectiveSetting.h"
#include "TavPluginPage.h"

#include <string>
#include <vector>

// The About page: the plug-in's name and the line below it.
class CTavAboutPage : public CTavPluginPage {
public:
    CTavAboutPage(const char* title, const char* picture)
        : CTavPluginPage(195, "About"), m_Title(title), m_Picture(picture)
    {
    }
    std::vector<CTavPageControl> GetControls() const override;

private:
    const char* m_Title;
    const char* m_Picture;  // the drawing the page shows
};

// The Compiler page: the compiler and its general arguments, and the editor
// when an editor title is given. OK copies the strings back into the group.
class CTavCompilerPage : public CTavPluginPage {
public:
    enum { idcCompiler = 1082, idcBrowseCompiler = 1083, idcBrowseEditor = 1084, idcArguments = 1089,
           idcEditor = 1090 };
    CTavCompilerPage(const char* compilerTitle, const char* editorTitle)
        : CTavPluginPage(196, "Compiler"), m_CompilerTitle(compilerTitle), m_EditorTitle(editorTitle)
    {
    }
    std::vector<CTavPageControl> GetControls() const override;
    std::vector<CTavPageField> GetFields() override;
    void OnButton(int id) override;
    void OnBrowseCompiler();
    void OnBrowseEditor();
    bool HasEditor() const { return m_EditorTitle != nullptr; }

    std::string m_CompilerExe;
    std::string m_CompilerArgs;
    std::string m_EditorExe;

private:
    const char* m_CompilerTitle;
    const char* m_EditorTitle;
};

class CDObCompilerGroup : public CDObGroup {
public:
    ~CDObCompilerGroup() override;

    std::string m_CompilerExe;
    std::string m_CompilerArgs;
    std::string m_EditorExe;  // only for a type with an editor

protected:
    // `defaultEditor` null: the type has no editor setting.
    CDObCompilerGroup(const char* profileSection, const char* defaultCompiler, const char* defaultEditor = nullptr);
    // Adds the group's pages, then `about` and `compiler` (null: none),
    // the latter filled from the settings; the sheet owns them.
    void AddCompilerPages(CTavPropertySheet& sheet, CTavAboutPage* about, CTavCompilerPage* compiler);
    // Removes and deletes the pages; with ok the Compiler page's strings
    // become the settings.
    void RemoveCompilerPages(CTavPropertySheet& sheet, int ok);

private:
    const char* m_ProfileSection;
    bool m_HasEditor;
};
