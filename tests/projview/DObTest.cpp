/*
 * Builds small project trees and checks what the nodes do with them: default ID names, creation by
 * type name, deletion, copying and moving by drop, dropped directories, the compile and view
 * walks, and the property pages. The nodes share the root's registry, which maps an ID to its
 * object, so many checks look at both the tree and RetrieveResource. CRecordingDocument stands in
 * for the document where a test needs to see the calls made to the views or to stop a compile.
 * Questions and property sheets are answered through m_Ui.
 */
#include "ProjFixture.h"

#include "ProjView/CompileInfo.h"
#include "ProjView/DObPages.h"
#include "ProjView/Progress.h"
#include "ProjView/SettingChecks.h"
#include "TavTrace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A document that has one tree view and records what the objects ask of it.
class CRecordingDocument : public CDObDocument {
public:
    // Notes the name instead of the pointer, so the list can be compared as text and stays valid
    // if the object is deleted. The view is ignored, so the walk can be given a null one.
    bool InsertInTreeView(CDOb* object, CProjectView*) override
    {
        inserted.push_back(object->GetName());
        return true;
    }
    void RemoveObjectFromTrees(CDOb* object) override { removed.push_back(object->GetName()); }
    void SelectInTree(CDOb* object) override { selected = object; }
    // Each call uses up one unit of the budget. With a budget of 2 the first two calls give 1 and
    // later ones 0, which the compile walk takes as a stop request.
    int IsCompiling() override { return compileBudget-- > 0 ? 1 : 0; }
    std::vector<std::string> inserted, removed;
    CDOb* selected = nullptr;
    int compileBudget = 1000;
};

// Every node as "name|ID|ID name" in tree order, indented by level.
std::string Outline(CDOb* node)
{
    // Two blanks for each level, so a group at level 1 prints as "  Bitmap|2|": its ID is the
    // fixed 2 and its ID name is empty.
    std::string text = std::string(static_cast<size_t>(2 * node->GetLevel()), ' ') + node->GetName() + "|" +
                       std::to_string(node->GetID()) + "|" + node->GetIDName() + "\n";
    for (CDOb* child : node->GetChildList())
        text += Outline(child);
    return text;
}

}  // namespace

TEST_F(ProjectTest, NewTreeHasOneGroupPerTypeWithFileClass)
{
    NewProject();
    std::vector<std::string> names;
    for (CDOb* child : m_pRoot->GetChildList()) {
        names.push_back(child->GetName());
        EXPECT_TRUE(child->IsGroup());
        EXPECT_EQ(child->GetIDName(), "");
        EXPECT_EQ(child->GetID(), 2u);
    }
    // The order of the groups is checked as well. Palette gets no group, although DynCreate makes
    // a file of that type in a test below.
    EXPECT_EQ(names, (std::vector<std::string>{"Bitmap", "Script", "Binary"}));
    EXPECT_EQ(Group("Bitmap")->GetIDNameStub(), "ID_BMP_");
    EXPECT_EQ(m_pRoot->GetLevel(), 0);
    EXPECT_EQ(Group("Bitmap")->GetLevel(), 1);
    EXPECT_EQ(Group("Bitmap")->GetRoot(), m_pRoot);
}

TEST_F(ProjectTest, DefaultIDNamesFollowTheFolderIndex)
{
    NewProject();
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFile* top = AddFile(bitmaps, "top", "");
    CDObFolder* outer = AddFolder(bitmaps, "outer");
    // The index goes into the ID names of files below this folder, filled up to five digits: 12
    // becomes 00012. A file directly below the group has no such part.
    outer->SetFolderIndex(12);
    CDObFolder* inner = AddFolder(outer, "inner");  // index 0: takes 12 when first asked
    CDObFile* deep = AddFile(inner, "deep", "");
    EXPECT_EQ(top->GetID(), 1000u);
    EXPECT_EQ(top->GetIDName(), "ID_BMP_1000");
    EXPECT_EQ(inner->GetFolderIndex(), 12);
    EXPECT_EQ(deep->GetIDName(), "ID_BMP_00012_" + std::to_string(deep->GetID()));
    // Changed only after inner has taken over the 12, to show that later changes above do not
    // reach it. ID names made from now on still hold 00012.
    outer->SetFolderIndex(3);
    EXPECT_EQ(inner->GetLevelIndex(), 12);  // kept from the first time
    std::string named;
    // A given name takes the place of the number at the end of the ID name.
    deep->GetDefaultIDName(named, "HERO");
    EXPECT_EQ(named, "ID_BMP_00012_HERO");
    EXPECT_EQ(deep->GetName(), "deep");
    EXPECT_EQ(dynamic_cast<CDObFileFake*>(deep) != nullptr, true);
    EXPECT_EQ(deep->GetInfo()->GetTypeName(), "Bitmap");

    // A record read with an ID name of three characters or fewer gets the default.
    CDObFile loaded;
    // "ID_" has exactly three characters and is replaced by a default built from the folder index
    // and the ID 1234; the longer "ID_OWN" below is kept.
    loaded.Initialize(inner, "x", 0, 1234, "ID_");
    EXPECT_EQ(loaded.GetIDName(), "ID_BMP_00012_1234");
    // A null name falls back to the type name, which is why the file is then called "Bitmap".
    loaded.Initialize(inner, nullptr, 0, 1234, "ID_OWN");
    EXPECT_EQ(loaded.GetIDName(), "ID_OWN");
    EXPECT_EQ(loaded.GetName(), "Bitmap");
}

TEST_F(ProjectTest, DynCreateByTypeNames)
{
    TavPluginInfo broken{};
    broken.m_pResTypeName = "Broken";
    // Creating an object of this class throws. DynCreate has to catch that, report it and give
    // null like the other failures.
    broken.m_pFileClass = TAV_RUNTIME_CLASS(CDObFileThrows);
    broken.m_pFileExtension = "brk";
    TavGetResTypeRegistry().Add(broken, "broken.tav");
    struct {
        const char* base;
        const char* type;
        const char* className;  // null: nothing created
    } cases[] = {
        {"Folder", "anything", "CDOb"},  // folders have no run-time class of their own
        {"File", "Bitmap", "CDObFileFake"}, {"File", "Script", "CDObFile"}, {"File", "Palette", "CDObFile"},
        {"File", "Unknown", nullptr},       {"Group", "Bitmap", "CDObGroup"}, {"Group", "Unknown", nullptr},
        {"Other", "Bitmap", nullptr},       {"File", "Broken", nullptr},
    };
    for (auto& c : cases) {
        // Boxes are dropped before each row. The Broken row must therefore stay the last one, or
        // its box would be gone when the list is compared after the loop.
        m_Ui.Clear();
        CDOb* node = CDOb::DynCreate(c.base, c.type);
        if (c.className == nullptr) {
            EXPECT_EQ(node, nullptr) << c.base << " " << c.type;
            continue;
        }
        ASSERT_NE(node, nullptr) << c.base << " " << c.type;
        EXPECT_STREQ(node->GetRuntimeClass()->m_lpszClassName, c.className);
        if (node->IsGroup()) {
            EXPECT_EQ(node->GetFileTypeName(), c.type);
        }
        // A node from DynCreate has no parent, so the test has to delete it.
        delete node;
    }
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{"Error in Broken plug-in: unhandled exception"}));
}

TEST_F(ProjectTest, DeleteReleaseAndClearKeepTheRegistryRight)
{
    NewProject();
    CDObGroup* scripts = Group("Script");
    CDObFolder* folder = AddFolder(scripts, "folder");
    CDObFile* a = AddFile(folder, "a", "a.bas");
    CDObFile* b = AddFile(folder, "b", "b.bas");
    // The registry record points back to the object, so a record that outlived its object would
    // leave a dangling pointer.
    EXPECT_EQ(m_pRoot->RetrieveResource(a->GetID())->m_pObject, a);

    // The groups belong to the tree and cannot be deleted one by one. The user gets a box, and the
    // group keeps its folder.
    m_pRoot->DeleteChild(scripts);
    EXPECT_EQ(m_Ui.BoxTexts(), (std::vector<std::string>{"You cannot delete a node of this type"}));
    EXPECT_EQ(scripts->GetChildList().size(), 1u);

    // The ID is saved first, since b must not be used after DeleteChild.
    unsigned bID = b->GetID();
    folder->DeleteChild(b);
    EXPECT_EQ(m_pRoot->RetrieveResource(bID), nullptr);
    EXPECT_EQ(folder->GetChildList().size(), 1u);

    CDObFile stranger;
    folder->ReleaseChild(&stranger);  // not a child: only a trace
    EXPECT_EQ(folder->GetChildList().size(), 1u);

    unsigned aID = a->GetID();
    // Clearing also cuts the folder's link to its parent, but scripts still lists it as a child.
    folder->Clear();  // children go without Delete(); their records go too
    EXPECT_EQ(m_pRoot->RetrieveResource(aID), nullptr);
    EXPECT_EQ(folder->GetParent(), nullptr);
    EXPECT_EQ(folder->GetID(), 3u);
    // Takes the folder out of the list before it is deleted; otherwise scripts would keep a
    // pointer to a dead object.
    scripts->ReleaseChild(folder);
    delete folder;
}

TEST_F(ProjectTest, CopyGivesFreshIDsAndKeepsIDNames)
{
    NewProject();
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFolder* source = AddFolder(bitmaps, "source");
    source->SetFolderIndex(5);
    source->GetInfo()->SetArchiveIndex(3);
    for (const char* name : {"one", "two", "three"}) {
        auto* file = static_cast<CDObFileFake*>(AddFile(source, name, (std::string(name) + ".bmp").c_str()));
        // Values that only the derived file and info classes have. They arrive in the copy only if
        // it is made through those classes and not just through the base.
        file->m_Quality = 7;
        static_cast<CDObInfoFake*>(file->GetInfo())->m_Dither = 2;
    }
    CDObFolder* target = AddFolder(bitmaps, "target");
    // The second argument chooses between a copy (1) and a move (0).
    ASSERT_EQ(target->AcceptDroppedObject(source, 1), 1);
    ASSERT_EQ(target->GetChildList().size(), 1u);
    auto* copy = dynamic_cast<CDObFolder*>(target->GetChildList().front());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetFolderIndex(), 5);
    EXPECT_EQ(copy->GetInfo()->GetArchiveIndex(), 3);
    // Walks the originals in step with the copies, which relies on the copy keeping the order of
    // the children.
    auto original = source->GetChildList().begin();
    for (CDOb* child : copy->GetChildList()) {
        auto* file = dynamic_cast<CDObFileFake*>(child);
        ASSERT_NE(file, nullptr);
        EXPECT_NE(file->GetID(), (*original)->GetID());
        EXPECT_GE(file->GetID(), 1000u);
        // The ID name is taken over unchanged although the number is new, so two files now share
        // one ID name.
        EXPECT_EQ(file->GetIDName(), (*original)->GetIDName());
        EXPECT_EQ(file->GetPath(), static_cast<CDObFile*>(*original)->GetPath());
        EXPECT_EQ(file->m_Quality, 7);
        EXPECT_EQ(static_cast<CDObInfoFake*>(file->GetInfo())->m_Dither, 2);
        EXPECT_EQ(m_pRoot->RetrieveResource(file->GetID())->m_pObject, file);
        ++original;
    }
}

TEST_F(ProjectTest, DroppedObjectsAreRefusedMovedOrCopied)
{
    CRecordingDocument doc;
    NewProject();
    // The document is a local object, so the root has to let go of it at the end of the test,
    // before the tree is taken down.
    m_pRoot->SetDocument(&doc);
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFolder* a = AddFolder(bitmaps, "a");
    CDObFolder* below = AddFolder(a, "below");
    CDObFile* file = AddFile(a, "file", "f.bmp");
    CDObFile* script = AddFile(Group("Script"), "script", "s.bas");

    // The refusals come first, while the tree is still as built: below is then a descendant of a,
    // and file is still a child of a.
    EXPECT_EQ(a->AcceptDroppedObject(a, 0), 0);          // onto itself
    EXPECT_EQ(below->AcceptDroppedObject(a, 0), 0);      // onto a descendant
    EXPECT_EQ(bitmaps->AcceptDroppedObject(m_pRoot, 0), 0);  // the root
    EXPECT_EQ(a->AcceptDroppedObject(script, 0), 0);     // another type
    EXPECT_EQ(file->WouldAcceptDroppedObject(a), 0);     // files accept nothing

    // A move keeps the object and its ID and changes only its place, so the view sees one removal
    // and one insertion.
    unsigned id = file->GetID();
    EXPECT_EQ(below->AcceptDroppedObject(file, 0), 1);
    EXPECT_EQ(file->GetParent(), below);
    EXPECT_EQ(file->GetID(), id);
    EXPECT_EQ(doc.removed, (std::vector<std::string>{"file"}));
    EXPECT_EQ(doc.inserted, (std::vector<std::string>{"file"}));
    // The move registers the file once more (the registry keeps both records).
    int records = 0;
    for (CObjectID* record : m_pRoot->GetResourceList())
        records += record->m_pObject == file;
    EXPECT_EQ(records, 2);

    // A copy that cannot create its node answers 0 and changes nothing.
    auto* ghost = new CDObGroup;
    // Ghost is set as a type name without registering such a type, so there is no class from which
    // a copy of its file could be created. The folder below can still be made, since folders need
    // no class of their type.
    ghost->SetResTypeName("Ghost");
    m_pRoot->AddChild(ghost);
    auto* ghostFile = new CDObFile;
    ghostFile->Initialize(ghost);
    ghost->AddChild(ghostFile);
    CDOb* ghostFolder = ghost->CreateFolderBelow();
    EXPECT_EQ(ghostFolder->AcceptDroppedObject(ghostFile, 1), 0);
    EXPECT_TRUE(ghostFolder->GetChildList().empty());
    m_pRoot->SetDocument(nullptr);
}

TEST_F(ProjectTest, DroppedDirectoryTreesMakeFoldersOnlyWhereFilesFit)
{
    NewProject();
    // The process ID in the name keeps test runs at the same time apart; what an earlier run may
    // have left is removed first.
    fs::path dir = fs::temp_directory_path() / ("rz_drop_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "art" / "sub");
    fs::create_directories(dir / "art" / "empty");
    fs::create_directories(dir / "art" / "texts");
    // Two files whose extensions fit the group, one of them in capitals, another fitting one of a
    // second kind, one that does not fit and one without an extension.
    for (const char* name : {"art/a.bmp", "art/sub/c.BMP", "art/texts/readme.txt", "art/noext", "art/b.gif"})
        std::ofstream(dir / name) << "x";
    fs::create_directory_symlink(dir / "art", dir / "art" / "sub" / "loop");  // would loop for ever

    CDObGroup* bitmaps = Group("Bitmap");
    std::string art = (dir / "art").string();
    // A directory is accepted if a fitting file lies somewhere in it. The directory texts holds
    // only a .txt file, so it is refused.
    EXPECT_EQ(bitmaps->WouldAcceptDroppedDir(art.c_str()), 1);
    EXPECT_EQ(bitmaps->WouldAcceptDroppedDir((dir / "art" / "texts").string().c_str()), 0);
    // Without an extension the name passes the first question, but the drop itself then takes
    // nothing.
    EXPECT_EQ(bitmaps->WouldAcceptDroppedFile((dir / "art" / "noext").string().c_str()), 1);
    EXPECT_EQ(bitmaps->AcceptDroppedFile((dir / "art" / "noext").string().c_str()), 0);
    EXPECT_EQ(bitmaps->WouldAcceptDroppedFile("x.txt"), 0);
    EXPECT_EQ(bitmaps->WouldAcceptDroppedFile("x.bmp"), 1);

    EXPECT_EQ(bitmaps->AcceptDroppedDir(art.c_str()), 1);
    // The missing numbers belong to the folders: art took 1000 and sub took 1003. The directories
    // empty and texts and the link loop produce no folder. A file's ID name comes from its name
    // without the extension, in capitals: a.bmp gives ID_BMP_A.
    std::string outline = Outline(bitmaps);
    // Folders take a new ID too (stored, while their GetID() is 3).
    std::string expected = "  Bitmap|2|\n"
                           "    art|3|ID_BMP_\n"
                           "      a.bmp|1001|ID_BMP_A\n"
                           "      b.gif|1002|ID_BMP_B\n"
                           "      sub|3|ID_BMP_\n"
                           "        c.BMP|1004|ID_BMP_C\n";
    EXPECT_EQ(outline, expected);
    CDOb* a = bitmaps->GetChildList().front()->GetChildList().front();
    EXPECT_EQ(static_cast<CDObFile*>(a)->GetPath(), (dir / "art").string() + "/a.bmp");

    // A path that does not exist gives 0 and a line in the messages.
    EXPECT_EQ(bitmaps->AcceptDroppedDir((dir / "missing").string().c_str()), 0);
    EXPECT_NE(m_Ui.Messages().find("  Error: file or directory '" + (dir / "missing").string() + "' does not exist\n"),
              std::string::npos);

    // File lists in 8-bit and 16-bit characters; the root offers them to every group.
    std::string one = (dir / "art" / "a.bmp").string(), two = (dir / "art" / "texts" / "readme.txt").string();
    // Each name ends with a zero, and one more zero closes the list. Adding the zeros as
    // characters keeps them in the string, where a literal would be cut short.
    std::string narrow = one + '\0' + two + '\0' + '\0';
    // Widens character by character, which is enough for the plain ASCII names used here.
    std::u16string wide(one.begin(), one.end());
    wide += u'\0';
    wide += std::u16string(two.begin(), two.end());
    wide += u'\0';
    wide += u'\0';
    CDObFolder* target = AddFolder(Group("Binary"), "drops");
    EXPECT_EQ(target->WouldAcceptDroppedFileList(narrow.c_str(), 0), 1);
    // The flag 1 says that the bytes are 16-bit characters, which is what makes the cast of the
    // pointer valid.
    EXPECT_EQ(target->AcceptDroppedFileList(reinterpret_cast<const char*>(wide.c_str()), 1), 1);
    // The Binary group takes both files, the .txt included, which the Bitmap group refused above.
    EXPECT_EQ(target->GetChildList().size(), 2u);
    EXPECT_EQ(m_pRoot->WouldAcceptDroppedFileList(narrow.c_str(), 0), 1);
    fs::remove_all(dir);
}

TEST_F(ProjectTest, WalksVisitChildrenInOrder)
{
    CRecordingDocument doc;
    NewProject();
    m_pRoot->SetDocument(&doc);
    CDObFolder* folder = AddFolder(Group("Script"), "scripts");
    // One file has no path and the other a path that does not exist. Both are reported and passed
    // over, and the compile as a whole still succeeds.
    AddFile(folder, "first", "");
    AddFile(folder, "second", "/no/such/file.bas");

    CCompileInfo info;
    // Serves as a plain prefix, not as a directory: "resource.h" is appended directly to the
    // underscore. The headers therefore lie in the temporary directory itself and are removed one
    // by one below.
    m_pRoot->m_HeaderDir = (fs::temp_directory_path() / ("rz_hdr_" + std::to_string(::getpid()) + "_")).string();
    EXPECT_EQ(m_pRoot->Compile(info), TAV_SUCCESS);
    EXPECT_NE(m_Ui.Messages().find("[scripts]:\n  first has no file association - ignoring\n"
                                   "  second: file /no/such/file.bas does not exist - ignoring\n"),
              std::string::npos);
    fs::remove(m_pRoot->m_HeaderDir + "resource.h");
    for (const char* ext : {"bmp", "bas", "bin"})
        fs::remove(m_pRoot->m_HeaderDir + ext + ".h");

    // A stop request ends the compile walk.
    m_Ui.Clear();
    // Two questions get a yes, which is enough for the folder's heading and the first file. The
    // walk ends before the second file, so its message is missing.
    doc.compileBudget = 2;
    CCompileInfo stopped;
    CDOb* scripts = Group("Script");
    scripts->Compile(stopped);
    EXPECT_EQ(m_Ui.Messages(), "[scripts]:\n  first has no file association - ignoring\n");

    CProgress progress;
    m_pRoot->CreateTreeForView(progress, nullptr);
    // A parent comes before its children and a whole branch before the next sibling, so the view
    // can hang each node below one it already has.
    EXPECT_EQ(doc.inserted, (std::vector<std::string>{"Project", "Bitmap", "Script", "scripts", "first", "second",
                                                      "Binary"}));
    m_Ui.Clear();
    m_pRoot->RescanAllResources();
    EXPECT_EQ(m_Ui.Messages(), "Scanning project tree for resources...\nBitmap Script Binary \nRegistered 0 resources.\n");
    m_pRoot->SetDocument(nullptr);
}

TEST_F(ProjectTest, PropertiesTakeBackNameIDNameAndInfo)
{
    NewProject();
    CDObFolder* folder = AddFolder(Group("Bitmap"), "old");
    // The function plays the user while the sheet is open, and true closes it with OK. The pages
    // come in a fixed order: object, folder, info. The casts below rely on that.
    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        EXPECT_EQ(sheet.caption, "Properties");
        ASSERT_EQ(sheet.pages.size(), 3u);
        static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_Name = "new";
        static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_IDName = "ID_NEW_FOLDER";
        static_cast<CDlgPageDObFolder*>(sheet.pages[1])->m_FolderIndex = 9;
        auto* info = static_cast<CDlgPageDObInfo*>(sheet.pages[2]);
        info->m_ArchiveIndex = 4;
        info->m_CompressionButton = 1;
    });
    EXPECT_EQ(folder->EditProperties(), TAV_SUCCESS);
    EXPECT_EQ(folder->GetName(), "new");
    // Looks the new name up in the registry, which shows that it was registered and not merely
    // stored in the folder; 3 is the ID that folders report.
    EXPECT_EQ(m_pRoot->RetrieveResourceID("ID_NEW_FOLDER"), 3u);
    EXPECT_EQ(folder->GetFolderIndex(), 9);
    EXPECT_EQ(folder->GetInfo()->GetArchiveIndex(), 4);
    EXPECT_EQ(folder->GetInfo()->GetCompression(), 1);

    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        // The number of the button is not the stored value: button 1 is stored as 1, but button 2
        // is stored as -1.
        static_cast<CDlgPageDObInfo*>(sheet.pages[2])->m_CompressionButton = 2;  // "use default"
    });
    folder->EditProperties();
    EXPECT_EQ(folder->GetInfo()->GetCompression(), -1);

    // With false the sheet is cancelled: the page has a new name, but the folder keeps the old one
    // and the call reports failure.
    m_Ui.AnswerSheet(false, [](CTavPropertySheet& sheet) {
        static_cast<CDlgPageDesignerObject*>(sheet.pages[0])->m_Name = "ignored";
    });
    EXPECT_EQ(folder->EditProperties(), TAV_FAILURE);
    EXPECT_EQ(folder->GetName(), "new");
}

// What the pages take as typed but no build can use is listed, object by
// object; the root's own archive index is the project's default and its page
// refuses one that names no archive, as the command line does.
TEST_F(ProjectTest, SettingsNoBuildCanUseAreFoundAndTheRootsArchiveIndexIsValidated)
{
    NewProject();
    CDObFolder* folder = AddFolder(Group("Bitmap"), "sprites");
    CDObFile* hero = AddFile(folder, "hero.bmp", "$SOURCEDIR1/hero.bmp");
    EXPECT_TRUE(TavFindUnusableSettings(*m_pRoot).empty());

    // A usable index is 1 to 8, or -1. The folder's 2 is therefore not reported, while 0 and 185
    // are.
    Group("Bitmap")->GetInfo()->SetArchiveIndex(0);
    folder->GetInfo()->SetArchiveIndex(2);
    hero->GetInfo()->SetArchiveIndex(185);
    // The first and the last name are usable. The six between them name no file: they are empty of
    // a name, stand for a directory or end in one.
    const char* names[] = {"game.wad", "/", ".", "..", "\\", "sub/", "sub\\..", "sub/x.wad"};
    // Reads one name for each archive, so names must have at least archiveCount entries.
    for (int i = 0; i < CDObRoot::archiveCount; ++i)
        m_pRoot->m_Archives[i].m_Name = names[i];
    m_pRoot->m_StartupID = 185;
    std::vector<std::string> found;
    for (const CUnusableSetting& setting : TavFindUnusableSettings(*m_pRoot))
        found.push_back(setting.m_pObject->GetName() + " " + setting.m_Setting + " " + setting.m_Value);
    const std::string root = m_pRoot->GetName();
    // The root's settings come first and the tree follows in order. Archives are counted from 1,
    // so the entry with index 1 appears as Archive2.
    EXPECT_EQ(found, (std::vector<std::string>{root + " Archive2 /", root + " Archive3 .", root + " Archive4 ..",
                                               root + " Archive5 \\", root + " Archive6 sub/",
                                               root + " Archive7 sub\\..", root + " StartupID 185",
                                               "Bitmap ArchiveIndex 0", "hero.bmp ArchiveIndex 185"}));
    // The ID of an existing file is a valid start, and the problem text is then empty.
    m_pRoot->m_StartupID = hero->GetID();
    EXPECT_EQ(TavStartupIDProblem(*m_pRoot), "");

    // The pages: below the root any number is kept; the root's own is checked.
    for (CDOb* object : {static_cast<CDOb*>(m_pRoot), static_cast<CDOb*>(folder)}) {
        CTavPropertySheet sheet;
        object->EditPropertiesAddPage(sheet);
        std::vector<CTavPageField> fields;
        for (CTavPropertyPage* page : sheet.pages)
            if (auto* info = dynamic_cast<CDlgPageDObInfo*>(page))
                fields = info->GetFields();
        ASSERT_FALSE(fields.empty());
        std::string error;
        // 9 lies just above the range. The root's page refuses it and fills error; the folder's
        // page accepts it and leaves error empty.
        EXPECT_EQ(fields[0].set("9", &error), !object->IsRoot()) << object->GetName();
        EXPECT_EQ(error, object->IsRoot() ? "ArchiveIndex takes 1 to 8, or -1" : "");
        EXPECT_TRUE(fields[0].set("8", &error));
        // Removing the pages with 1 stores the last value that was set, so both objects end with 8
        // and the folder's 9 has been replaced.
        object->EditPropertiesRemovePage(sheet, 1);
        EXPECT_EQ(object->GetInfo()->GetArchiveIndex(), 8);
    }
}
