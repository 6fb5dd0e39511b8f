// The edits of the project tree without a user interface of their own:
// each applies, undoes to the text it found and redoes to the text it made,
// keeps only what it changed, and refuses with its reason.
#include "ProjFixture.h"

#include "Edits/CreateEdits.h"
#include "Edits/ObjectSettings.h"
#include "Edits/SettingEdits.h"
#include "Edits/TreeEdits.h"
#include "ProjView/DObPages.h"
#include "Tavdoc/ProjectEdit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The case tables hold lambdas that take an EditTest&, while each TEST_F body belongs to a class
// derived from EditTest. C++ does not let such a body reach protected members through a plain
// EditTest&, so the members the lambdas use are public, and the base's are made public by the
// using declarations.
class EditTest : public ProjectTest {
public:
    // The tables of cases build their edits from these.
    using ProjectTest::Group;
    using ProjectTest::m_pRoot;
    using ProjectTest::m_Ui;

protected:
    // Builds the tree the tests share: hero.bmp and gem.bmp in Project/Bitmap/sprites, coin.bmp in
    // Project/Bitmap/icons, and intro.bas straight in Project/Script. Tests that loop over cases
    // call it again for a new tree, so it must be able to run more than once in one test.
    void SetUp() override
    {
        ProjectTest::SetUp();
        NewProject();
        sprites = AddFolder(Group("Bitmap"), "sprites");
        icons = AddFolder(Group("Bitmap"), "icons");
        hero = AddFile(sprites, "hero.bmp", "/art/hero.bmp");
        // Only hero gets a fixed ID name. The others keep the ones they received when added; the
        // script tests rely on gem's being ID_BMP_1003, so adding files or folders before gem can
        // break them.
        hero->SetIDName("ID_BMP_HERO");
        gem = AddFile(sprites, "gem.bmp", "/art/gem.bmp");
        coin = AddFile(icons, "coin.bmp", "/art/coin.bmp");
        intro = AddFile(Group("Script"), "intro.bas", "/scripts/intro.bas");
        // The process ID keeps test processes that run side by side out of each other's directory.
        // Within one process the path stays the same, so remove_all clears what an earlier SetUp
        // left there.
        m_Dir = fs::temp_directory_path() / ("rz_edit_" + std::to_string(::getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "more" / "deep");
        // Two bitmaps at different depths and one file of a type that the Bitmap group does not
        // take. The directories must exist first, because an ofstream does not create them.
        for (const char* name : {"more/a.bmp", "more/deep/b.bmp", "more/notes.txt"})
            std::ofstream(m_Dir / name) << "x";
    }
    void TearDown() override
    {
        // With an error_code, remove_all reports a failure there and does not throw for it, so a
        // directory that cannot be cleared does not fail a test.
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
        ProjectTest::TearDown();
    }
    // The measure of "unchanged" throughout: two trees count as equal when their normalised
    // project text is equal. Records covers the ID registry beside it.
    std::string Text() { return NormaliseMarks(StoreToString(*m_pRoot, 0)); }
    // Every record of the registry as "ID ID-name place", sorted.
    std::vector<std::string> Records()
    {
        // Each record is read through its object, so a registry entry must lead to a live object
        // with a place in the tree. Sorting is by text, which is enough because the lists are only
        // compared with each other, and it keeps the registry's own order out of the comparison.
        std::vector<std::string> records;
        for (CObjectID* record : m_pRoot->GetResourceList())
            records.push_back(std::to_string(record->m_ID) + " " + record->m_pObject->GetIDName() + " " +
                              TavObjectPath(record->m_pObject));
        std::sort(records.begin(), records.end());
        return records;
    }

public:
    // Plain pointers into the tree that the latest SetUp built. Each SetUp assigns them again, so
    // a case must read them when its edit is made and not before.
    CDObFolder* sprites = nullptr;
    CDObFolder* icons = nullptr;
    CDObFile* hero = nullptr;
    CDObFile* gem = nullptr;
    CDObFile* coin = nullptr;
    CDObFile* intro = nullptr;
    fs::path m_Dir;
};

} // namespace

TEST_F(EditTest, EveryEditUndoesToTheTextBeforeAndRedoesToTheTextAfter)
{
    using Make = std::function<std::unique_ptr<CTavEdit>(EditTest&)>;
    // Each case holds a function that makes the edit and not the edit itself, because the objects
    // it works on exist only once SetUp has run for that case.
    const struct {
        const char* what;
        Make make;
        bool heldIsSmall; // holds no objects or texts of its own
    } cases[] = {
        {"rename", [](EditTest& t) { return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.hero, "champion"); }, true},
        {"rename with ID name",
         [](EditTest& t) {
             return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.gem, "jewel", std::string("ID_BMP_JEWEL"));
         },
         true},
        {"move", [](EditTest& t) { return std::make_unique<CTavMoveEdit>(*t.m_pRoot, t.hero, t.icons, false); }, true},
        {"move a folder into a folder",
         [](EditTest& t) { return std::make_unique<CTavMoveEdit>(*t.m_pRoot, t.icons, t.sprites, false); }, true},
        {"copy", [](EditTest& t) { return std::make_unique<CTavMoveEdit>(*t.m_pRoot, t.sprites, t.icons, true); },
         false},
        {"remove a file and a folder",
         [](EditTest& t) {
             // The answer is queued before the edit runs. One is enough for the two objects,
             // because only the folder raises a question; a second question would show up in
             // UnscriptedQuestions below.
             t.m_Ui.Answer(TavAnswer::Yes);
             return std::make_unique<CTavRemoveEdit>(*t.m_pRoot, std::vector<CDOb*>{t.gem, t.icons});
         },
         false},
        {"new folder", [](EditTest& t) { return std::make_unique<CTavNewFolderEdit>(*t.m_pRoot, t.sprites); }, false},
        {"new folders",
         [](EditTest& t) { return std::make_unique<CTavNewFoldersEdit>(*t.m_pRoot, t.icons, "Level", 3, 1); }, false},
        {"new file",
         [](EditTest& t) {
             return std::make_unique<CTavNewFileEdit>(*t.m_pRoot, t.icons, "star.png", "/art/star.png");
         },
         false},
        {"new files",
         [](EditTest& t) {
             // Two files in one edit, so a single Undo has to take out both and a single Redo has
             // to bring both back.
             return std::make_unique<CTavNewFilesEdit>(
                 *t.m_pRoot, t.icons,
                 std::vector<CTavNewFilesEdit::Chosen>{{"/art/x.bmp", "x.bmp", "X"}, {"/art/y.bmp", "y.bmp", "Y"}});
         },
         false},
        {"new group", [](EditTest& t) { return std::make_unique<CTavNewGroupEdit>(*t.m_pRoot, t.m_pRoot); }, false},
        {"add a directory tree",
         [](EditTest& t) {
             return std::make_unique<CTavAddEdit>(*t.m_pRoot, t.icons,
                                                  std::vector<std::string>{(t.m_Dir / "more").string()});
         },
         false},
        {"set a root key",
         [](EditTest& t) {
             return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.m_pRoot, "TargetDir", "/games/target/");
         },
         true},
        {"set an archive name",
         [](EditTest& t) { return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.m_pRoot, "Archive2", "more.wad"); },
         true},
        {"set an object's key",
         [](EditTest& t) { return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.coin, "ArchiveIndex", "3"); }, true},
        {"set an ID name by key",
         [](EditTest& t) { return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.coin, "IDName", "ID_BMP_GOLD"); },
         true},
        {"startup", [](EditTest& t) { return std::make_unique<CTavStartupEdit>(*t.m_pRoot, t.intro, false); }, true},
        {"a folder's property sheet",
         [](EditTest& t) {
             // The function fills in the sheet when EditProperties opens it, which happens after
             // this line. The static_casts are unchecked and depend on the page order of a
             // folder's sheet: the general page first, then the folder page, then the info page.
             t.m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
                 static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_Name = "new";
                 static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_IDName = "ID_NEW_FOLDER";
                 static_cast<CDlgPageDObFolder*>(sheet.pages[1])->m_FolderIndex = 9;
                 static_cast<CDlgPageDObInfo*>(sheet.pages[2])->m_ArchiveIndex = 4;
                 static_cast<CDlgPageDObInfo*>(sheet.pages[2])->m_CompressionButton = 1;
             });
             // The function given to the edit captures this pointer by value. A reference to the
             // local would dangle as soon as the edit is returned from the lambda.
             CDOb* folder = t.icons;
             return std::make_unique<CTavSheetEdit>(*t.m_pRoot, folder, "Properties",
                                                    [folder] { return folder->EditProperties() == TAV_SUCCESS; });
         },
         true},
        {"a group's sheet gives it an ID name",
         [](EditTest& t) {
             t.m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
                 static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_IDName = "ID_SCRIPTS";
             });
             CDOb* group = t.Group("Script");
             return std::make_unique<CTavSheetEdit>(*t.m_pRoot, group, "Properties",
                                                    [group] { return group->EditProperties() == TAV_SUCCESS; });
         },
         true},
        {"the project's settings sheet",
         [](EditTest& t) {
             t.m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
                 // The pages are picked by type here, so their order in the settings sheet does
                 // not matter, and pages of other types keep what they show.
                 for (CTavPropertyPage* page : sheet.pages) {
                     if (auto* paths = dynamic_cast<CDlgPageDObRootPaths*>(page))
                         paths->m_TargetDir = "/elsewhere/";
                     if (auto* archives = dynamic_cast<CDlgPageDObRootArchives*>(page))
                         archives->m_Archive[1] = "second.wad";
                 }
             });
             CDObRoot* root = t.m_pRoot;
             return std::make_unique<CTavSheetEdit>(*root, root, "Project settings",
                                                    [root] { return root->EditProperties() == TAV_SUCCESS; });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a tree of its own, so no edit sees what an earlier one did, and queued
        // answers belong to the case that queued them.
        SetUp();
        const std::string before = Text();
        const std::vector<std::string> recordsBefore = Records();
        std::unique_ptr<CTavEdit> edit = c.make(*this);
        std::string error;
        ASSERT_TRUE(TavMakeEdit(*edit, &error)) << error;
        const std::string after = Text();
        const std::vector<std::string> recordsAfter = Records();
        // An edit that did nothing would pass all the undo and redo checks below, so the text has
        // to differ first.
        EXPECT_NE(after, before);
        // Edits marked small need to remember only old and new values, so 1024 bytes must be
        // enough for them. The others keep objects or whole texts, whose size depends on the tree,
        // and have no limit here.
        if (c.heldIsSmall) {
            EXPECT_LE(edit->HeldBytes(), 1024u);
        }
        // The second round shows that Redo leaves the edit ready to be undone again, and that
        // neither step wears out or duplicates what the edit holds.
        for (int round = 0; round < 2; ++round) {
            edit->Undo();
            EXPECT_EQ(Text(), before);
            EXPECT_EQ(Records(), recordsBefore);
            edit->Redo();
            EXPECT_EQ(Text(), after);
            EXPECT_EQ(Records(), recordsAfter);
        }
        // Left undone, the edit takes what it made with it.
        edit->Undo();
        // The edit was given a reference to the tree, so it is destroyed before TearDown. The text
        // is compared once more afterwards, because a destructor that freed something still in the
        // tree would damage it.
        edit.reset();
        EXPECT_EQ(Text(), before);
        // An edit that asked a question no case prepared for would be counted here, even if it
        // went on to succeed.
        EXPECT_EQ(m_Ui.UnscriptedQuestions(), 0);
        TearDown();
    }
    // GoogleTest calls TearDown itself after the body, and the loop has already taken down its
    // last tree, so a new one is set up for that call. A failed ASSERT leaves the body in the
    // middle of a case, where the tree still stands.
    SetUp();
}

TEST_F(EditTest, EditsUndoneInReverseOrderGiveTheFirstTextBack)
{
    const std::string first = Text();
    std::vector<std::unique_ptr<CTavEdit>> stack;
    // All five edits are built before the first one is applied, so each must judge the tree when
    // it is applied and not when it is constructed. The last one adds a second hero.bmp to
    // sprites, which is free by then: the first edit renamed hero to champion and the second moved
    // it to icons.
    stack.push_back(std::make_unique<CTavRenameEdit>(*m_pRoot, hero, "champion", std::string("ID_BMP_CHAMPION")));
    stack.push_back(std::make_unique<CTavMoveEdit>(*m_pRoot, hero, icons, false));
    // The copy is made while icons holds the moved hero, so sprites gets a folder "icons 2" with a
    // copy of champion in it. That copy is what remains once the next edit removes icons.
    stack.push_back(std::make_unique<CTavMoveEdit>(*m_pRoot, icons, sprites, true, "icons 2"));
    m_Ui.Answer(TavAnswer::Yes);
    stack.push_back(std::make_unique<CTavRemoveEdit>(*m_pRoot, std::vector<CDOb*>{icons}));
    stack.push_back(std::make_unique<CTavNewFileEdit>(*m_pRoot, sprites, "hero.bmp", "/art/hero2.bmp"));
    // Holds one more entry than the stack: texts[i] is the text before edit i and texts[i + 1] the
    // text after it. Both loops below rely on this offset.
    std::vector<std::string> texts{first};
    for (auto& edit : stack) {
        std::string error;
        ASSERT_TRUE(TavMakeEdit(*edit, &error)) << edit->Name() << ": " << error;
        texts.push_back(Text());
    }
    // The removed folder held the moved file; its copy keeps the ID name.
    EXPECT_NE(m_pRoot->RetrieveResourceID("ID_BMP_CHAMPION"), 0u);
    // The name now leads to the copy, which has an ID of its own. Reading hero's ID is still valid
    // although it is out of the tree, because the remove edit keeps the removed objects in order
    // to put the same ones back.
    EXPECT_NE(m_pRoot->RetrieveResourceID("ID_BMP_CHAMPION"), hero->GetID());
    // The condition compares first and then decrements, so with five edits the body sees 4 down to
    // 0. A test for i >= 0 would always hold, since size_t is unsigned.
    for (size_t i = stack.size(); i-- > 0;) {
        stack[i]->Undo();
        EXPECT_EQ(Text(), texts[i]) << stack[i]->Name();
    }
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_BMP_HERO"), hero->GetID());
    EXPECT_EQ(hero->GetParent(), sprites);
    // Being back under the right parent is not enough: hero was the first child of sprites and has
    // to return to that position, ahead of gem.
    EXPECT_EQ(sprites->GetChildList().front(), hero);
    for (size_t i = 0; i < stack.size(); ++i) {
        stack[i]->Redo();
        EXPECT_EQ(Text(), texts[i + 1]) << stack[i]->Name();
    }
}

TEST_F(EditTest, RefusalsSayWhyAndChangeNothing)
{
    using Make = std::function<std::unique_ptr<CTavEdit>(EditTest&)>;
    const struct {
        Make make;
        const char* refusal;
    } cases[] = {
        {[](EditTest& t) { return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.hero, "gem.bmp"); },
         "'Project/Bitmap/sprites' holds an object named 'gem.bmp' already"},
        {[](EditTest& t) { return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.hero, ""); },
         "a name cannot be empty"},
        {[](EditTest& t) { return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.hero, "a/b"); },
         "a name cannot contain '/' (it separates the steps of a place)"},
        {[](EditTest& t) {
             // The name given is the folder's own, which does not count as a clash, so the ID name
             // is what remains to be refused. The gem.bmp case below works the same way.
             return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.icons, "icons", std::string("ID_X"));
         },
         "only files have ID names of their own; 'Project/Bitmap/icons' is not one"},
        {[](EditTest& t) {
             return std::make_unique<CTavRenameEdit>(*t.m_pRoot, t.gem, "gem.bmp", std::string("ID_BMP_HERO"));
         },
         "the ID name ID_BMP_HERO is used by 'Project/Bitmap/sprites/hero.bmp' already"},
        {[](EditTest& t) { return std::make_unique<CTavMoveEdit>(*t.m_pRoot, t.sprites, t.sprites, false); },
         "'Project/Bitmap/sprites' cannot go into itself or a folder below it"},
        {[](EditTest& t) { return std::make_unique<CTavMoveEdit>(*t.m_pRoot, t.intro, t.icons, false); },
         "'Project/Bitmap/icons' takes Bitmap objects only; 'Project/Script/intro.bas' is of type Script"},
        {[](EditTest& t) { return std::make_unique<CTavMoveEdit>(*t.m_pRoot, t.Group("Bitmap"), t.icons, true); },
         "groups cannot be moved or copied ('Project/Bitmap' is one)"},
        {[](EditTest& t) { return std::make_unique<CTavRemoveEdit>(*t.m_pRoot, std::vector<CDOb*>{t.m_pRoot}); },
         "You cannot delete the root node of a project tree"},
        {[](EditTest& t) {
             // The coin alone could be removed. One object that cannot be deleted refuses the
             // whole list, so an edit never carries out only part of it.
             return std::make_unique<CTavRemoveEdit>(*t.m_pRoot, std::vector<CDOb*>{t.coin, t.Group("Script")});
         },
         "You cannot delete a node of this type"},
        {[](EditTest& t) {
             return std::make_unique<CTavNewFileEdit>(*t.m_pRoot, t.icons, "c.bmp", "/c.bmp", "ID_BMP_HERO");
         },
         "the ID name ID_BMP_HERO is used by 'Project/Bitmap/sprites/hero.bmp' already"},
        {[](EditTest& t) { return std::make_unique<CTavNewFolderEdit>(*t.m_pRoot, t.hero, "x", false); },
         "folders go into groups and folders only; 'Project/Bitmap/sprites/hero.bmp' is neither"},
        {[](EditTest& t) { return std::make_unique<CTavStartupEdit>(*t.m_pRoot, t.icons, false); },
         "only a file can be the startup resource; 'Project/Bitmap/icons' is not one"},
        {[](EditTest& t) {
             // SetUp adds nothing to the Binary group, so it is empty here. The setting would be
             // lost on saving, which is why it is refused and not quietly accepted.
             return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.Group("Binary"), "ArchiveIndex", "2");
         },
         "the group 'Binary' is empty, and an empty group is not kept in the project file; add to it first"},
    };
    // All cases share one tree and one reference text, because a refused edit must leave nothing
    // behind. A case that did change something would make the later ones fail as well.
    const std::string before = Text();
    for (const auto& c : cases) {
        std::unique_ptr<CTavEdit> edit = c.make(*this);
        std::string error;
        EXPECT_FALSE(TavMakeEdit(*edit, &error));
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(Text(), before);
    }
}

// These edits get as far as being applied and fail there, so what they had done up to that point
// has to be taken back. The refusals above concern edits that must not start at all.
TEST_F(EditTest, ApplyFailuresLeaveTheTreeAsItWas)
{
    const std::string before = Text();
    const struct {
        std::function<std::unique_ptr<CTavEdit>(EditTest&)> make;
        const char* error;
    } cases[] = {
        // A folder's question answered No.
        {[](EditTest& t) {
             // The hero comes first in the list and needs no question, yet the No for icons must
             // save it too. The edit therefore cannot delete objects one by one as it goes through
             // the list.
             t.m_Ui.Answer(TavAnswer::No);
             return std::make_unique<CTavRemoveEdit>(*t.m_pRoot, std::vector<CDOb*>{t.hero, t.icons});
         },
         "'Project/Bitmap/icons' was not removed; nothing was"},
        {[](EditTest& t) { return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.m_pRoot, "Archive9", "x.wad"); },
         "archive numbers are 1 to 8 (Archive1..Archive8)"},
        {[](EditTest& t) { return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.m_pRoot, "NoSuchKey", "1"); },
         "unknown setting 'NoSuchKey' (see 'rizuzida set --help')"},
        // Set, then found taken by another file: put back.
        {[](EditTest& t) { return std::make_unique<CTavSetKeyEdit>(*t.m_pRoot, t.gem, "IDName", "ID_BMP_HERO"); },
         "the ID name ID_BMP_HERO is used by 'Project/Bitmap/sprites/hero.bmp' already"},
        // A folder index the page refuses, after the folder was made.
        {[](EditTest& t) {
             // The last argument is the folder index, and "many" is not a number. The folder made
             // just before must disappear again with the failure.
             return std::make_unique<CTavNewFolderEdit>(*t.m_pRoot, t.icons, "x", false, std::string("many"));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CTavEdit> edit = c.make(*this);
        std::string error;
        EXPECT_FALSE(TavMakeEdit(*edit, &error));
        // A null error in the table means that the wording is not fixed by this test; there must
        // only be some message.
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_FALSE(error.empty());
        }
        EXPECT_EQ(Text(), before) << error;
    }
    // The gem case tried to take this ID name. Looking it up must still lead to hero, which shows
    // that the registry was put back along with the text.
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_BMP_HERO"), hero->GetID());
}

// An edit that puts an old setting back gives each field the text it showed.
// (The root's and the groups' ID names are left out: an empty one is taken
// as none and shown as "ID_UNKNOWN".)
TEST_F(EditTest, EveryFieldTakesBackTheTextItShows)
{
    // Values are set on a file and a folder before the text is taken, so the fields are tried with
    // chosen settings as well as with untouched ones.
    hero->GetInfo()->SetCompression(1);
    sprites->GetInfo()->SetArchiveIndex(3);
    const std::string before = Text();
    // The root, a group, a folder and files of two types, because the sheet's fields depend on the
    // kind of object.
    for (CDOb* object : std::vector<CDOb*>{m_pRoot, Group("Bitmap"), sprites, hero, intro}) {
        CTavObjectSheet sheet(object);
        for (CTavPageField& field : sheet.Fields()) {
            // A field without a getter or a setter cannot make the round trip and is passed over.
            if (!field.get || !field.set || ((object->IsRoot() || object->IsGroup()) && field.key == "IDName"))
                continue;
            const std::string shown = field.get();
            std::string error;
            EXPECT_TRUE(field.set(shown, &error))
                << object->GetName() << " " << field.key << " '" << shown << "': " << error;
            EXPECT_EQ(field.get(), shown) << object->GetName() << " " << field.key;
        }
        // Every field was given its own text, so committing the sheet must leave the project text
        // as it was.
        sheet.Commit();
    }
    EXPECT_EQ(Text(), before);
}

TEST_F(EditTest, TheScriptLinesAnEditWouldOrphanAreForTheFrontEndToWeigh)
{
    const std::string script = (m_Dir / "intro.bas").string();
    std::ofstream(script) << "SHOW ID_BMP_HERO\nSHOW ID_BMP_1003\n";
    intro->SetPath(script.c_str());
    auto lines = [](const std::vector<CScriptReference>& uses) {
        std::vector<std::string> text;
        for (const CScriptReference& use : uses)
            text.push_back(FormatScriptReference(use));
        return text;
    };
    const std::string at = script + ":";
    // The edits in this test are built and asked but never applied, so Orphaned must work from
    // what an edit is going to do. Removing sprites takes hero and gem with it, hence both lines.
    EXPECT_EQ(lines(CTavRemoveEdit(*m_pRoot, {sprites}).Orphaned()),
              (std::vector<std::string>{at + "1: ID_BMP_HERO", at + "2: ID_BMP_1003"}));
    EXPECT_EQ(lines(CTavRenameEdit(*m_pRoot, hero, "h", std::string("ID_BMP_H")).Orphaned()),
              std::vector<std::string>{at + "1: ID_BMP_HERO"});
    // Keeping the ID name, or another file keeping it too, orphans nothing.
    EXPECT_TRUE(CTavRenameEdit(*m_pRoot, hero, "h").Orphaned().empty());
    coin->SetIDName("ID_BMP_HERO");
    EXPECT_TRUE(CTavRenameEdit(*m_pRoot, hero, "h", std::string("ID_BMP_H")).Orphaned().empty());
    EXPECT_EQ(lines(CTavRemoveEdit(*m_pRoot, {gem}).Orphaned()), std::vector<std::string>{at + "2: ID_BMP_1003"});
}

// Setting the ID name by its key or on a property sheet takes it from the
// scripts as a rename does. The sheet asks; No keeps the old ID name and the
// sheet's other changes, and undo and redo go by what was kept.
TEST_F(EditTest, EveryWayOfChangingAnIDNameWeighsTheScriptLines)
{
    const std::string script = (m_Dir / "intro.bas").string();
    std::ofstream(script) << "SHOW ID_BMP_HERO\n";
    intro->SetPath(script.c_str());
    const std::vector<std::string> heroLine{script + ":1: ID_BMP_HERO"};
    auto lines = [](const std::vector<CScriptReference>& uses) {
        std::vector<std::string> text;
        for (const CScriptReference& use : uses)
            text.push_back(FormatScriptReference(use));
        return text;
    };
    std::string error;
    // The key is written in lower case here and as "IDName" further down; both must reach the same
    // setting.
    CTavSetKeyEdit set(*m_pRoot, hero, "idname", "ID_BMP_H");
    ASSERT_TRUE(TavMakeEdit(set, &error)) << error;
    // Asked after the edit was applied, when hero no longer carries the old ID name, so the edit
    // has to remember the name it replaced.
    EXPECT_EQ(lines(set.Orphaned()), heroLine);
    set.Undo();
    EXPECT_EQ(hero->GetIDName(), "ID_BMP_HERO");
    CTavSetKeyEdit same(*m_pRoot, hero, "IDName", "ID_BMP_HERO");
    ASSERT_TRUE(TavMakeEdit(same, &error)) << error;
    EXPECT_TRUE(same.Orphaned().empty());
    CTavSetKeyEdit other(*m_pRoot, hero, "Compression", "1");
    ASSERT_TRUE(TavMakeEdit(other, &error)) << error;
    EXPECT_TRUE(other.Orphaned().empty());
    // Undone so that the sheet rounds below start from hero's first compression.
    other.Undo();

    auto fill = [](CTavPropertySheet& sheet) {
        static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_IDName = "ID_BMP_H";
        for (CTavPropertyPage* page : sheet.pages)
            if (auto* info = dynamic_cast<CDlgPageDObInfo*>(page))
                info->m_ArchiveIndex = 4;
    };
    // Both rounds start from the same tree, because each ends with an Undo.
    for (TavAnswer answer : {TavAnswer::No, TavAnswer::Yes}) {
        SCOPED_TRACE(answer == TavAnswer::Yes ? "Yes" : "No");
        // Drops the boxes of the round before, so that the count of one below refers to this
        // round's question only.
        m_Ui.Clear();
        m_Ui.AnswerSheet(true, fill);
        m_Ui.Answer(answer);
        const std::string before = Text();
        CTavSheetEdit sheet(*m_pRoot, hero, "Properties of 'hero.bmp'",
                            [this] { return hero->EditProperties() == TAV_SUCCESS; });
        ASSERT_TRUE(TavMakeEdit(sheet, &error)) << error;
        ASSERT_EQ(m_Ui.Boxes().size(), 1u);
        // The question has to list the affected script line, indented by two spaces, and name the
        // edit by the text passed to its constructor.
        const std::string asked = m_Ui.BoxTexts()[0];
        EXPECT_NE(asked.find("  " + heroLine[0] + "\n"), std::string::npos) << asked;
        EXPECT_NE(asked.find("Properties of 'hero.bmp' anyway?"), std::string::npos) << asked;
        // With No, only the ID name goes back to ID_BMP_HERO while the archive index of 4 stays.
        // With Yes, both changes stay.
        const std::string kept = answer == TavAnswer::Yes ? "ID_BMP_H" : "ID_BMP_HERO";
        EXPECT_EQ(hero->GetIDName(), kept);
        EXPECT_EQ(hero->GetInfo()->GetArchiveIndex(), 4);
        const std::string after = Text();
        sheet.Undo();
        EXPECT_EQ(Text(), before);
        // Redo must bring back the state that was kept. After a No this means archive index 4 with
        // the old ID name, not everything the sheet was filled in with.
        sheet.Redo();
        EXPECT_EQ(Text(), after);
        EXPECT_EQ(hero->GetIDName(), kept);
        sheet.Undo();
    }
    // A sheet that keeps the ID name asks nothing.
    m_Ui.Clear();
    // The archive index is changed to 5 so that the sheet makes a real edit, while the ID name
    // page is left alone. No answer is queued, since no box may appear.
    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        for (CTavPropertyPage* page : sheet.pages)
            if (auto* info = dynamic_cast<CDlgPageDObInfo*>(page))
                info->m_ArchiveIndex = 5;
    });
    CTavSheetEdit sheet(*m_pRoot, hero, "Properties", [this] { return hero->EditProperties() == TAV_SUCCESS; });
    ASSERT_TRUE(TavMakeEdit(sheet, &error)) << error;
    EXPECT_TRUE(m_Ui.Boxes().empty());
}

TEST_F(EditTest, TheWholeTextSnapshotPutsTheTreeBackAsTheFallback)
{
    // As the project file reads (a new tree's groups have no ID names yet).
    ASSERT_NE(LoadFromString(StoreToString(*m_pRoot, 0)), nullptr);
    const std::string before = Text();
    // Looked up by ID name in the tree that was just read; the fixture's hero was set before the
    // load and is not used here.
    CDOb* read = m_pRoot->RetrieveResource(m_pRoot->RetrieveResourceID("ID_BMP_HERO"))->m_pObject;
    CTavWholeTextSnapshotEdit edit(*m_pRoot, "Filter", [read] {
        read->SetName("filtered");
        return true;
    });
    std::string error;
    ASSERT_TRUE(edit.Apply(&error)) << error;
    const std::string after = Text();
    edit.Undo();
    EXPECT_EQ(Text(), before);
    edit.Redo();
    EXPECT_EQ(Text(), after);
    // A change that changed nothing is no edit.
    CTavWholeTextSnapshotEdit none(*m_pRoot, "Nothing", [] { return true; });
    EXPECT_FALSE(none.Apply(&error));
    // The numbers after "<@+" and "<@-" are dropped, so "<@+12>" becomes "<@+>" and "<@-3>"
    // becomes "<@->". Other marks, such as "<@x>", and marks without a number pass through
    // unchanged.
    EXPECT_EQ(TavComparableTreeText("a <@+12> b <@-3> <@x> <@+>"), "a <@+> b <@-> <@x> <@+>");
}

// What an add leaves out, and why: the files the project has already (unless
// again, with the folders that leaves empty), and the ones the type does not
// take. Undo takes out exactly what was added and puts the ID counter back.
TEST_F(EditTest, AddLeavesOutWhatTheProjectHasUnlessAgainAndUndoesExactly)
{
    const std::string more = (m_Dir / "more").string();
    const struct {
        bool again;
        std::vector<std::string> added;   // below icons
        std::vector<std::string> leftOut; // "path: reason"
    } cases[] = {
        {false,
         {"Project/Bitmap/icons/more", "Project/Bitmap/icons/more/a.bmp"},
         {more + "/deep/b.bmp: in the project already as Project/Bitmap/sprites/hero.bmp",
          more + "/notes.txt: Bitmap takes no .txt files"}},
        {true,
         {"Project/Bitmap/icons/more", "Project/Bitmap/icons/more/a.bmp", "Project/Bitmap/icons/more/deep",
          "Project/Bitmap/icons/more/deep/b.bmp"},
         {more + "/notes.txt: Bitmap takes no .txt files"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.again ? "again" : "not again");
        SetUp();
        // This makes deep/b.bmp a file the project already has, under the name hero.bmp. Without
        // "again" it is left out, and the folder deep, which would then be empty, is not made. It
        // must happen before the reference text is taken.
        hero->SetPath((m_Dir / "more/deep/b.bmp").c_str());
        const std::string before = Text();
        const std::vector<std::string> recordsBefore = Records();
        const unsigned highestBefore = m_pRoot->GetHighestID();
        CTavAddEdit::Options options;
        options.again = c.again;
        std::vector<std::string> reported;
        options.report = [&reported](const std::vector<CTavLeftOut>& leftOut) {
            for (const CTavLeftOut& file : leftOut)
                reported.push_back(file.path + ": " + file.reason);
        };
        CTavAddEdit edit(*m_pRoot, icons, {more}, options);
        std::string error;
        ASSERT_TRUE(TavMakeEdit(edit, &error)) << error;
        std::vector<std::string> added;
        // The walk includes icons itself and the coin that was there from the start; without them,
        // what remains is exactly what the add made, in tree order.
        for (CDOb* object : TavSubtreeObjects(icons))
            if (object != icons && object != coin)
                added.push_back(TavObjectPath(object));
        EXPECT_EQ(added, c.added);
        EXPECT_EQ(reported, c.leftOut);
        // Half of the entries in each expected list are files: one of two in the first case and
        // two of four in the second. A new case must keep that balance or state its own count.
        EXPECT_EQ(edit.AddedFiles(), static_cast<int>(c.added.size() / 2));
        if (!c.again) {
            EXPECT_EQ(edit.LeftOut().front().presentAs, "Project/Bitmap/sprites/hero.bmp");
        }
        const std::string after = Text();
        const unsigned highestAfter = m_pRoot->GetHighestID();
        EXPECT_GT(highestAfter, highestBefore);
        for (int round = 0; round < 2; ++round) {
            edit.Undo();
            EXPECT_EQ(Text(), before);
            EXPECT_EQ(Records(), recordsBefore);
            EXPECT_EQ(m_pRoot->GetHighestID(), highestBefore);
            edit.Redo();
            EXPECT_EQ(Text(), after);
            // The counter must also return to its value after the first apply, so that IDs given
            // out later do not collide with those of the objects brought back.
            EXPECT_EQ(m_pRoot->GetHighestID(), highestAfter);
        }
        TearDown();
    }
    SetUp();
}

// The archive and compression asked for go to the new top-level folders and
// files; what they hold keeps taking theirs from them.
TEST_F(EditTest, AddGivesTheNewTopLevelObjectsTheArchiveAndCompression)
{
    std::ofstream(m_Dir / "x.bmp") << "x";
    const std::string before = Text();
    CTavAddEdit::Options options;
    options.archive = "3";
    options.compression = "1";
    CTavAddEdit edit(*m_pRoot, icons, {(m_Dir / "more").string(), (m_Dir / "x.bmp").string()}, options);
    std::string error;
    ASSERT_TRUE(TavMakeEdit(edit, &error)) << error;
    ASSERT_EQ(edit.Made().size(), 2u);
    // Uses EXPECT and not ASSERT because the lambda returns a string, and a failing ASSERT would
    // need a function that returns void.
    auto value = [](CDOb* object, const char* key) {
        std::string text;
        EXPECT_TRUE(TavGetObjectValue(object, key, &text)) << key;
        return text;
    };
    for (CDOb* top : edit.Made()) {
        EXPECT_EQ(top->GetParent(), icons);
        EXPECT_EQ(value(top, "ArchiveIndex"), "3") << top->GetName();
        EXPECT_EQ(value(top, "Compression"), "1 (compressed)") << top->GetName();
    }
    // The first object made is the folder "more", as the paths were given in that order. Its
    // contents must read the same as icons, whose settings the add does not touch; if the values
    // had been written to every object, they would read "3" and "1 (compressed)".
    for (CDOb* inner : TavSubtreeObjects(edit.Made().front()))
        if (inner != edit.Made().front()) {
            EXPECT_EQ(value(inner, "ArchiveIndex"), value(icons, "ArchiveIndex")) << inner->GetName();
            EXPECT_EQ(value(inner, "Compression"), value(icons, "Compression")) << inner->GetName();
        }
    const std::string after = Text();
    edit.Undo();
    EXPECT_EQ(Text(), before);
    edit.Redo();
    EXPECT_EQ(Text(), after);
}

// A path that does not exist, or whose values the project file cannot hold,
// refuses the add before anything is added, by the name the caller gave;
// an add that would add nothing fails and still says what it left out.
TEST_F(EditTest, AddRefusalsAddNothing)
{
    // The name holds every closing bracket, which leaves the project text no bracket to enclose it
    // with. It lies inside "more", so only an add that looks into the directory comes across it.
    std::ofstream(m_Dir / "more/c>])}d.bmp") << "x";
    // Makes more/a.bmp a file the project already has, so that the last case has nothing left to
    // add: a.bmp is present and notes.txt has the wrong type.
    hero->SetPath((m_Dir / "more/a.bmp").c_str());
    const std::string before = Text();
    const unsigned highestBefore = m_pRoot->GetHighestID();
    const std::vector<std::string> recordsBefore = Records();
    const struct {
        // The names in shown match the paths by position and are the ones used in the error. The
        // second case reports 'more' by that name but the file inside it by its full path, and
        // lists nothing as left out although a.bmp is already present, because the refusal comes
        // first.
        std::vector<std::string> paths, shown;
        std::string error;
        std::vector<std::string> leftOut;
    } cases[] = {
        {{(m_Dir / "none.bmp").string()}, {"none.bmp"}, "'none.bmp' does not exist", {}},
        {{(m_Dir / "more/a.bmp").string(), (m_Dir / "more").string()},
         {"a.bmp", "more"},
         "cannot add 'more': the name of '" + (m_Dir / "more/c>])}d.bmp").string() +
             "' contains the closing character of every bracket ('>', ']', ')' and '}'); nothing was added",
         {}},
        {{(m_Dir / "more/a.bmp").string(), (m_Dir / "more/notes.txt").string()},
         {},
         "nothing was added",
         {(m_Dir / "more/a.bmp").string(), (m_Dir / "more/notes.txt").string()}},
    };
    for (const auto& c : cases) {
        CTavAddEdit::Options options;
        options.shown = c.shown;
        CTavAddEdit edit(*m_pRoot, icons, c.paths, options);
        std::string error;
        EXPECT_FALSE(TavMakeEdit(edit, &error));
        EXPECT_EQ(error, c.error);
        std::vector<std::string> leftOut;
        for (const CTavLeftOut& file : edit.LeftOut())
            leftOut.push_back(file.path);
        EXPECT_EQ(leftOut, c.leftOut);
        EXPECT_EQ(Text(), before);
        EXPECT_EQ(Records(), recordsBefore);
        // A failed add must not use up IDs either, so the counter is compared along with the text
        // and the registry.
        EXPECT_EQ(m_pRoot->GetHighestID(), highestBefore);
    }
}
