/*
 * Exercises plug-in groups and files from outside: the compiler command line, the default source
 * text, compiling and linking, the property pages and the profile settings. The compile test puts
 * a file object in a group, compiles it and then looks in three places: the stored binary, the
 * messages of the scripted user, and m_Linked with the objects passed on for linking. Messages and
 * links pile up during a test, so m_Ui is cleared between steps while the count in m_Linked
 * carries over from one step to the next.
 */
#include "Extprog/LinkHeader.h"
#include "PictorTypes.h"
#include "PluginFixture.h"
#include "RawdockTypes.h"
#include "ScrEngin/QelScriptEngine.h"
#include "ScribaTypes.h"

TEST_F(PluginTest, ScriptCommandLines)
{
    auto* group = dynamic_cast<CDObGroupBasic*>(Group("BasicScript"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->m_CompilerExe, "lexbake.exe");
    EXPECT_EQ(group->m_CompilerArgs, "-quiet");
    auto* file = AddFile<CDObFileBasic>(group, "intro", "$SOURCEDIR1/intro.bas");
    // The file was given a path with $SOURCEDIR1 in it; the command line must hold the resolved
    // path in the scratch directory.
    std::string source = Path("intro.bas");
    std::string binary = file->GetTargetFilename() + ".bin";
    // The arguments are followed by one blank. With no arguments the blanks on either side of them
    // remain, hence two at the end of the second line.
    EXPECT_EQ(file->BuildCommandLine("lexbake.exe", "-quiet"),
              "lexbake.exe -source \"" + source + "\"  -bin \"" + binary + "\" -quiet ");
    EXPECT_EQ(file->BuildCommandLine("lexbake.exe", ""),
              "lexbake.exe -source \"" + source + "\"  -bin \"" + binary + "\"  ");
    // Longer than the old fixed buffer: nothing is cut.
    std::string longArgs(3000, 'x');
    std::string line = file->BuildCommandLine("lexbake.exe", longArgs);
    // The literal is the command line with both names and the arguments empty, so adding their
    // three lengths gives the exact size, including 3000 for longArgs.
    EXPECT_EQ(line.size(), std::string("lexbake.exe -source \"\"  -bin \"\"  ").size() + source.size() +
                               binary.size() + longArgs.size());
}

TEST_F(PluginTest, ScriptDefaultFile)
{
    CDObGroup* group = Group("BasicScript");
    auto* file = AddFile<CDObFileBasic>(group, "intro", "$SOURCEDIR1/intro.bas");
    file->SetIDName("ID_BAS_INTRO");
    ASSERT_EQ(file->CreateDefaultFile(), TAV_SUCCESS);
    EXPECT_EQ(ReadAll(Path("intro.bas")),
              "BEGIN ID_BAS_INTRO Script;\n//\tDescription:\t\n//\tAuthor & Date:\t\n//\tModifications:\t\n//\n//\n\n"
              "#include \"resource.h\"\t\t// resource IDs\n\n\n\n\n\n\n\n\nEND;\n");

    // The directory missing/dir does not exist and is not created, so the open fails and the box
    // carries the system's reason.
    auto* nowhere = AddFile<CDObFileBasic>(group, "lost", "$SOURCEDIR1/missing/dir/lost.bas");
    EXPECT_EQ(nowhere->CreateDefaultFile(), TAV_FAILURE);
    ASSERT_EQ(m_Ui.BoxTexts().size(), 1u);
    EXPECT_EQ(m_Ui.BoxTexts()[0], "The file cannot be opened:\r\n No such file or directory");
    auto* unnamed = AddFile<CDObFileBasic>(group, "unnamed", "");
    EXPECT_EQ(unnamed->CreateDefaultFile(), TAV_FAILURE);
}

// The default script, its ID names from the project's header, compiled by
// lexbake under its stored name, is text the script engine runs.
TEST_F(PluginTest, ScriptCompilesWithLexbake)
{
    CDObGroup* group = Group("BasicScript");
    auto* file = AddFile<CDObFileBasic>(group, "intro", "$SOURCEDIR1/intro.bas");
    file->SetIDName("ID_BAS_INTRO");
    ASSERT_EQ(file->CreateDefaultFile(), TAV_SUCCESS);
    Write("resource.h", "#define ID_BAS_INTRO 1001\n");
    Write("broken.bas", "BEGIN broken;\n#include \"nowhere.h\"\nEND;\n");
    auto* broken = AddFile<CDObFileBasic>(group, "broken", "$SOURCEDIR1/broken.bas");

    // As constructed, a CCompileInfo asks for a full rebuild; the incremental one below has to
    // switch that off.
    CCompileInfo rebuild;
    EXPECT_EQ(file->Compile(rebuild), TAV_SUCCESS);
    EXPECT_EQ(Messages(), "  intro (BasicScript)\n");
    std::string bytes = ReadAll(file->GetBinaryFilename());
    ASSERT_GT(bytes.size(), CLinkHeader::SIZE);
    EXPECT_EQ(bytes.substr(0, 4), "LINK");
    // The binary is a link header of fixed size, starting with "LINK", and then the compiled
    // script text.
    std::string script = bytes.substr(CLinkHeader::SIZE);
    // The name ID_BAS_INTRO was replaced by 1001 from resource.h. The two searches below show that
    // no ID name and no comment is left.
    EXPECT_EQ(script.rfind("BEGIN 1001 Script;", 0), 0u) << script;
    EXPECT_EQ(script.find("ID_"), std::string::npos);
    EXPECT_EQ(script.find("//"), std::string::npos);
    QelScriptEngine engine;
    EXPECT_EQ(engine.CreateFromText(script), TAV_SUCCESS);
    EXPECT_EQ(m_Linked, std::vector<CDOb*>{file});

    m_Ui.Clear();
    CCompileInfo incremental;
    incremental.SetRebuild(0);
    // Nothing changed since the rebuild, so there is no compile message, yet the file is linked
    // again and the count goes from 1 to 2.
    EXPECT_EQ(file->Compile(incremental), TAV_SUCCESS);
    EXPECT_EQ(Messages(), "");
    EXPECT_EQ(m_Linked.size(), 2u);

    m_Ui.Clear();
    // The include of nowhere.h cannot be resolved. A failed compile must not reach the linker, so
    // the count stays at 2.
    EXPECT_EQ(broken->Compile(rebuild), TAV_FAILURE);
    EXPECT_NE(Messages().find("  broken: compilation failed\n"), std::string::npos) << Messages();
    EXPECT_EQ(m_Linked.size(), 2u);

    // The header the script included is gone: an incremental compile runs the
    // compiler again, which fails at the include; the old binary is not linked.
    m_Ui.Clear();
    fs::remove(Path("resource.h"));
    EXPECT_EQ(file->Compile(incremental), TAV_FAILURE);
    EXPECT_NE(Messages().find("  intro: compilation failed\n"), std::string::npos) << Messages();
    EXPECT_NE(Messages().find("resource.h"), std::string::npos) << Messages();
    EXPECT_EQ(m_Linked.size(), 2u);
}

TEST_F(PluginTest, ScriptGroupPagesTakeOverOnlyOnOk)
{
    auto* group = dynamic_cast<CDObGroupBasic*>(Group("BasicScript"));
    // The refused pass comes first: it has to leave the defaults in place, because the second pass
    // again expects "-quiet" on its fresh page.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        CTavPropertySheet sheet;
        group->EditPropertiesAddPage(sheet);
        // The group's own two pages are the last ones added, so they are found from the end,
        // however many pages stand before them.
        auto* about = dynamic_cast<CDlgPageDObGroupBasic*>(sheet.pages[sheet.pages.size() - 2]);
        auto* page = dynamic_cast<CDlgPageDObGroupBasCompiler*>(sheet.pages.back());
        ASSERT_TRUE(about != nullptr && page != nullptr);
        EXPECT_EQ(about->GetTitle(), "About");
        EXPECT_EQ(page->GetTitle(), "Compiler");
        EXPECT_EQ(page->m_CompilerArgs, "-quiet");
        page->m_CompilerExe = "/opt/lexbake";
        page->m_CompilerArgs = "-I inc";
        // Removing the pages is the moment when their values go into the group, and only if ok is
        // true; the sheet is emptied in both cases.
        group->EditPropertiesRemovePage(sheet, ok);
        EXPECT_TRUE(sheet.pages.empty());
        EXPECT_EQ(group->m_CompilerExe, ok ? "/opt/lexbake" : "lexbake.exe");
        EXPECT_EQ(group->m_CompilerArgs, ok ? "-I inc" : "-quiet");
    }
}

// Each group reads its section of the profile when made and writes it back
// when destroyed.
TEST_F(PluginTest, GroupsKeepTheirSettingsInTheProfile)
{
    // The group's compiler program and arguments, by type.
    auto settings = [](CDOb* group) -> std::pair<std::string*, std::string*> {
        // The pointers lead into the group itself, so writing through them changes its settings.
        // They must not be used after the group is deleted.
        if (auto* b = dynamic_cast<CDObGroupBitmap*>(group))
            return {&b->m_CompilerExe, &b->m_CompilerArgs};
        if (auto* s = dynamic_cast<CDObGroupBasic*>(group))
            return {&s->m_CompilerExe, &s->m_CompilerArgs};
        if (auto* r = dynamic_cast<CDObGroupBinary*>(group))
            return {&r->m_CompilerExe, &r->m_CompilerArgs};
        return {nullptr, nullptr};
    };
    struct Case {
        const char* type;
        const char* section;
        const char* compiler;
        const char* editor;  // "unset": the type keeps no editor
    };
    const Case cases[] = {
        {"Bitmap", "BitmapPlugin", "pixbake.exe", "mspaint.exe"},
        {"BasicScript", "BasicPlugin", "lexbake.exe", "unset"},
        {"Binary", "BinaryPlugin", "sonbake.exe", "unset"},
    };
    CDObProfile& profile = DObGetProfile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        auto [exe, args] = settings(Group(c.type));
        ASSERT_NE(exe, nullptr);
        EXPECT_EQ(*exe, c.compiler);
        EXPECT_EQ(*args, "-quiet");
        // The group from the fixture has already read its settings. Only a group created after
        // this write can show "-verbose".
        profile.WriteString(c.section, "CompilerArgs", "-verbose");
        CDOb* group = CDOb::DynCreate("Group", c.type);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(*settings(group).second, "-verbose");
        *settings(group).second = "-a";
        // The destructor writes the settings back, so the profile can be checked only after the
        // delete.
        delete group;
        EXPECT_EQ(profile.GetString(c.section, "CompilerArgs", "unset"), "-a");
        EXPECT_EQ(profile.GetString(c.section, "CompilerExe", "unset"), c.compiler);
        // "unset" is the fallback passed to GetString, so getting it back means that the group
        // wrote no EditorExe key.
        EXPECT_EQ(profile.GetString(c.section, "EditorExe", "unset"), c.editor);
        // Replaces the "-a" that the deleted group left in the section.
        profile.WriteString(c.section, "CompilerArgs", "-quiet");
    }
    auto* bitmap = dynamic_cast<CDObGroupBitmap*>(Group("Bitmap"));
    EXPECT_EQ(bitmap->m_EditorExe, "mspaint.exe");
}
