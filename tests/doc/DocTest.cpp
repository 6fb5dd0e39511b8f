/*
 * Drives a project document through its life: creating, saving, opening, editing, building,
 * linking and opening archives. The tests share the fixture's application, the directory m_Dir and
 * the document pointer m_pDoc. A test that opens a project again deletes the old document first,
 * because a second one is refused while the first is registered. Outcomes are read from return
 * values, the global lookups by ID, the files on disk, and the messages and boxes that m_Ui
 * records. Where only the flow of a build matters, a lambda passed to SetProjectLinkSeam takes the
 * place of the link.
 */
#include "DocFixture.h"

#include "Edits/SettingEdits.h"
#include "ProjView/DObFolder.h"
#include "ResManag/QelResourceManager.h"
#include "TavFormat.h"

#include <sys/stat.h>

TEST_F(DocTest, NewSaveCloseOpenKeepsTheTreeAndOneProjectAtATime)
{
    NewProject();
    CDObFile* file = AddSource(Group(), "hero.txt");
    // The ID and its name are copied here because the file object goes away with the first
    // document, while both values are needed to find its counterpart in the tree read back later.
    unsigned id = file->GetID();
    std::string idName = file->GetIDName();
    EXPECT_EQ(TavGetProjectDoc(), m_pDoc);
    EXPECT_EQ(TavGetProjectRoot(), m_pDoc->GetRoot());
    EXPECT_EQ(TavGetIDFromIDName(idName), id);
    EXPECT_STREQ(TavGetIDNameFromID(id), idName.c_str());
    EXPECT_EQ(TavGetObjectFromID(id), file);
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("p.pro")));

    // A second project, new or opened, is refused; the first stays as it was.
    m_Ui.Clear();
    auto* second = new CProjectDoc;
    EXPECT_FALSE(second->OnNewDocument());
    EXPECT_FALSE(second->OnOpenDocument(Path("p.pro")));
    // Deleting the refused document must not unregister the first one, which the global lookups
    // below still have to find.
    delete second;
    // One box for each refused call, in call order: the first text answers OnNewDocument, the
    // second OnOpenDocument.
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{
                                   "You can open only one project at a time. \r\nTo open another project, close "
                                   "this one first.",
                                   "Sorry, only one project at a time!"}));
    EXPECT_EQ(TavGetProjectDoc(), m_pDoc);
    EXPECT_EQ(TavGetObjectFromID(id), file);

    delete m_pDoc;
    m_pDoc = nullptr;
    // With the document gone, the global accessors must give null rather than point into the
    // deleted project. That covers the disk archive and the resource manager too.
    EXPECT_EQ(TavGetProjectDoc(), nullptr);
    EXPECT_EQ(TavGetProjectRoot(), nullptr);
    EXPECT_EQ(QelGetDiskArchive(), nullptr);
    EXPECT_EQ(QelGetResourceManager(), nullptr);

    m_pDoc = new CProjectDoc;
    ASSERT_TRUE(m_pDoc->OnOpenDocument(Path("p.pro"))) << m_pDoc->GetLastError();
    // The ID taken before the save has to lead to a file object in the new tree. The cast gives
    // null for a missing object as well as for one of another type, so the assertion guards the
    // calls that follow.
    auto* loaded = dynamic_cast<CDObFile*>(TavGetObjectFromID(id));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetIDName(), idName);
    EXPECT_EQ(loaded->GetAbsolutePath(), Path("src/hero.txt"));
    // The path is kept relative to a source directory variable, and GetAbsolutePath resolves it:
    // $SOURCEDIR1/hero.txt becomes src/hero.txt below the test directory.
    EXPECT_EQ(loaded->GetPath(), "$SOURCEDIR1/hero.txt");

    // The log lies in the central directory under the user's name. It is read after the close, so
    // it holds both the creation and the closing entry.
    std::string log = ReadAll(Dir("central") + "TESTER.log");
    EXPECT_NE(log.find("\n\n====================================================\nnew project created ["),
              std::string::npos);
    EXPECT_NE(log.find("Project 'Project' closed ["), std::string::npos);
}

TEST_F(DocTest, AFailedSaveLeavesThePreviousFile)
{
    NewProject();
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("p.pro")));
    // These bytes are taken before the twenty files are added, so a partly written save would show
    // as a difference.
    std::string before = ReadAll(Path("p.pro"));
    // A cancel in the middle of storing.
    for (int i = 0; i < 20; ++i)
        AddSource(Group(), TavFormat("f%d.txt", i));
    m_Ui.CancelProgressAt(1);
    EXPECT_FALSE(m_pDoc->OnSaveDocument(Path("p.pro")));
    EXPECT_NE(m_pDoc->GetLastError().find("was not saved"), std::string::npos);
    EXPECT_EQ(ReadAll(Path("p.pro")), before);
    // Resets the cancel set above, so that the next failure comes from the missing directory and
    // not from the progress display.
    m_Ui.CancelProgressAt(0);
    // A directory that does not exist: nothing is written anywhere.
    EXPECT_FALSE(m_pDoc->OnSaveDocument(Path("missing/p.pro")));
    EXPECT_FALSE(fs::exists(m_Dir / "missing"));
}

TEST_F(DocTest, SaveGoesThroughASymbolicLinkAndKeepsHardLinks)
{
    NewProject();
    fs::create_directories(m_Dir / "real");
    ASSERT_TRUE(m_pDoc->OnSaveDocument((m_Dir / "real" / "p.pro").string()));
    fs::create_symlink(m_Dir / "real" / "p.pro", Path("link.pro"));
    AddSource(Group(), "hero.txt");
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("link.pro"))) << m_pDoc->GetLastError();
    // Writing a new file and renaming it over the given path would put a plain file in place of
    // the link. The save must reach the link's target instead, which the search for hero.txt in
    // real/p.pro confirms.
    EXPECT_TRUE(fs::is_symlink(Path("link.pro")));
    EXPECT_NE(ReadAll((m_Dir / "real" / "p.pro").string()).find("hero.txt"), std::string::npos);
    // Exactly one entry in the real directory means that the save left no temporary file beside
    // the project.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_Dir / "real"), fs::directory_iterator()), 1);

    // A second name of the same file: the save is refused, both names keep it.
    fs::create_hard_link(m_Dir / "real" / "p.pro", Path("twin.pro"));
    // Taken after the save through the link, so it contains hero.txt but not villain.txt, which
    // only the refused save would have written.
    const std::string before = ReadAll(Path("twin.pro"));
    AddSource(Group(), "villain.txt");
    EXPECT_FALSE(m_pDoc->OnSaveDocument(Path("twin.pro")));
    EXPECT_NE(m_pDoc->GetLastError().find("hard links"), std::string::npos) << m_pDoc->GetLastError();
    // A rename over twin.pro would split the pair and drop the count to 1. A count of 2 together
    // with the unchanged bytes shows that neither name was touched.
    EXPECT_EQ(fs::hard_link_count(Path("twin.pro")), 2u);
    EXPECT_EQ(ReadAll((m_Dir / "real" / "p.pro").string()), before);
}

TEST_F(DocTest, LoadFailuresUnregisterTheDocument)
{
    std::ofstream(Path("bad.pro")) << "// not a project\n";
    struct Case {
        std::string file;
        std::string error;
    };
    // The two ways to fail are told apart by the error text: a file that does not exist cannot be
    // opened, while one without project content opens but cannot be read.
    for (const Case& c : {Case{Path("none.pro"), "cannot open project"}, Case{Path("bad.pro"), "cannot read project"}}) {
        auto* doc = new CProjectDoc;
        EXPECT_FALSE(doc->OnOpenDocument(c.file));
        EXPECT_NE(doc->GetLastError().find(c.error), std::string::npos) << doc->GetLastError();
        delete doc;
        // A document still registered here would also make the next round fail with the refusal of
        // a second project instead of the expected error.
        EXPECT_EQ(TavGetProjectDoc(), nullptr);
        EXPECT_EQ(TavGetProjectRoot(), nullptr);
    }
    // And a project opens afterwards.
    EXPECT_NE(NewProject(), nullptr);
}

TEST_F(DocTest, UserLogNameCannotLeaveTheCentralDirectory)
{
    // The dots, slashes and the space are dropped from the user name, so "../../x/ev il" becomes
    // "xevil" and the log stays in the central directory.
    m_App.SetUserName("../../x/ev il");
    NewProject();
    EXPECT_TRUE(fs::exists(m_Dir / "central" / "xevil.log"));
    EXPECT_FALSE(fs::exists(m_Dir / "x"));
    // A central directory that cannot be written: the design's line.
    m_Ui.Clear();
    m_pDoc->GetRoot()->m_CentralDir = Dir("nowhere");
    m_pDoc->WriteUserLog("event");
    EXPECT_EQ(m_Ui.Messages(), "Cannot open user profile '" + Dir("nowhere") + "xevil.log' for logging");
}

TEST_F(DocTest, DeleteAsksForFoldersOnlyAndRefusesRootAndGroups)
{
    NewProject();
    auto* folder = static_cast<CDObFolder*>(m_pDoc->CreateFolderBelow(Group()));
    folder->SetName("maps");
    CDObFile* file = AddSource(folder, "a.txt");
    m_Ui.Clear();

    // Answers are queued ahead of the question they are meant for. This No is used up by the
    // folder's question, so the folder with its file must still be in the group.
    m_Ui.Answer(TavAnswer::No);
    m_pDoc->DeleteObject(folder);
    EXPECT_EQ(Group()->GetChildList().size(), 1u);
    // Both refusals only inform and need no scripted answer. The three recorded boxes are
    // therefore the folder's question, the root's refusal and the group's refusal, in that order.
    m_pDoc->DeleteObject(m_pDoc->GetRoot());
    m_pDoc->DeleteObject(Group());
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{"You are about to delete the folder 'maps'. Are you sure?",
                                                         "You cannot delete the root node of a project tree",
                                                         "You cannot delete a node of this type"}));
    m_Ui.Clear();
    // A single file is deleted without a question, and no box may appear. The Yes is queued only
    // afterwards, for the folder.
    m_pDoc->DeleteObject(file);
    EXPECT_TRUE(m_Ui.BoxTexts().empty());
    m_Ui.Answer(TavAnswer::Yes);
    m_pDoc->DeleteObject(folder);
    EXPECT_TRUE(Group()->GetChildList().empty());
}

TEST_F(DocTest, FindHeadersAndVerbose)
{
    NewProject();
    AddSource(Group(), "hero.txt");
    m_Ui.Clear();
    // FindResource returns 0 when nothing matches and 1 for the match here. During a build it
    // returns -1, so a refused search is not mistaken for an empty one.
    EXPECT_EQ(m_pDoc->FindResource("nothing*"), 0);
    EXPECT_EQ(m_Ui.Messages(), "Searching for \"nothing*\"...\n...not found.\n");
    EXPECT_EQ(m_pDoc->FindResource("hero*"), 1);
    EXPECT_NE(m_Ui.Messages().find("...found it (the resource is selected in the tree).\n"), std::string::npos);
    // The last search text is kept in the profile, where a later search can offer it again.
    EXPECT_EQ(DObGetProfile().GetString("ResourceFinder", "FindString", ""), "hero*");

    // For GenerateHeaders 0 is success, and 1 is the result when it is refused during a build.
    EXPECT_EQ(m_pDoc->GenerateHeaders(), 0);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");
    EXPECT_NE(ReadAll(Dir("headers") + "resource.h").find("ID_TXT_HERO"), std::string::npos);
    // While a build runs, nothing.
    m_pDoc->SetCompiling(1);
    EXPECT_EQ(m_pDoc->GenerateHeaders(), 1);
    EXPECT_EQ(m_pDoc->FindResource("hero*"), -1);
    // The flag was set by hand, with no build behind it that would clear it, so the test has to
    // take it back before it goes on.
    m_pDoc->SetCompiling(0);

    // OnVerbosity is a toggle: the first call turns the verbose form on for v.pro, the second
    // turns it off for c.pro. The verbose file must be the larger one and must open again.
    m_pDoc->OnVerbosity();
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("v.pro")));
    m_pDoc->OnVerbosity();
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("c.pro")));
    EXPECT_GT(ReadAll(Path("v.pro")).size(), ReadAll(Path("c.pro")).size());
    delete m_pDoc;
    m_pDoc = new CProjectDoc;
    EXPECT_TRUE(m_pDoc->OnOpenDocument(Path("v.pro")));
}

// The desktop's document saves a project in the form it was opened in, as
// the file it read but for the marks' numbers (each save numbers the
// records anew); the verbose switch is off after opening, and switching
// it on for a verbose file changes nothing to save.
TEST_F(DocTest, AnOpenedProjectIsSavedInItsFormAsTheFileItRead)
{
    NewProject();
    AddSource(Group(), "hero.txt");
    // Loaded once, the groups have their ID names (a new project's have none).
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("p.pro")));
    delete m_pDoc;
    m_pDoc = new CProjectDoc;
    ASSERT_TRUE(m_pDoc->OnOpenDocument(Path("p.pro")));
    // The same tree is stored in both forms, giving the loop one verbose and one compact file to
    // open and save unchanged.
    m_pDoc->OnVerbosity();
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("v.pro")));
    m_pDoc->OnVerbosity();
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("c.pro")));
    for (const char* name : {"v.pro", "c.pro"}) {
        SCOPED_TRACE(name);
        delete m_pDoc;
        m_pDoc = new CProjectDoc;
        ASSERT_TRUE(m_pDoc->OnOpenDocument(Path(name))) << m_pDoc->GetLastError();
        // The switch is off even for v.pro, so the form of the next save must come from the file
        // that was opened and not from this switch.
        EXPECT_EQ(m_pDoc->GetRoot()->GetVerbose(), 0);
        ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("again.pro")));
        // The raw texts may differ in the marks' numbers, so both sides go through
        // TavComparableTreeText before they are compared.
        EXPECT_EQ(TavComparableTreeText(ReadAll(Path("again.pro"))), TavComparableTreeText(ReadAll(Path(name))));
    }
    delete m_pDoc;
    m_pDoc = new CProjectDoc;
    ASSERT_TRUE(m_pDoc->OnOpenDocument(Path("v.pro")));
    m_pDoc->OnVerbosity();
    // The file is already verbose, so turning the switch on leaves the stored form alone and the
    // document unmodified. Turning it off does change the form, which counts as a modification.
    EXPECT_FALSE(m_pDoc->IsModified());
    m_pDoc->OnVerbosity();  // off: back to the compact form
    EXPECT_TRUE(m_pDoc->IsModified());
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("again.pro")));
    EXPECT_EQ(TavComparableTreeText(ReadAll(Path("again.pro"))), TavComparableTreeText(ReadAll(Path("c.pro"))));

    // Read again after another program wrote it in the other form (and its
    // own comment lines), it is saved in that form.
    m_pDoc->OnVerbosity();
    ASSERT_EQ(m_pDoc->GetRoot()->GetFileForm(), TavFileForm::verbose);
    // The save makes v.pro the document's own file, which is the one ReloadFromDisk reads, as it
    // takes no path.
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("v.pro")));
    const std::string compact = ReadAll(Path("c.pro"));
    // Everything before the first "<31> " is cut off and replaced by a foreign comment line, so
    // the reload cannot depend on the heading that the document itself writes.
    const std::string outside = "// converted elsewhere\n" + compact.substr(compact.find("<31> "));
    std::ofstream(Path("v.pro"), std::ios::binary) << outside;
    std::string error;
    ASSERT_TRUE(m_pDoc->ReloadFromDisk(&error)) << error;
    EXPECT_EQ(m_pDoc->GetRoot()->GetFileForm(), TavFileForm::compact);
    ASSERT_TRUE(m_pDoc->OnSaveDocument(Path("v.pro")));
    EXPECT_EQ(TavComparableTreeText(ReadAll(Path("v.pro"))), TavComparableTreeText(outside));
}

TEST_F(DocTest, MessagesNeedAnOpenProjectOrAStandIn)
{
    // With no project open and m_Ui not standing in for a message view, there is nowhere for
    // messages to go, and they must be dropped without a failure.
    m_Ui.SetStandsForMessageView(false);
    TavSetMessage("a");
    TavAppendMessage("b");
    TavAsyncMessage("c");
    TavProcessMessages();
    EXPECT_TRUE(m_Ui.MessageLog().empty());
    EXPECT_EQ(TavGetProjectDoc(), nullptr);
    // Without a project the lookups give neutral results: 0 for the compiling state and the ID,
    // null for the resource. The compile command reports failure.
    EXPECT_EQ(TavIsCompiling(), 0);
    EXPECT_EQ(TavGetIDFromIDName("ID_TXT_X"), 0u);
    EXPECT_EQ(TavGetResource(1000), nullptr);
    EXPECT_EQ(TavCompileAndLink(1000), TAV_FAILURE);

    NewProject();
    m_Ui.Clear();
    TavSetMessage("a");
    TavAppendMessage("b");
    TavAsyncMessage("c");
    // Messages are processed before the check so that the asynchronous "c" has arrived. The three
    // kinds of message then stand in the order they were sent.
    TavProcessMessages();
    EXPECT_EQ(m_Ui.Messages(), "abc");
    // A project window without a message view.
    m_pDoc->SetMessageView(nullptr);
    TavAppendMessage("d");
    EXPECT_EQ(m_Ui.Messages(), "abc");
}

TEST_F(DocTest, CompileAndLinkByID)
{
    NewProject();
    CDObFile* file = AddSource(Group(), "a.txt");
    // Neither 0 nor the unused ID 4711 names an object, so both calls must fail before anything is
    // compiled.
    EXPECT_EQ(TavCompileAndLink(0), TAV_FAILURE);
    EXPECT_EQ(TavCompileAndLink(4711), TAV_FAILURE);
    m_Ui.Clear();
    EXPECT_EQ(TavCompileAndLink(file->GetID()), TAV_SUCCESS);
    EXPECT_TRUE(fs::exists(file->GetBinaryFilename()));
    EXPECT_EQ(m_Ui.MessageLog().front(), "Compiling non-incrementally...\n");
    EXPECT_NE(m_Ui.Messages().find("Linking non-incrementally...\n"), std::string::npos);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");
    // Refused while the document is locked.
    ASSERT_EQ(m_pDoc->DocumentLock(0), 1);
    EXPECT_EQ(m_pDoc->CompileAndLink(file, 1, 1), TAV_FAILURE);
    m_pDoc->DocumentUnlock();
}

// ------------------------------------------------------------ building

TEST_F(DocTest, StopDuringTheWalkSkipsTheRestAndLinksNothing)
{
    NewProject();
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        AddSource(Group(), name);
    // Counts the links over both rebuilds: 0 after the interrupted one and 1 after the complete
    // one.
    int links = 0;
    SetProjectLinkSeam([&](CDObRoot&, CCompileInfo&, int) {
        ++links;
        return TAV_SUCCESS;
    });
    // Stop arrives with the events after the first child.
    m_Ui.m_Hook = [this](int) { m_pDoc->OnProjectStop(); };
    m_Ui.Clear();
    EXPECT_EQ(m_pDoc->OnProjectRebuild(), TAV_FAILURE);
    // The hook has to go before the second rebuild, which would otherwise be stopped as well.
    m_Ui.m_Hook = nullptr;
    EXPECT_EQ(links, 0);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...interrupted.\n");
    EXPECT_FALSE(m_pDoc->IsCompiling());
    int built = 0;
    for (CDOb* child : Group()->GetChildList())
        built += fs::exists(static_cast<CDObFile*>(child)->GetBinaryFilename()) ? 1 : 0;
    // The file compiled before the stop keeps its binary, and the other two are never started, so
    // exactly one of the three exists.
    EXPECT_EQ(built, 1);

    // Without a stop everything compiles and links once.
    m_Ui.Clear();
    EXPECT_EQ(m_pDoc->OnProjectRebuild(), TAV_SUCCESS);
    EXPECT_EQ(links, 1);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");
}

// The document's builds, the desktop's, meet the compile cache as the command
// line's do: the one the profile names, else the central directory's, else
// none. A build after the binaries went takes every compile from it, says so
// before "...done." and gives the same binaries.
TEST_F(DocTest, BuildsTakeTheirCompilesFromTheCompileCache)
{
    NewProject();
    // The second file gets a text of its own, so the two compiles have different inputs and the
    // first build stores two results.
    const std::vector<CDObFile*> files = {AddSource(Group(), "a.txt"), AddSource(Group(), "b.txt", "other\n")};
    SetProjectLinkSeam([](CDObRoot&, CCompileInfo&, int) { return TAV_SUCCESS; });
    // Removes the binaries so that every file has to be produced again, then returns the cache
    // line from the messages, or an empty string if there is none.
    auto build = [&] {
        fs::remove_all(m_Dir / "build");
        m_Ui.Clear();
        EXPECT_EQ(m_pDoc->OnProjectBuild(), TAV_SUCCESS) << m_Ui.Messages();
        EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");
        const std::string& log = m_Ui.Messages();
        const size_t line = log.find("Compile cache: ");
        // The length includes the line break. For "Compile cache: 0 from cache, 2 stored" starting
        // at 100, the break is at 137 and the length is 137 + 1 - 100 = 38.
        return line == std::string::npos ? std::string() : log.substr(line, log.find('\n', line) + 1 - line);
    };
    // The central directory's cache.
    EXPECT_EQ(build(), "Compile cache: 0 from cache, 2 stored\n");
    std::vector<std::string> made;
    for (CDObFile* file : files)
        made.push_back(ReadAll(file->GetBinaryFilename()));
    // Both binaries now come from the cache, so nothing new is stored, and their bytes must equal
    // those of the first build.
    EXPECT_EQ(build(), "Compile cache: 2 from cache, 0 stored\n");
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadAll(files[i]->GetBinaryFilename()), made[i]) << files[i]->GetName();

    // The profile's cache comes first; "off" is none.
    const fs::path shared = m_Dir / "shared-cache";
    // The central cache already holds both results, yet the count starts again at 0 from cache.
    // That shows the profile's location is used instead of it, not in addition.
    m_App.GetProfile().WriteProfileString("Compile cache", "Location", shared.string());
    EXPECT_EQ(build(), "Compile cache: 0 from cache, 2 stored\n");
    EXPECT_TRUE(fs::is_directory(shared / "cas"));
    m_App.GetProfile().WriteProfileString("Compile cache", "Location", "off");
    EXPECT_EQ(build(), "");
    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(ReadAll(files[i]->GetBinaryFilename()), made[i]) << files[i]->GetName();
}

TEST_F(DocTest, FailedStepsFailTheCommandThoughItEndsDone)
{
    NewProject();
    AddSource(Group(), "a.txt");
    CDObFile* missing = AddSource(Group(), "gone.txt");
    // The object stays in the tree while its source is gone, so its compile step fails. The link
    // seam succeeds, which leaves the compile as the only cause of the command's failure.
    fs::remove(missing->GetAbsolutePath());
    SetProjectLinkSeam([](CDObRoot&, CCompileInfo&, int) { return TAV_SUCCESS; });
    EXPECT_EQ(m_pDoc->OnProjectBuild(), TAV_FAILURE);
    EXPECT_EQ(m_Ui.MessageLog().back(), "...done.\n");
    // A link that fails fails the command too.
    fs::remove(missing->GetAbsolutePath());
    // Takes the file that cannot compile out of the tree, so the failure below can come only from
    // the link.
    m_pDoc->DeleteObject(missing);
    SetProjectLinkSeam([](CDObRoot&, CCompileInfo&, int) { return TAV_FAILURE; });
    EXPECT_EQ(m_pDoc->OnProjectLink(), TAV_FAILURE);
    // One that throws: the design's line, and the flag is cleared.
    SetProjectLinkSeam([](CDObRoot&, CCompileInfo&, int) -> enumOK { throw std::runtime_error("x"); });
    // The exception must not leave OnProjectLink: it becomes a failure result and a message. A
    // compiling flag left set would block later commands.
    EXPECT_EQ(m_pDoc->OnProjectLink(), TAV_FAILURE);
    EXPECT_EQ(m_Ui.MessageLog().back(), "   link error - aborting\n");
    EXPECT_FALSE(m_pDoc->IsCompiling());
}

TEST_F(DocTest, RelinkNeedsBothQuestionsAnsweredYes)
{
    NewProject();
    AddSource(Group(), "a.txt");
    // A real compile and link produce the archive first. Its bytes are the reference for telling
    // whether a relink has written it again.
    ASSERT_EQ(m_pDoc->Compile(m_pDoc->GetRoot()), TAV_SUCCESS);
    std::string archive = Dir("target") + "one.wad";
    std::string before = ReadAll(archive);
    const std::string first =
        "This will delete all current archive files and perform a complete relink. Are you sure?";
    struct Case {
        std::vector<TavAnswer> answers;
        bool links;
    };
    // The case that links comes last because the reference bytes are read only once. After it the
    // archive differs from them for good.
    for (const Case& c : {Case{{TavAnswer::No}, false}, Case{{TavAnswer::Yes, TavAnswer::No}, false},
                          Case{{TavAnswer::Yes, TavAnswer::Yes}, true}}) {
        m_Ui.Clear();
        for (TavAnswer answer : c.answers)
            m_Ui.Answer(answer);
        EXPECT_EQ(m_pDoc->OnProjectRelink(), c.links ? TAV_SUCCESS : TAV_FAILURE);
        // As many boxes as answers means that a No to the first question ends the command without
        // the second being asked.
        EXPECT_EQ(m_Ui.Boxes().size(), c.answers.size());
        EXPECT_EQ(m_Ui.Boxes().front().question.text, first);
        EXPECT_EQ(m_Ui.UnscriptedQuestions(), 0);
        EXPECT_EQ(ReadAll(archive) != before, c.links) << m_Ui.Messages();
        EXPECT_FALSE(m_pDoc->IsCompiling());
    }
}

TEST_F(DocTest, DiskArchiveOpenCases)
{
    // No target directory: the two-line error, IDs unchanged.
    NewProject(false);
    // The 7 is an arbitrary mark. Finding it unchanged afterwards shows that the call gave up
    // before it reset any archive ID.
    m_pDoc->GetRoot()->m_Archives[0].m_ArchiveID = 7;
    m_Ui.Clear();
    EXPECT_EQ(m_pDoc->DiskArchiveOpen(), TAV_FAILURE);
    EXPECT_EQ(m_Ui.Messages(), "  Error: cannot open disk archives, target directory is not set.\n"
                               "         (choose \"Project Settings\" from the root object's context menu.)\n");
    EXPECT_EQ(m_pDoc->GetRoot()->m_Archives[0].m_ArchiveID, 7u);

    CDObRoot* root = m_pDoc->GetRoot();
    root->m_TargetDir = Dir("target");
    root->m_Archives[0].m_Name = "one.wad";
    root->m_Archives[1].m_Name = "two.wad";
    root->m_Archives[2].m_Name = "three.wad";
    ASSERT_EQ(QelCreateEmptyDiskArchive(Dir("target") + "one.wad", nullptr), TAV_SUCCESS);
    // Archive 2 exists but is no archive: reported, never truncated.
    std::ofstream(Dir("target") + "two.wad") << "not an archive";
    // Archive 3 is missing: asked for; No leaves it at 0 and failed.
    m_Ui.Clear();
    m_Ui.Answer(TavAnswer::No);
    // Opening succeeds as a whole although two of the three archives fail. A caller learns about a
    // single archive from its ID, where 0 means not open.
    EXPECT_EQ(m_pDoc->DiskArchiveOpen(), TAV_SUCCESS);
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{"Archive 3 ('" + Dir("target") +
                                                         "three.wad') does not exist. Do you want to create it?"}));
    EXPECT_EQ(m_Ui.Boxes()[0].question.caption, "Archive unavailable");
    EXPECT_EQ(ReadAll(Dir("target") + "two.wad"), "not an archive");
    EXPECT_NE(root->m_Archives[0].m_ArchiveID, 0u);
    EXPECT_EQ(root->m_Archives[1].m_ArchiveID, 0u);
    EXPECT_EQ(root->m_Archives[2].m_ArchiveID, 0u);
    EXPECT_NE(m_Ui.Messages().find("   Archive 1: no entries\n"), std::string::npos);
    EXPECT_NE(m_Ui.Messages().find("Error opening archive 2 ('" + Dir("target") + "two.wad')\n"), std::string::npos);
    // The counts cover all eight archive slots: 1 opened, 2 failed and 5 without a name.
    EXPECT_NE(m_Ui.Messages().find("...1 archives opened (2 failed, 5 unused)\n"), std::string::npos);

    // Yes creates it, and the archives opened before it stay open.
    m_Ui.Clear();
    m_Ui.Answer(TavAnswer::Yes);
    // Only the missing archive leads to a question again. Once it is created the count is 2 opened
    // and 1 failed, since two.wad still holds no archive.
    EXPECT_EQ(m_pDoc->DiskArchiveOpen(), TAV_SUCCESS);
    EXPECT_NE(root->m_Archives[2].m_ArchiveID, 0u);
    EXPECT_TRUE(QelGetDiskArchive()->IsOpen(root->m_Archives[0].m_ArchiveID));
    EXPECT_TRUE(QelGetDiskArchive()->IsOpen(root->m_Archives[2].m_ArchiveID));
    EXPECT_NE(m_Ui.Messages().find("...2 archives opened (1 failed, 5 unused)\n"), std::string::npos);
}

// After a link that wrote nothing the open archives are reported as an
// opening reports them, without reading them again; with an archive that did
// not open they are opened again.
TEST_F(DocTest, UnchangedArchivesAreReportedWithoutOpeningThemAgain)
{
    NewProject(false);
    CDObRoot* root = m_pDoc->GetRoot();
    root->m_TargetDir = Dir("target");
    root->m_Archives[0].m_Name = "one.wad";
    root->m_Archives[1].m_Name = "two.wad";
    for (const char* name : {"one.wad", "two.wad"})
        ASSERT_EQ(QelCreateEmptyDiskArchive(Dir("target") + name, nullptr), TAV_SUCCESS);
    m_Ui.Clear();
    ASSERT_EQ(m_pDoc->DiskArchiveOpen(), TAV_SUCCESS);
    // The full report of a real opening is kept, as the later report has to match it character for
    // character.
    const std::string opened = m_Ui.Messages();
    ASSERT_NE(opened.find("...2 archives opened (0 failed, 6 unused)\n"), std::string::npos);
    // Gone from the disk, still open: an opening would ask to create it.
    fs::remove(Dir("target") + "one.wad");
    m_Ui.Clear();
    m_pDoc->ReportUnchangedDiskArchives();
    EXPECT_EQ(m_Ui.Messages(), opened);
    EXPECT_TRUE(m_Ui.BoxTexts().empty());
    EXPECT_TRUE(QelGetDiskArchive()->IsOpen(root->m_Archives[0].m_ArchiveID));

    // Archive 2 is no archive: the report is a new opening's.
    std::ofstream(Dir("target") + "two.wad", std::ios::trunc) << "not an archive";
    // This file was removed above and has to exist again. Otherwise the opening would fail for
    // both archives instead of only the second.
    ASSERT_EQ(QelCreateEmptyDiskArchive(Dir("target") + "one.wad", nullptr), TAV_SUCCESS);
    m_Ui.Answer(TavAnswer::No);
    ASSERT_EQ(m_pDoc->DiskArchiveOpen(), TAV_SUCCESS);
    m_Ui.Clear();
    // With archive 2 not open, this call has to go through a new opening, which is why the error
    // line appears again. The counts add up to the eight slots: 1 + 1 + 6.
    m_pDoc->ReportUnchangedDiskArchives();
    EXPECT_NE(m_Ui.Messages().find("Error opening archive 2 ('" + Dir("target") + "two.wad')\n"), std::string::npos);
    EXPECT_NE(m_Ui.Messages().find("...1 archives opened (1 failed, 6 unused)\n"), std::string::npos);
}

TEST_F(DocTest, ServerCommandLine)
{
    NewProject();
    CDObRoot* root = m_pDoc->GetRoot();
    root->m_ServerExecutable = "server.exe";
    root->m_ServerArgs = "-port 5";
    // Without an ini file the server is given the first archive's quoted path, followed by the
    // arguments.
    EXPECT_EQ(m_pDoc->GetServerCommandLine(), "server.exe \"" + Dir("target") + "one.wad\" -port 5");
    root->m_ServerIniFile = "game.ini";
    // An ini file takes the place of the archive: the -ini option appears and the archive path is
    // gone, while the arguments stay last.
    EXPECT_EQ(m_pDoc->GetServerCommandLine(), "server.exe -ini \"game.ini\" -port 5");

    // The server gets the archive the linker writes, whole: a relative target
    // directory lies in the project's folder, and the archive's name is read
    // as the linker reads it.
    root->m_ServerIniFile.clear();
    root->m_ServerArgs.clear();
    m_pDoc->SetPathName(Path("game.pro"));
    // The project's folder is the base for the relative target directories in the table, including
    // the empty one, which stands for the folder itself.
    root->m_ProjectFolder = m_Dir.string();
    struct Case {
        std::string target, archive, server;
    } cases[] = {
        {Dir("target"), "one.wad", Dir("target") + "one.wad"},
        {Dir("target"), "sub\\one.wad", Dir("target") + "sub/one.wad"},
        {Dir("target"), "/one.wad", Dir("target") + "one.wad"},
        {"target/", "one.wad", Dir("target") + "one.wad"},
        {"./out/../target/", "one.wad", Dir("target") + "one.wad"},
        {"", "one.wad", Path("one.wad")},
    };
    // The table's paths come out normalized: "sub\one.wad" gets a forward slash, "/one.wad" loses
    // its leading one and stays below the target, and "./out/../target/" shrinks to the plain
    // target directory.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " " + c.archive);
        root->m_TargetDir = c.target;
        root->m_Archives[0].m_Name = c.archive;
        // The arguments were cleared above, but the space that separates them from the archive is
        // still written, so the expected text ends with a blank.
        EXPECT_EQ(m_pDoc->GetServerCommandLine(), "server.exe \"" + c.server + "\" ");
    }
}

TEST_F(DocTest, EditorDocumentsKeepTheProjectWindowOpen)
{
    NewProject();
    CDObFile* file = AddSource(Group(), "a.txt");
    auto* editor = new CTavPluginDoc;
    editor->SetResourceID(file->GetID());
    EXPECT_EQ(editor->GetResourceObject(), file);
    EXPECT_EQ(editor->GetResourceIDName(), file->GetIDName());
    // An editor document is entered in the project's list while it exists. The list is what keeps
    // the project window from closing, and deleting the editor takes it out again.
    EXPECT_EQ(m_pDoc->GetRegisteredDocuments().size(), 1u);
    m_Ui.Clear();
    EXPECT_FALSE(m_pDoc->CanCloseFrame());
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{"Close all other documents first."}));
    delete editor;
    EXPECT_TRUE(m_pDoc->GetRegisteredDocuments().empty());
    EXPECT_TRUE(m_pDoc->CanCloseFrame());
}
