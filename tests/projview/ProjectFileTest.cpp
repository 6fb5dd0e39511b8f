#include "LineDiff.h"
#include "ProjFixture.h"
#include "TavRootSettingTable.h"
#include "TavSafeFile.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A missing fixture comes back as an empty string. Binary mode hands the line ends over unchanged.
std::string ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(RZ_SOURCE_DIR) + "/tests/projview/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything a load must bring back, one line per node.
std::string Describe(CDOb* node)
{
    // Two spaces per level come first, then base type, file type, name, ID and ID name; the parts
    // below are added only where the node has them. An empty ID name leaves two spaces together,
    // as in "Root/Root Old project 1  info". Children follow in order, so a change of nesting or
    // order shows as well.
    std::string text = std::string(static_cast<size_t>(2 * node->GetLevel()), ' ') + node->GetBaseTypeName() + "/" +
                       node->GetFileTypeName() + " " + node->GetName() + " " + std::to_string(node->GetID()) + " " +
                       node->GetIDName();
    if (CDObInfo* info = node->GetInfo()) {
        text += TavFormat(" info %s %d %d", info->GetTypeName().c_str(), info->GetArchiveIndex(), info->GetCompression());
        if (auto* fake = dynamic_cast<CDObInfoFake*>(info))
            text += TavFormat(" dither %d", fake->m_Dither);
    }
    if (auto* folder = dynamic_cast<CDObFolder*>(node))
        text += TavFormat(" index %d", folder->GetFolderIndex());
    if (auto* file = dynamic_cast<CDObFile*>(node))
        text += " path " + file->GetPath();
    if (auto* fake = dynamic_cast<CDObFileFake*>(node))
        text += TavFormat(" quality %d", fake->m_Quality);
    text += "\n";
    for (CDOb* child : node->GetChildList())
        text += Describe(child);
    return text;
}

std::string DescribeSettings(CDObRoot* r)
{
    // A new setting that is saved has to be added here too, or a load that loses it would go
    // unnoticed.
    std::string text = TavFormat("%u %u %d|", r->m_HighestID, r->m_StartupID, r->m_BuildType);
    for (auto& archive : r->m_Archives)
        text += archive.m_Name + ",";
    for (auto& dir : r->m_SourceDir)
        text += dir + ",";
    for (const std::string* s :
         {&r->m_BuildDir, &r->m_TargetDir, &r->m_CentralDir, &r->m_HeaderDir, &r->m_ServerExecutable, &r->m_ServerArgs,
          &r->m_MonitorExecutable, &r->m_ServerIniFile, &r->m_OpforgerExecutable, &r->m_OpforgerCommandArgs,
          &r->m_OpforgerPrototypes, &r->m_PixbakerExecutable, &r->m_PixbakerCommandArgs, &r->m_PixbakerMainPalette,
          &r->m_SonBakeExecutable, &r->m_SonBakeCommandArgs, &r->m_PalMakerExecutable, &r->m_PalMakerCommandArgs,
          &r->m_PixbakerTransparentColors, &r->m_LexbakeExecutable, &r->m_LexbakeCommandArgs,
          &r->m_BitmapEditorExecutable, &r->m_AsciiEditorExecutable})
        text += *s + "|";
    text += TavFormat("%d %d %d %d %d %d %d %d %d %d", r->m_OpforgerCreateAsm, r->m_OpforgerCreateSym,
                      r->m_OpforgerCreateLst, r->m_PixbakerCompression, r->m_PixbakerGeneratePalette,
                      r->m_PixbakerIncludePalette, r->m_SonBakeCompressionRate, r->m_SonBakeStreamLimit,
                      r->m_SonBakeAudibilityLimit, r->m_SonBakeFadeOutTime);
    return text;
}

// The text with the marks' numbers mapped as `to` says.
std::string Renumbered(const std::string& text, const std::map<int, int>& to)
{
    static const std::regex mark("<@([+-])([0-9]+)>");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it) {
        out += text.substr(last, it->position() - last);
        const int n = std::stoi((*it)[2].str());
        out += "<@" + (*it)[1].str() + std::to_string(to.count(n) ? to.at(n) : n) + ">";
        last = it->position() + it->length();
    }
    return out + text.substr(last);
}

}  // namespace

class ProjectFileTest : public ProjectTest {
protected:
    // Groups, a folder with an index, files with their own and their info's
    // fields, settings off their defaults, and an empty group.
    void BuildSample()
    {
        // IDs are handed out from 1000 in order of creation, to folders and files alike: sprites
        // 1000, hero 1001, villain 1002, main 1003, which leaves 1004 as m_HighestID. The expected
        // texts below depend on these numbers, so an extra node created earlier would shift them.
        NewProject();
        // Groups get their default ID names when a project is first loaded; a
        // sample that has been through one load has them.
        for (CDOb* group : m_pRoot->GetChildList())
            if (group->GetFileTypeName() != "Binary")  // stays empty: not written, recreated
                group->SetIDName(group->GetIDNameStub().c_str());
        m_pRoot->m_BuildDir = "/build/";
        m_pRoot->m_SourceDir[0] = "/src/";
        m_pRoot->m_SourceDir[5] = "/src6/";
        // Index 3 leaves slots 1 and 2 empty, which the file shows as "<><>" between "server.wad"
        // and "extra.wad".
        m_pRoot->m_Archives[3].m_Name = "extra.wad";
        m_pRoot->m_SonBakeStreamLimit = 1234;
        m_pRoot->m_PixbakerTransparentColors = "0,255";
        CDObGroup* bitmaps = Group("Bitmap");
        // The group sets only its archive and the folder only its compression, so the -1 left in
        // the other field has to survive the file as well.
        bitmaps->GetInfo()->SetArchiveIndex(2);
        CDObFolder* sprites = AddFolder(bitmaps, "sprites");
        sprites->SetFolderIndex(7);
        sprites->GetInfo()->SetCompression(1);
        auto* hero = static_cast<CDObFileFake*>(AddFile(sprites, "hero", "$SOURCEDIR1/hero.bmp"));
        hero->m_Quality = 3;
        hero->SetIDName("ID_HERO");
        static_cast<CDObInfoFake*>(hero->GetInfo())->m_Dither = 1;
        // Parentheses in a path must not disturb the reader, although they are one of the bracket
        // kinds it knows.
        AddFile(sprites, "villain", "$SOURCEDIR1/villain (old).bmp");
        AddFile(Group("Script"), "main", "/abs/main.bas");
        m_pRoot->m_StartupID = hero->GetID();
    }
};

TEST_F(ProjectFileTest, RoundTripCompactAndVerboseGivesTheSameTreeAndBytes)
{
    BuildSample();
    std::string compact = StoreToString(*m_pRoot, 0);
    std::string verbose = StoreToString(*m_pRoot, 1);
    std::string tree = Describe(m_pRoot);
    std::string settings = DescribeSettings(m_pRoot);
    EXPECT_NE(tree.find("File/Bitmap hero 1001 ID_HERO"), std::string::npos) << tree;

    // The outline of the design: comment block, version, root record, "[last] ", closing comment.
    const std::string rule = "//" + std::string(51, '-') + "\n";
    EXPECT_EQ(compact.substr(0, compact.find("<31>")), rule + "//\tQel Rizuzida game editor\n//\t\tProject file\n" +
                                                           rule + "//\t\tbe VERY careful when editing this file!\n" +
                                                           rule + "//\n");
    std::string normal = NormaliseMarks(compact);
    EXPECT_NE(normal.find("<31> \n<@+1><Root><Root><Project> <0> <> <3><1004> <1001> <0> <server.wad><><><extra.wad>"),
              std::string::npos)
        << normal.substr(0, 400);
    EXPECT_NE(normal.find("\n    <@+3><Folder><Bitmap><sprites> <1000> <ID_BMP_> <2><7> <Bitmap> <-1> <1> <0> "),
              std::string::npos);
    EXPECT_NE(normal.find("\n  [last] <@-1>\n//\n" + rule + "// End of project file\n" + rule), std::string::npos);
    EXPECT_EQ(normal.find("<Binary>"), std::string::npos);  // the empty group is left out
    EXPECT_NE(verbose.find("    ArchiveIndex = <2>\n"), std::string::npos);
    EXPECT_NE(verbose.find("ArchiveVersion = <31>\n"), std::string::npos);

    for (const std::string* text : {&compact, &verbose}) {
        ASSERT_NE(LoadFromString(*text), nullptr);
        EXPECT_EQ(Describe(m_pRoot), tree);
        EXPECT_EQ(DescribeSettings(m_pRoot), settings);
        // Saved in the form it was read in, it is the text read.
        EXPECT_EQ(m_pRoot->GetFileForm(), text == &verbose ? TavFileForm::verbose : TavFileForm::compact);
        EXPECT_EQ(StoreToString(*m_pRoot, -1), *text);
        EXPECT_EQ(NormaliseMarks(StoreToString(*m_pRoot, 0)), normal);
        EXPECT_EQ(NormaliseMarks(StoreToString(*m_pRoot, 1)), NormaliseMarks(verbose));
    }
    EXPECT_EQ(m_Ui.UnscriptedQuestions(), 0);
    EXPECT_TRUE(m_Ui.BoxTexts().empty());

    // A path is stored in the relative form, and the object keeps that form.
    CDObFile* absolute = AddFile(Group("Binary"), "abs", "/src/data/level.bin");
    EXPECT_NE(StoreToString(*m_pRoot, 0).find("<$SOURCEDIR1/data/level.bin> "), std::string::npos);
    EXPECT_EQ(absolute->GetPath(), "$SOURCEDIR1/data/level.bin");
    EXPECT_EQ(absolute->GetAbsolutePath(), "/src/data/level.bin");

    // ID names are written in upper case.
    m_pRoot->GetChildList().front()->SetIDName("id_group");
    EXPECT_NE(StoreToString(*m_pRoot, 0).find("<Group><Bitmap><Bitmap> <0> <ID_GROUP>"), std::string::npos);

    // Two saves in one run give the same text, and it loads.
    std::string again = StoreToString(*m_pRoot, 0);
    EXPECT_EQ(StoreToString(*m_pRoot, 0), again);
    EXPECT_NE(LoadFromString(again), nullptr);
}

// A save writes each record with the number it was read with, so an edit
// changes the lines of what it changed only; a new record, and one whose
// number another record took first, take the next number above them all.
// The comment lines before the version are the file's own.
TEST_F(ProjectFileTest, RecordsKeepTheirNumbersAndTheFileItsCommentLines)
{
    BuildSample();
    // Marks 1 to 7 in tree order: root, Bitmap, sprites, hero, villain,
    // Script, main. As a desktop's second save wrote them: 41 to 47, with
    // villain's 45 damaged into its folder's 43.
    std::string text = Renumbered(NormaliseMarks(StoreToString(*m_pRoot, 0)),
                                  {{1, 41}, {2, 42}, {3, 43}, {4, 44}, {5, 43}, {6, 46}, {7, 47}});
    const std::string notes = "// the team's notes\n//   kept above the version\n";
    const std::string closing = "\n// and below the root, with a ] and a > and no line end";
    text = notes + text.substr(text.find("<31> "));
    text = text.substr(0, text.rfind("<@-41>") + 6) + closing;
    ASSERT_NE(LoadFromString(text), nullptr);
    EXPECT_TRUE(m_Ui.BoxTexts().empty());

    std::string expected = text;
    const std::string villain = "<@+43><File><Bitmap><villain>";
    ASSERT_NE(expected.find(villain), std::string::npos) << expected;
    expected.replace(expected.find(villain), 6, "<@+48>");
    expected.replace(expected.find("<@-43>"), 6, "<@-48>");  // villain's end comes first
    EXPECT_EQ(StoreToString(*m_pRoot, -1), expected);
    EXPECT_EQ(StoreToString(*m_pRoot, -1), expected);

    // A new file: its record is added with the next number; of the others
    // only the root's line (the highest ID) and the group's (its child
    // count) change.
    AddFile(Group("Script"), "extra", "/abs/extra.bas");
    const std::vector<std::string> lines = SplitLines(expected);
    auto line = [&](const char* part) {
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos)
                return l;
        return std::string("(no line holds ") + part + ")";
    };
    const std::string root = line("<Root><Root>"), group = line("<Group><Script>");
    auto changed = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    EXPECT_EQ(LineDiff(expected, StoreToString(*m_pRoot, -1)),
              "-" + root + "\n+" + changed(root, "<1004>", "<1005>") + "\n-" + group + "\n+" +
                  changed(group, "<ID_BAS_> <1>", "<ID_BAS_> <2>") + "\n" +
                  "+    <@+49><File><Script><extra> <1004> <ID_BAS_1004> <0></abs/extra.bas> <CDObInfo> <-1> <-1> "
                  "<@-49>\n");

    // Text after the record that the reader would take for a value is not
    // written back: the standard closing comment is.
    BuildSample();
    const std::string standard = StoreToString(*m_pRoot, 0);
    ASSERT_NE(LoadFromString(standard.substr(0, standard.rfind("<@-1>") + 5) + "\n// <not a comment>\n"), nullptr);
    EXPECT_EQ(StoreToString(*m_pRoot, -1), standard);
}

// Numbers that no save can write back as read (0, negative, past the int
// the reader takes) are replaced; the file loads again.
TEST_F(ProjectFileTest, RecordNumbersOutOfRangeAreReplaced)
{
    BuildSample();
    const std::string good = NormaliseMarks(StoreToString(*m_pRoot, 0));
    for (int number : {INT_MAX, -5}) {
        SCOPED_TRACE(number);
        const std::string text = Renumbered(good, {{2, number}});
        ASSERT_NE(LoadFromString(text), nullptr) << ::testing::PrintToString(m_Ui.BoxTexts());
        const std::string saved = StoreToString(*m_pRoot, -1);
        EXPECT_EQ(saved.find("<@+-"), std::string::npos) << saved;
        // The largest is kept; a negative one takes the next above the others.
        EXPECT_EQ(saved, number < 0 ? Renumbered(good, {{2, 8}}) : text);
        EXPECT_NE(LoadFromString(saved), nullptr);
    }
}

// With no file in any group, no group is written and the root record runs straight into "[last]".
// The load then makes the groups again from the registry: Bitmap, Script and Binary, but not
// Palette, which has no file class. No message may appear, as such a file is quite ordinary.
TEST_F(ProjectFileTest, NewProjectSavedAtOnceRecreatesItsGroups)
{
    NewProject();
    std::string text = NormaliseMarks(StoreToString(*m_pRoot, 0));
    EXPECT_EQ(text.find("<Group>"), std::string::npos);
    EXPECT_NE(text.find("<CDObInfo> <-1> <-1> \n  [last] <@-1>"), std::string::npos);
    ASSERT_NE(LoadFromString(text), nullptr);
    EXPECT_EQ(m_pRoot->GetChildList().size(), 3u);
    EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{});
}

TEST_F(ProjectFileTest, ValueThatCannotBeReadBackFailsTheSaveAndKeepsTheOldFile)
{
    BuildSample();
    CDOb* hero = Group("Bitmap")->GetChildList().front()->GetChildList().front();
    // Each bracket kind is ruled out by one character of this value, so the writer has none left
    // and must give up rather than store text that would read back cut short.
    hero->SetIDName("ID_A>])}B");
    fs::path path = fs::temp_directory_path() / ("rz_save_" + std::to_string(::getpid()) + ".pro");
    std::ofstream(path) << "old content";
    {
        // The safe file keeps new text apart from the old file until it is committed. The
        // exception ends the save, the block is left without a commit, and the old content has to
        // remain. The three objects are destroyed in reverse order, so the archive is gone before
        // the file it writes to.
        CTavSafeFile file(path);
        ASSERT_TRUE(file.Open(nullptr));
        CTavArchive archive(file.File(), CTavArchive::store);
        CArchiveBuffer ar(&archive);
        EXPECT_THROW(CDObRoot::StoreProjectFile(ar, *m_pRoot), CArchiveWriteException);
    }  // not committed
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old content");
    fs::remove(path);
    ASSERT_EQ(m_Ui.BoxTexts().size(), 1u);
    EXPECT_EQ(m_Ui.BoxTexts()[0], "Cannot save the project: the ID name of object 'hero' contains the closing "
                                  "character of every bracket ('>', ']', ')' and '}') (value 'ID_A>])}B'). The file "
                                  "was not written.");

    m_Ui.Clear();
    // Restored so that the path is the only thing wrong and the first message box is about it.
    hero->SetIDName("ID_HERO");
    static_cast<CDObFile*>(hero)->SetPath(std::string(300, 'p').c_str());
    EXPECT_THROW(StoreToString(*m_pRoot, 0), CArchiveWriteException);
    EXPECT_NE(m_Ui.BoxTexts()[0].find("the path of object 'hero' is 300 characters long"), std::string::npos);
}

TEST_F(ProjectFileTest, SaveToAFileWritesTheStoredBytesAndReportsALostLastBlock)
{
    // More than one 64 KB block, so whole blocks and the last part both go out.
    BuildSample();
    for (int i = 0; i < 2000; ++i)
        AddFile(Group("Script"), ("script " + std::to_string(i)).c_str(),
                ("$SOURCEDIR2/scripts/s" + std::to_string(i) + ".bas").c_str());
    // Normalised because the file below comes from another save, which numbers its objects anew.
    const std::string expected = NormaliseMarks(StoreToString(*m_pRoot, 0));
    ASSERT_GT(expected.size(), 2u * 64 * 1024);
    fs::path path = fs::temp_directory_path() / ("rz_blocks_" + std::to_string(::getpid()) + ".pro");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        {
            // The inner block ends the archive before fclose, because the archive holds the FILE
            // pointer and must not outlive the open file.
            CTavArchive archive(file, CTavArchive::store);
            CArchiveBuffer ar(&archive);
            CDObRoot::StoreProjectFile(ar, *m_pRoot);
        }
        std::fclose(file);
    }
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    EXPECT_EQ(NormaliseMarks(content), expected);

    // A project smaller than a block on a full device: the save itself fails,
    // not only the archive's destructor.
    m_pRoot->DeleteAllChildren();
    // On Linux, writing to /dev/full fails as if no space were left. Where it cannot be opened,
    // the rest of the test is skipped.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Without this the C library would keep the bytes in its own buffer, and the failure would
    // come only at fclose.
    std::setvbuf(full, nullptr, _IONBF, 0);
    {
        CTavArchive archive(full, CTavArchive::store);
        CArchiveBuffer ar(&archive);
        EXPECT_THROW(CDObRoot::StoreProjectFile(ar, *m_pRoot), CArchiveException);
    }
    std::fclose(full);
}

// A value goes into the first bracket kind, in the order <, [, ( and {, whose closing character it
// does not hold. So "a->b" is written in square brackets, the path with "x>y]" in round ones and
// "ID_>])" in curly ones, while villain keeps the usual kind. The reader must end each value at
// the bracket that matches its opening one.
TEST_F(ProjectFileTest, ValuesHoldingAClosingBracketSaveInAnotherBracketAndReadBackAlike)
{
    BuildSample();
    CDOb* sprites = Group("Bitmap")->GetChildList().front();
    auto* hero = static_cast<CDObFile*>(sprites->GetChildList().front());
    sprites->SetName("a->b");
    hero->SetPath("$SOURCEDIR1/x>y].bmp");
    hero->SetIDName("ID_>])");
    m_pRoot->m_ServerArgs = "-log >out";
    // The second pass saves the tree that the first pass loaded, so sprites and hero, found before
    // the loop, must not be used inside it.
    for (int verbose : {0, 1}) {
        std::string text = StoreToString(*m_pRoot, verbose);
        for (const char* written : {"[a->b]", "($SOURCEDIR1/x>y].bmp)", "{ID_>])}", "[-log >out]", "<villain>"})
            EXPECT_NE(text.find(written), std::string::npos) << written << " verbose " << verbose;
        std::string tree = Describe(m_pRoot);
        std::string settings = DescribeSettings(m_pRoot);
        ASSERT_NE(LoadFromString(text), nullptr);
        EXPECT_EQ(Describe(m_pRoot), tree);
        EXPECT_EQ(DescribeSettings(m_pRoot), settings);
        EXPECT_EQ(NormaliseMarks(StoreToString(*m_pRoot, verbose)), NormaliseMarks(text));
    }
    EXPECT_TRUE(m_Ui.BoxTexts().empty());
}

// Each row damages one spot of a good file. The load reports the fault in a message box and then
// asks whether to go on: Yes keeps the rest of the file, while No or no answer fails the whole
// load. A wrong end mark costs no node even so, because hero's data has been read by then.
TEST_F(ProjectFileTest, DamagedChildIsSkippedAtTheUsersChoice)
{
    BuildSample();
    std::string good = NormaliseMarks(StoreToString(*m_pRoot, 0));
    // Marks: root 1, Bitmap 2, sprites 3, hero 4, villain 5, Script 6, main 7.
    struct {
        const char* label;
        std::string from, to;
        std::initializer_list<TavAnswer> answers;
        bool loads;
        const char* lost;     // a node no longer there
        const char* message;  // the first message box
    } cases[] = {
        {"unknown base type, Yes", "<@+4><File>", "<@+4><Fiel>", {TavAnswer::Yes}, true, "hero",
         "Error: The file contain a Fiel of unknown resource type Bitmap"},
        {"unknown base type, No", "<@+4><File>", "<@+4><Fiel>", {TavAnswer::No}, false, nullptr,
         "Error: The file contain a Fiel of unknown resource type Bitmap"},
        {"missing plug-in, Yes", "<Group><Script>", "<Group><Sound>", {TavAnswer::Yes}, true, "main",
         "Error: the project file contains resources of type Sound, for which no plug-in is installed."},
        {"missing plug-in, unanswered", "<Group><Script>", "<Group><Sound>", {}, false, nullptr,
         "Error: the project file contains resources of type Sound, for which no plug-in is installed."},
        {"wrong end mark", "<@-4>", "<@-9><@-4>", {TavAnswer::Yes}, true, nullptr,
         "Unexpected serialization ID: 9 instead of 4."},
        {"a second root", "<@+5><File>", "<@+5><Root>", {TavAnswer::Yes}, true, "villain",
         "Error: The file contain a Root of unknown resource type Bitmap"},
        {"damaged begin mark loses only that child", "<@+4>", "<@+x4>", {TavAnswer::Yes}, true, "hero",
         "Project file is corrupt. Invalid serialization ID token: <@+x4>"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = good;
        size_t at = text.find(c.from);
        // Keeps a row from running on undamaged text should the file format change.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        m_Ui.Clear();
        m_Ui.Answer(c.answers);
        CDObRoot* root = LoadFromString(text);
        ASSERT_FALSE(m_Ui.BoxTexts().empty());
        EXPECT_EQ(m_Ui.BoxTexts()[0], c.message);
        EXPECT_EQ(root != nullptr, c.loads);
        if (root == nullptr) {
            EXPECT_EQ(TavGetProjectRoot(), nullptr);
            continue;
        }
        std::string tree = Describe(root);
        for (const char* kept : {"hero", "villain", "main"})  // the rest of the file loads
            if (c.lost == nullptr || std::string(c.lost) != kept) {
                EXPECT_NE(tree.find(kept), std::string::npos) << tree;
            }
        if (c.lost != nullptr) {
            EXPECT_EQ(tree.find(c.lost), std::string::npos) << tree;
        }
        // Script, lost when its type is unknown, comes back empty, and so does Binary, which was
        // not written at all.
        EXPECT_EQ(root->GetChildList().size(), 3u);  // groups completed
        // The fault comes first and the question whether to go on second; only the question's
        // first 46 characters are compared.
        ASSERT_GE(m_Ui.BoxTexts().size(), 2u);
        EXPECT_EQ(m_Ui.BoxTexts()[1].substr(0, 46), "An error occurred while loading an object. Thi");
    }
}

// A project that loads is saved into one that loads again without a question:
// a type name in another letter case is saved as registered, a damaged group
// type in the record keeps the group's own, and a group left out stays out.
TEST_F(ProjectFileTest, WhatLoadedIsSavedSoItLoadsAgain)
{
    BuildSample();
    const std::string good = NormaliseMarks(StoreToString(*m_pRoot, 0));
    const std::string goodTree = Describe(m_pRoot);
    // The Bitmap group's record starts "<Group><Bitmap><Bitmap> <0> <ID_BMP_> <n><Bitmap> ".
    const std::string record = "<Group><Bitmap><Bitmap> <0> <ID_BMP_> <1><Bitmap> ";
    ASSERT_NE(good.find(record), std::string::npos) << good;
    struct {
        const char* label;
        std::string to;
        std::initializer_list<TavAnswer> answers;
        bool same;  // the tree and the saved text are the original's
    } cases[] = {
        {"header type in lower case", "<Group><bitmap><Bitmap> <0> <ID_BMP_> <1><Bitmap> ", {}, true},
        {"record type in lower case", "<Group><Bitmap><Bitmap> <0> <ID_BMP_> <1><bitmap> ", {}, true},
        {"both in upper case", "<Group><BITMAP><Bitmap> <0> <ID_BMP_> <1><BITMAP> ", {}, true},
        {"damaged record type", "<Group><Bitmap><Bitmap> <0> <ID_BMP_> <1><Bxtmap> ", {}, true},
        {"damaged header type, recovered", "<Group><Bxtmap><Bitmap> <0> <ID_BMP_> <1><Bitmap> ", {TavAnswer::Yes},
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = good;
        text.replace(text.find(record), record.size(), c.to);
        m_Ui.Clear();
        m_Ui.Answer(c.answers);
        CDObRoot* root = LoadFromString(text);
        ASSERT_NE(root, nullptr);
        // Both strings are taken before the next load, which deletes root.
        const std::string tree = Describe(root);
        const std::string saved = NormaliseMarks(StoreToString(*root, 0));
        // A damaged type in the header costs the whole Bitmap group, so hero is gone and main
        // stays. A damaged type further on in the record costs nothing, as the header has already
        // settled what the group is.
        if (c.same) {
            EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{});
            EXPECT_EQ(tree, goodTree);
            EXPECT_EQ(saved, good);
        } else {
            EXPECT_EQ(tree.find("hero"), std::string::npos) << tree;
            EXPECT_NE(tree.find("main"), std::string::npos) << tree;
        }
        EXPECT_EQ(saved.find("Bxtmap"), std::string::npos) << saved;
        m_Ui.Clear();
        CDObRoot* again = LoadFromString(saved);
        ASSERT_NE(again, nullptr) << saved;
        EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(Describe(again), tree);
    }
}

// The info record's type name is looked up by the same rule as the object's:
// another letter case names the registered type, whose record reads its own
// fields and is saved in the registered spelling.
TEST_F(ProjectFileTest, InfoTypeNamesInAnotherLetterCaseReadTheTypesRecord)
{
    BuildSample();
    const std::string good = NormaliseMarks(StoreToString(*m_pRoot, 0));
    const std::string goodTree = Describe(m_pRoot);
    struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"<$SOURCEDIR1/hero.bmp> <Bitmap> <-1> <-1> <1>", "<$SOURCEDIR1/hero.bmp> <bitmap> <-1> <-1> <1>"},
        {"<1><Bitmap> <Bitmap> <2> <-1> <0>", "<1><Bitmap> <BITMAP> <2> <-1> <0>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::string text = good;
        ASSERT_NE(text.find(c.from), std::string::npos) << text;
        text.replace(text.find(c.from), std::strlen(c.from), c.to);
        m_Ui.Clear();
        CDObRoot* root = LoadFromString(text);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{});
        EXPECT_EQ(Describe(root), goodTree);
        EXPECT_EQ(NormaliseMarks(StoreToString(*root, 0)), good);
    }
}

// A file is read by the rules of its own version and saved as version 31. Each condition below
// names the first version that holds the field; for files older than that the default must remain,
// such as a stream limit of 2500 before version 24. The fixtures share the same values, so one set
// of expectations serves them all.
TEST_F(ProjectFileTest, EveryVersionReadsByTheVersionTable)
{
    // What each hand-made fixture must load to; fields a version lacks keep their defaults.
    for (int v : {0, 3, 11, 12, 16, 17, 18, 19, 22, 24, 25, 27, 30, 31, 32}) {
        SCOPED_TRACE(v);
        m_Ui.Clear();
        // Version 32 is newer than the 31 written here, so the user is asked first; without this
        // Yes the load would be refused, as LoadRefusals checks.
        if (v == 32)
            m_Ui.Answer({TavAnswer::Yes});
        CDObRoot* r = LoadFromString(ReadFixture(TavFormat("v%02d.pro", v)));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_HighestID, 1011u);  // the file of ID 1010 raises it
        EXPECT_EQ(r->m_StartupID, v >= 26 ? 1001u : 0u);
        EXPECT_EQ(r->m_BuildType, 1);
        EXPECT_EQ(r->m_Archives[1].m_Name, "a1.wad");
        EXPECT_EQ(r->m_Archives[2].m_Name, v >= 20 ? "a2.wad" : "");
        EXPECT_EQ(r->m_SourceDir[1], "/s2/");
        EXPECT_EQ(r->m_SourceDir[2], v >= 12 ? "/s3/" : "");
        EXPECT_EQ(r->m_SourceDir[5], v >= 31 ? "/s6/" : "");
        EXPECT_EQ(r->m_BuildDir, "/build/");
        EXPECT_EQ(r->m_TargetDir, "/target/");
        EXPECT_EQ(r->m_CentralDir, v >= 16 ? "/central/" : "U:\\project\\target\\");
        // Not a fixed default: before version 17 the header directory follows the target directory
        // read from the same file.
        EXPECT_EQ(r->m_HeaderDir, v >= 17 ? "/headers/" : "/target/");
        EXPECT_EQ(r->m_ServerExecutable, "srv");
        EXPECT_EQ(r->m_ServerArgs, v >= 27 ? "srvargs" : "");
        EXPECT_EQ(r->m_MonitorExecutable, "mon");
        EXPECT_EQ(r->m_ServerIniFile, "srv.ini");
        EXPECT_EQ(r->m_OpforgerPrototypes, "opf.bob");
        EXPECT_EQ(r->m_OpforgerCreateSym, 1);
        EXPECT_EQ(r->m_OpforgerCreateLst, 0);
        EXPECT_EQ(r->m_PixbakerCommandArgs, v >= 3 ? "pixargs" : "-quiet");
        EXPECT_EQ(r->m_PixbakerMainPalette, v >= 4 ? "main.pal" : "");
        EXPECT_EQ(r->m_SonBakeCommandArgs, v >= 6 ? "sonargs" : "-quiet");
        EXPECT_EQ(r->m_PalMakerExecutable, v >= 15 ? "palm" : "");
        EXPECT_EQ(r->m_PixbakerTransparentColors, v >= 14 ? "0,255" : "");
        EXPECT_EQ(r->m_PixbakerCompression, v >= 14 ? 1 : 0);
        EXPECT_EQ(r->m_PixbakerGeneratePalette, v >= 23 ? 1 : 0);
        EXPECT_EQ(r->m_SonBakeStreamLimit, v >= 24 ? 4000 : 2500);
        EXPECT_EQ(r->m_SonBakeFadeOutTime, v >= 24 ? 600 : 300);
        EXPECT_EQ(r->m_LexbakeCommandArgs, v >= 7 ? "lexargs" : "-quiet");
        EXPECT_EQ(r->m_BitmapEditorExecutable, v >= 4 ? "paint" : "Mspaint.exe");
        EXPECT_EQ(r->m_AsciiEditorExecutable, v >= 5 ? "edit" : "notepad.exe");

        // Info records grew in steps: the fake type's dither is read from version 18, the archive
        // index from 19 and the compression from 22. Version 19 therefore gives hero "1 -1 dither
        // 5", with the compression still unset, and version 22 gives "1 0 dither 5".
        std::string info = v >= 22 ? "1 0 dither 5" : v >= 19 ? "1 -1 dither 5" : v >= 18 ? "-1 -1 dither 5"
                                                                                           : "-1 -1 dither 0";
        std::string groupInfo = v >= 22 ? "2 1 dither 4" : v >= 19 ? "2 -1 dither 4" : v >= 18 ? "-1 -1 dither 4"
                                                                                                : "-1 -1 dither 0";
        // Apart from the info records only the folder index varies: 7 from version 11 on, 0
        // before.
        std::string expected = "Root/Root Old project 1  info CDObInfo -1 -1\n"
                               "  Group/Bitmap Bitmap 2 ID_BMP_ info Bitmap " + groupInfo + "\n"
                               "    Folder/Bitmap sprites 3 ID_BMP_00007_ info Bitmap -1 -1 dither 0 index " +
                               std::string(v >= 11 ? "7" : "0") + "\n"
                               "      File/Bitmap hero.bmp 1010 ID_HERO info Bitmap " + info +
                               " path $SOURCEDIR1/hero.bmp quality 9\n"
                               "  Group/Script Script 2 ID_BAS_ info CDObInfo -1 -1\n"
                               "  Group/Binary Binary 2  info CDObInfo -1 -1\n";
        EXPECT_EQ(Describe(r), expected);

        std::vector<std::string> boxes = m_Ui.BoxTexts();
        // Only a file already at version 31 loads in silence. Older ones end with the conversion
        // message, and so does version 32, which is converted downwards.
        if (v == 31) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_FALSE(boxes.empty());
            EXPECT_EQ(boxes.back(), TavFormat("The project file was successfully converted from version %d to "
                                              "version 31",
                                              v));
        }
        // Saved again, it is a version 31 file that reads back the same.
        std::string saved = StoreToString(*r, 0);
        EXPECT_NE(saved.find("<31> "), std::string::npos);
        // Empty groups are not written; loading recreates them without an ID name.
        for (CDOb* group : r->GetChildList())
            if (group->GetChildList().empty())
                group->SetIDName("");
        // Script is empty here but still had the ID name "ID_BAS_", which the saved file does not
        // hold, hence the clearing above. The text is taken after that and before the load that
        // deletes r.
        std::string before = Describe(r);
        ASSERT_NE(LoadFromString(saved), nullptr);
        EXPECT_EQ(Describe(m_pRoot), before);
    }
}

// A refused load must leave no project behind, and must not disturb one that is already open.
TEST_F(ProjectFileTest, LoadRefusals)
{
    // A newer file declined, a root record of another type, a second project, a damaged
    // record before version 25.
    m_Ui.Answer({TavAnswer::No});
    EXPECT_EQ(LoadFromString(ReadFixture("v32.pro")), nullptr);

    std::string notRoot = ReadFixture("v31.pro");
    // Both pieces are 12 characters long, so only the second type name of the root record changes.
    notRoot.replace(notRoot.find("<Root><Root>"), 12, "<Root><Tree>");
    EXPECT_EQ(LoadFromString(notRoot), nullptr);
    EXPECT_EQ(TavGetProjectRoot(), nullptr);

    ASSERT_NE(LoadFromString(ReadFixture("v31.pro")), nullptr);
    CDObRoot* first = m_pRoot;
    m_Ui.Clear();
    {
        // LoadFromString would close the open project first, so the load is called directly here
        // to meet the refusal.
        std::string text = ReadFixture("v31.pro");
        CTavArchive archive(text);
        CArchiveBuffer ar(&archive);
        try {
            CDObRoot::LoadProjectFile(ar, nullptr);
            ADD_FAILURE();
        } catch (CArchiveException& e) {
            EXPECT_EQ(e.m_cause, CArchiveException::none);
        }
    }
    EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{"Sorry, only one project at a time!"});
    EXPECT_EQ(TavGetProjectRoot(), first);

    // The end of the data inside a record of an old file ends the load (it once
    // went round the children loop for ever), also in a new file.
    for (const char* name : {"v24.pro", "v31.pro"}) {
        std::string cut = ReadFixture(name);
        // The cut leaves "<$SOU", a value whose closing bracket never comes.
        cut.resize(cut.find("<$SOURCEDIR1/hero.bmp>") + 5);
        m_Ui.Clear();
        EXPECT_EQ(LoadFromString(cut), nullptr) << name;
    }

    // Records nested deeper than the reader allows are refused, not recursed into.
    std::string deep = ReadFixture("v31.pro");
    std::string nest;
    // Opens 300 folders inside one another, each with its own number from 100 up, and closes none:
    // the limit of 256 levels has to stop the load before an end mark is needed.
    for (int i = 0; i < 300; ++i)
        nest += TavFormat("<@+%d><Folder><Bitmap><f> <3> <ID_BMP_F> <1><0> <CDObInfo> <-1> <-1> ", 100 + i);
    deep.insert(deep.find("\n      <@+4>"), nest);
    m_Ui.Clear();
    EXPECT_EQ(LoadFromString(deep), nullptr);
    EXPECT_EQ(m_Ui.BoxTexts()[0], "Project file is corrupt. Objects are nested deeper than 256 levels.");

    std::string old = ReadFixture("v24.pro");
    old.replace(old.find("<File><Bitmap>"), 14, "<Fiel><Bitmap>");
    m_Ui.Clear();
    // This Yes is there to show that nothing asks for it: before version 25 a damaged record ends
    // the load without an offer to go on.
    m_Ui.Answer({TavAnswer::Yes});
    EXPECT_EQ(LoadFromString(old), nullptr);
    EXPECT_EQ(m_Ui.UnscriptedQuestions(), 0);
    EXPECT_EQ(m_Ui.Boxes().size(), 1u);  // the message, no recovery question
}

// Every named root setting goes through the project file with its own value:
// the table the writer goes by misses none and mixes none up.
TEST_F(ProjectTest, EveryNamedRootSettingSurvivesTheProjectFile)
{
    NewProject();
    int n = 0;
    for (const TavRootSetting& setting : TavRootSettings()) {
        ++n;
        if (setting.m_pText != nullptr)
            m_pRoot->*setting.m_pText = "/v" + std::to_string(n) + "/";
        else
            m_pRoot->*setting.m_pNumber = setting.m_Kind == TavRootSettingKind::flag ? n % 2 : 100 + n;
    }
    const std::string text = StoreToString(*m_pRoot, 1);
    ASSERT_NE(LoadFromString(text), nullptr);
    n = 0;
    for (const TavRootSetting& setting : TavRootSettings()) {
        ++n;
        SCOPED_TRACE(setting.m_pKey);
        EXPECT_NE(text.find(std::string(setting.m_pKey) + " = <"), std::string::npos);
        if (setting.m_pText != nullptr)
            EXPECT_EQ(m_pRoot->*setting.m_pText, "/v" + std::to_string(n) + "/");
        else
            EXPECT_EQ(m_pRoot->*setting.m_pNumber, setting.m_Kind == TavRootSettingKind::flag ? n % 2 : 100 + n);
        EXPECT_EQ(TavFindRootSetting(setting.m_pKey), &setting);
    }
    EXPECT_EQ(TavFindRootSetting("targetdir"), TavFindRootSetting("TargetDir"));
    EXPECT_EQ(TavFindRootSetting("Target"), nullptr);
}
