#include "ProjFixture.h"

#include "ProjView/DObPages.h"
#include "ProjView/Progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One call of the launch seam, copied so that the checks can run after RecursiveFilter has
// returned.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::string commandLine;
    int showErrorBox;
    int wait;
};

// Records the calls the model makes on its document. It lives on the test's stack, so a test
// detaches it from the root before returning.
class CSelectingDocument : public CDObDocument {
public:
    void SelectInTree(CDOb* object) override { selected = object; }
    enumOK OpenDocumentFile(const std::string& path, unsigned id) override
    {
        // Path and ID go into one string, so a single comparison checks both.
        opened = path + TavFormat(" %u", id);
        return TAV_SUCCESS;
    }
    // Appends rather than replaces, so comparing the whole log also shows that nothing else was
    // logged before.
    void WriteUserLog(const std::string& text) override { log += text; }
    CDOb* selected = nullptr;
    std::string opened, log;
};

}  // namespace

// A pattern matches as a prefix: "abcdef" matches "abc", and the empty pattern matches "x". A
// value that ends before the pattern fails, except that a last "?" may stand for nothing, as in
// "a" against "a?". Letter case counts, so "abc" fails "A*".
TEST(Wildcard, DesignRules)
{
    struct {
        const char* value;
        const char* pattern;
        int match;
    } cases[] = {
        {"anything", "*", 1},       {"", "*", 1},           {"ID_BMP_1", "ID_BMP_", 1}, {"ID_BMP_1", "ID_BMPX", 0},
        {"ID_BMP", "ID_BMP_1", 0},  {"ab", "a?", 1},        {"a", "a?", 1},             {"abc", "a?c*", 1},
        {"abc", "A*", 0},           {"abcdef", "abc", 1},   {"x", "", 1},               {"abc", "?b?", 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.value, c.pattern), c.match) << c.value << " ~ " << c.pattern;
}

// The expected name is the build directory, a two-digit folder, a slash, up to three letters of
// the extension and the ID padded to five digits. The folders agree with the ID modulo 16: 1234 =
// 77 * 16 + 2 gives "02", and 1015 = 63 * 16 + 7 gives "07". Padding is a minimum width, so 123456
// keeps its six digits.
TEST_F(ProjectTest, TargetFileNamesTakeAtMostThreeExtensionLetters)
{
    TavPluginInfo shortType{};
    shortType.m_pResTypeName = "Short";
    shortType.m_pFileClass = TAV_RUNTIME_CLASS(CDObFile);
    shortType.m_pFileExtension = "ab";
    TavGetResTypeRegistry().Add(shortType, "short.tav");
    // The copy keeps the file class, so the two types differ in name and extension.
    TavPluginInfo longType = shortType;
    longType.m_pResTypeName = "Long";
    longType.m_pFileExtension = "text";
    TavGetResTypeRegistry().Add(longType, "long.tav");
    // Comes after the two registrations, because the project gets its groups from the registered
    // types and Group("Short") must find one.
    NewProject();
    struct {
        const char* type;
        const char* buildDir;
        unsigned id;
        const char* target;
    } cases[] = {
        {"Binary", "B/", 1000, "B/08/bin01000"},
        {"Bitmap", "C:\\build\\", 1234, "C:\\build\\02/bmp01234"},
        {"Short", "/b/", 1015, "/b/07/ab01015"},
        {"Long", "/b/", 123456, "/b/00/tex123456"},
        {"Short", "", 7, "07/ab00007"},
    };
    for (auto& c : cases) {
        // Used as a plain prefix: no separator is added, so the value has to end in its own slash,
        // and an empty one gives a relative name.
        m_pRoot->m_BuildDir = c.buildDir;
        CDObFile* file = AddFile(Group(c.type), "f", "f.x");
        ASSERT_NE(file, nullptr) << c.type;
        file->SetID(c.id);
        EXPECT_EQ(file->GetTargetFilename(), c.target);
        EXPECT_EQ(file->GetBinaryFilename(), std::string(c.target) + ".bin");
    }
    EXPECT_EQ(static_cast<CDObFile*>(Group("Script")->CreateFileBelow())->GetFileTypeID(), 2);
}

// "*" must select the first file although the group and the folder come before it in the tree. The
// other texts match as prefixes, so "/src/v" passes over "/src/hero.bmp", and "/build/02/" finds
// ID 1234 by its target folder.
TEST_F(ProjectTest, FindMatchesPathIDNameNameIDOrTarget)
{
    CSelectingDocument doc;
    NewProject();
    m_pRoot->SetDocument(&doc);
    m_pRoot->m_BuildDir = "/build/";
    CDObFolder* folder = AddFolder(Group("Bitmap"), "folder");
    CDObFile* first = AddFile(folder, "hero", "/src/hero.bmp");
    CDObFile* second = AddFile(folder, "villain", "/src/villain.bmp");
    second->SetID(1234);
    second->SetIDName("ID_BMP_VILLAIN");
    struct {
        std::string text;
        CDOb* found;
    } cases[] = {
        {"*", first},           {"ID_BMP_V", second}, {"1234", second},         {"villain", second},
        {"/src/v", second},     {"/build/02/", second}, {"nothing", nullptr},   {"999", nullptr},
    };
    for (auto& c : cases) {
        // Cleared so that a hit from the case before cannot pass for one of this case.
        doc.selected = nullptr;
        CProgress progress;
        std::string text = c.text;
        EXPECT_EQ(m_pRoot->Find(progress, text), c.found != nullptr ? 1 : 0) << c.text;
        EXPECT_EQ(doc.selected, c.found) << c.text;
    }
    // The document goes out of scope here while the fixture still holds the root, which must not
    // keep a pointer to it.
    m_pRoot->SetDocument(nullptr);
}

TEST_F(ProjectTest, RecursiveFilterKeepsEachFileNameOneArgument)
{
    NewProject();
    fs::path dir = fs::temp_directory_path() / ("rz_filter_" + std::to_string(::getpid()));
    // IDs 1008 and 1024 are both multiples of 16, so their targets lie in "00". The folder must
    // exist because the fake filter's output stream does not create directories.
    fs::create_directories(dir / "00");
    m_pRoot->m_BuildDir = dir.string() + "/";
    std::vector<Launch> launches;
    // Plays the filter program. The error file's path is the last argument, so args.back() is
    // where the output goes. Success is returned for the evil file too, so the missing error file
    // is reported even though the launch succeeded.
    SetLaunchProgramSeam([&](const std::string& program, const std::vector<std::string>& args,
                             const std::string& commandLine, int showErrorBox, int wait) {
        launches.push_back(Launch{program, args, commandLine, showErrorBox, wait});
        // The evil file's filter writes no error file.
        if (args[0].find("evil") == std::string::npos)
            std::ofstream(args.back()) << "  filter says hi\n" << std::string(100, 'w') << "\n";
        return TAV_SUCCESS;
    });
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFile* hero = AddFile(bitmaps, "hero", "/src/hero.bmp");
    hero->SetID(1008);
    hero->SetIDName("ID_BMP_HERO");
    CDObFile* evil = AddFile(bitmaps, "evil", "/src/my \"evil\" file.bmp");
    evil->SetID(1024);
    evil->SetIDName("ID_BMP_EVIL");
    CDObFile* other = AddFile(bitmaps, "other", "/src/other.bmp");
    // Does not match "ID_BMP_*", which leaves two launches for three files.
    other->SetIDName("ID_SKIP");

    CProgress progress;
    m_Ui.Clear();
    bitmaps->RecursiveFilter(progress, 0, "filter", "ID_BMP_*", "*.*", "$1 -o $4 \"$3 x\" $2 $5 $$1", 0);
    ASSERT_EQ(launches.size(), 2u);
    std::string t = dir.string() + "/00/bmp01008";
    EXPECT_EQ(launches[0].program, "filter");
    // $1 is the path, $2 the path without extension, $3 the ID name, $4 the binary file and $5 the
    // target name. In "$$1" the first dollar stays and $1 is still replaced. "-error" and its file
    // follow the seven arguments of the template, which makes nine.
    EXPECT_EQ(launches[0].args, (std::vector<std::string>{"/src/hero.bmp", "-o", t + ".bin", "ID_BMP_HERO x",
                                                           "/src/hero", t, "$/src/hero.bmp", "-error", t + ".err"}));
    // In the text form just the argument holding a space is quoted.
    EXPECT_EQ(launches[0].commandLine, "filter /src/hero.bmp -o " + t + ".bin \"ID_BMP_HERO x\" /src/hero " + t +
                                           " $/src/hero.bmp -error " + t + ".err");
    EXPECT_EQ(launches[0].showErrorBox, 0);
    EXPECT_EQ(launches[0].wait, 1);
    EXPECT_EQ(launches[1].args[0], "/src/my \"evil\" file.bmp");  // still one argument
    EXPECT_EQ(launches[1].args.size(), 9u);
    EXPECT_NE(m_Ui.Messages().find("  ID_BMP_HERO: [filter /src/hero.bmp -o "), std::string::npos);
    // The error file is shown indented, a long line split, then deleted; a
    // missing one is said to be missing.
    EXPECT_NE(m_Ui.Messages().find("      filter says hi\n    " + std::string(78, 'w') + "\n    " +
                                   std::string(22, 'w') + "\n"),
              std::string::npos)
        << m_Ui.Messages();
    EXPECT_FALSE(fs::exists(t + ".err"));  // copied and deleted
    EXPECT_NE(m_Ui.Messages().find("      error output file " + dir.string() + "/00/bmp01024.err not found.\n"),
              std::string::npos)
        << m_Ui.Messages();

    // Asked: the dialog starts from the profile and writes the confirmed values back.
    launches.clear();
    DObGetProfile().WriteString("RecursiveFilter", "Executable", "stored");
    // The callback edits the page while the sheet is open, and true confirms the sheet afterwards.
    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        auto* page = static_cast<CDlgRecursiveFilter*>(sheet.pages.at(0));
        EXPECT_EQ(page->m_Executable, "stored");
        EXPECT_EQ(page->m_FileNameFilter, "*.*");
        // As a prefix this matches ID_BMP_HERO but not ID_BMP_EVIL, hence the single launch below.
        page->m_IDNameFilter = "ID_BMP_H";
        page->m_Arguments = "$3";
    });
    CProgress asked;
    bitmaps->RecursiveFilter(asked, 1, "", "", "", "", 0);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, "stored");
    EXPECT_EQ(launches[0].args[0], "ID_BMP_HERO");
    EXPECT_EQ(DObGetProfile().GetString("RecursiveFilter", "IDName", ""), "ID_BMP_H");
    CProgress cancelled;
    bitmaps->RecursiveFilter(cancelled, 1, "", "", "", "", 0);  // unscripted sheet: cancelled
    // The list was not cleared after the confirmed run, so a count still at one means the
    // cancelled run launched nothing.
    EXPECT_EQ(launches.size(), 1u);
    fs::remove_all(dir);
}

TEST_F(ProjectTest, DefaultFilesAreCreatedOnlyWhenConfirmed)
{
    CSelectingDocument doc;
    NewProject();
    m_pRoot->SetDocument(&doc);
    fs::path dir = fs::temp_directory_path() / ("rz_default_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "new.bas").string();
    CDObFile* file = AddFile(Group("Script"), "new", path.c_str());

    EXPECT_EQ(file->PrepareDefaultFile(), TAV_FAILURE);  // unanswered: No
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(m_Ui.BoxTexts().back(), "The file '" + path + "' does not exist.\r\nDo you want to create it?");
    m_Ui.Answer({TavAnswer::Yes});
    EXPECT_EQ(file->PrepareDefaultFile(), TAV_SUCCESS);
    const std::string rule = "//" + std::string(63, '-') + "\n";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), rule + "//\tDefault resource file \"Script\"\n" + rule);
    EXPECT_EQ(doc.log, "Script " + file->GetIDName() + " '" + path + "' created");
    // Drops the earlier question, so that the check for no boxes speaks for the next call alone.
    m_Ui.Clear();
    EXPECT_EQ(file->PrepareDefaultFile(), TAV_SUCCESS);  // exists: nothing asked
    EXPECT_TRUE(m_Ui.Boxes().empty());
    file->Edit();
    EXPECT_EQ(doc.opened, path + TavFormat(" %u", file->GetID()));

    CDObFile* empty = AddFile(Group("Script"), "empty", "");
    EXPECT_EQ(empty->PrepareDefaultFile(), TAV_FAILURE);
    EXPECT_EQ(empty->CreateDefaultFile(), TAV_FAILURE);
    empty->Edit();  // no path: the properties instead
    EXPECT_EQ(m_Ui.SheetsRun(), 1);

    // The folder "no" does not exist, and opening a file for writing does not create its parents,
    // so the creation fails.
    CDObFile* unwritable = AddFile(Group("Script"), "x", (dir / "no" / "such.bas").string().c_str());
    EXPECT_EQ(unwritable->CreateDefaultFile(), TAV_FAILURE);
    EXPECT_EQ(m_Ui.BoxTexts().back().substr(0, 27), "The file cannot be opened: ");
    m_pRoot->SetDocument(nullptr);
    fs::remove_all(dir);
}

// A value of -1 means not set, and the lookup goes on to the parent: the file takes archive 2 from
// the group, two levels up. Compression is -1 all the way up and stays -1 until the folder sets 0,
// which counts as a real value and ends the search.
TEST_F(ProjectTest, InfoRecordsInheritAndAreCreatedByType)
{
    NewProject();
    CDObGroup* bitmaps = Group("Bitmap");
    CDObFolder* folder = AddFolder(bitmaps, "folder");
    CDObFile* file = AddFile(folder, "f", "f.bmp");
    bitmaps->GetInfo()->SetArchiveIndex(2);
    CDObInfo* info = file->GetInfo();
    EXPECT_EQ(info->GetActiveArchiveIndex(file), 2);
    EXPECT_EQ(info->GetActiveCompression(file), -1);
    folder->GetInfo()->SetCompression(0);
    EXPECT_EQ(info->GetActiveCompression(file), 0);
    info->SetArchiveIndex(1);
    EXPECT_EQ(info->GetActiveArchiveIndex(file), 1);
    info->SetArchiveIndex(0);
    EXPECT_EQ(info->GetActiveArchiveIndex(file), 0);  // no inheritance; the linker rejects it

    // Bitmap is registered with an info class of its own; the other names fall back to the base
    // class, and the result is not null for any of them.
    struct {
        const char* type;
        const char* className;
    } cases[] = {{"Bitmap", "CDObInfoFake"}, {"Script", "CDObInfo"}, {"CDObInfo", "CDObInfo"},
                 {"NoInfo", "CDObInfo"},     {"Palette", "CDObInfo"}};
    for (auto& c : cases) {
        // The caller owns the created record, so the pointer deletes it.
        std::unique_ptr<CDObInfo> created(CDObInfo::DynCreate(c.type));
        ASSERT_NE(created, nullptr);
        EXPECT_STREQ(created->GetRuntimeClass()->m_lpszClassName, c.className) << c.type;
    }
}

TEST_F(ProjectTest, FilePageShowsTheAbsolutePathAndStoresTheRelativeForm)
{
    NewProject();
    m_pRoot->m_SourceDir[0] = "/src/";
    m_pRoot->m_BuildDir = "/build/";
    CDObFile* file = AddFile(Group("Bitmap"), "f", "$SOURCEDIR1/old.bmp");
    file->SetID(1000);
    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        // A failed ASSERT in a callback leaves just the callback; the test itself goes on after
        // the sheet closes.
        ASSERT_EQ(sheet.pages.size(), 3u);
        auto* page = dynamic_cast<CDlgPageDObFile*>(sheet.pages[1]);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->m_Path, "/src/old.bmp");
        EXPECT_EQ(page->m_TargetName, "/build/08/bmp01000");
        EXPECT_EQ(page->m_DefaultExtension, "bmp");
        // Lies below the first source directory, "/src/", so it is stored with $SOURCEDIR1 in
        // place of that part.
        page->m_Path = "/src/sprites/new.bmp";
    });
    EXPECT_EQ(file->EditProperties(), TAV_SUCCESS);
    EXPECT_EQ(file->GetPath(), "$SOURCEDIR1/sprites/new.bmp");

    // A name stored without a placeholder shows as the build takes it, in
    // the project's folder, and keeps its stored form when left as shown.
    m_pRoot->m_ProjectFolder = "/games/p";
    CDObFile* own = AddFile(Group("Bitmap"), "g", "./art/g.bmp");
    m_Ui.AnswerSheet(true, [](CTavPropertySheet& sheet) {
        auto* page = dynamic_cast<CDlgPageDObFile*>(sheet.pages[1]);
        ASSERT_NE(page, nullptr);
        // The leading "./" is dropped and the rest is joined to the project folder with a slash.
        EXPECT_EQ(page->m_Path, "/games/p/art/g.bmp");
    });
    EXPECT_EQ(own->EditProperties(), TAV_SUCCESS);
    EXPECT_EQ(own->GetPath(), "./art/g.bmp");
}
