// A document's file changed by another program: told from the document's
// own saves by its bytes, named by what differs (settings and objects, in
// either form of the file), and read again in place of the tree, which stays
// as it was when the file does not read.
#include "DocFixture.h"

#include "Tavdoc/DiskCopy.h"
#include "Tavdoc/ProjectChanges.h"

#include <regex>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string DemoText()
{
    return ReadFile(std::string(RZ_SOURCE_DIR) + "/examples/demo/demo.pro");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Writes a new file and renames it over `path`, as editors and the command
// line save.
void ReplaceByRename(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".new";
    std::ofstream(temp, std::ios::binary) << text;
    ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0);
}

using Names = std::vector<std::string>;

}  // namespace

TEST(ProjectChangesTest, NamesTheSettingsAndObjectsThatDiffer)
{
    const std::string demo = DemoText();
    const size_t heroBegin = demo.find("      <@+5>");
    const size_t heroEnd = demo.find("<@-5>\n") + 6;
    ASSERT_NE(heroBegin, std::string::npos);
    // The verbose form's names taken out: what the compact form holds.
    const std::string compact = std::regex_replace(demo, std::regex("\n *[A-Za-z0-9_]+ = "), " ");
    ASSERT_NE(compact.size(), demo.size());
    struct Case {
        const char* what;
        std::string after;
        Names settings, changed, added, removed;
    } cases[] = {
        {"the other form of the same project", compact, {}, {}, {}, {}},
        {"a root setting", Replaced(demo, "ServerArgs = <target/demo2.wad>", "ServerArgs = <target/b.wad>"),
         {"ServerArgs"}, {}, {}, {}},
        {"an archive and the startup resource",
         Replaced(Replaced(demo, "Archive1 = <demo2.wad>", "Archive1 = <other.wad>"), "<1014>", "<1002>"),
         {"the startup resource", "Archive2"}, {}, {}, {}},
        {"a file's source", Replaced(demo, "sprites/hero.bmp", "sprites/hero2.bmp"), {}, {"Bitmap/sprites/hero"}, {},
         {}},
        {"a renamed file", Replaced(demo, "<hero> <1002>", "<knight> <1002>"), {}, {"Bitmap/sprites/knight"}, {}, {}},
        {"a removed file", demo.substr(0, heroBegin) + demo.substr(heroEnd), {}, {}, {}, {"Bitmap/sprites/hero"}},
        {"an added file",
         demo.substr(0, heroEnd) +
             Replaced(Replaced(demo.substr(heroBegin, heroEnd - heroBegin), "<hero> <1002> <ID_BMP_HERO>",
                               "<twin> <1099> <ID_BMP_TWIN>"),
                      "<@-5>", "<@-99>") +
             demo.substr(heroEnd),
         {}, {}, {"Bitmap/sprites/twin"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TavProjectChanges changes = TavCompareProjectTexts(demo, c.after);
        EXPECT_FALSE(changes.unreadable);
        EXPECT_EQ(changes.settings, c.settings);
        EXPECT_EQ(changes.changed, c.changed);
        EXPECT_EQ(changes.added, c.added);
        EXPECT_EQ(changes.removed, c.removed);
    }
    EXPECT_EQ(TavDescribeProjectChanges(TavCompareProjectTexts(
                  demo, Replaced(Replaced(demo, "<target/demo2.wad>", "<b.wad>"), "sprites/hero.bmp", "h.bmp"))),
              "the setting ServerArgs; changed: Bitmap/sprites/hero");

    // A text cut short or no project at all is never taken for the same.
    for (const std::string& bad : {demo.substr(0, demo.size() / 2), std::string("not a project"), std::string()}) {
        const TavProjectChanges changes = TavCompareProjectTexts(demo, bad);
        EXPECT_TRUE(changes.unreadable);
        EXPECT_FALSE(changes.None());
        EXPECT_EQ(TavDescribeProjectChanges(changes), "the file on disk is no longer a project file that reads");
    }
}

TEST(DiskCopyTest, ComparesTheFileWithTheBytesKept)
{
    const fs::path dir = fs::temp_directory_path() / ("rz_diskcopy_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = (dir / "a.txt").string();
    CTavDiskCopy copy;
    EXPECT_EQ(copy.Compare(path), CTavDiskCopy::State::unknown);
    std::ofstream(path, std::ios::binary) << "one";
    ASSERT_TRUE(copy.KeepFile(path));
    EXPECT_EQ(copy.Compare(path), CTavDiskCopy::State::same);
    // The same bytes under a new inode and time are no change.
    ReplaceByRename(path, "one");
    EXPECT_EQ(copy.Compare(path), CTavDiskCopy::State::same);
    ReplaceByRename(path, "two");
    std::string now;
    EXPECT_EQ(copy.Compare(path, &now), CTavDiskCopy::State::changed);
    EXPECT_EQ(now, "two");
    fs::remove(path);
    EXPECT_EQ(copy.Compare(path, &now), CTavDiskCopy::State::missing);
    EXPECT_EQ(now, "");
    EXPECT_FALSE(copy.KeepFile(path));
    EXPECT_EQ(copy.Bytes(), "one");
    fs::create_directories(path);
    EXPECT_EQ(copy.Compare(path), CTavDiskCopy::State::unreadable);
    fs::remove_all(dir);
}

TEST_F(DocTest, AProjectChangedOnDiskIsToldFromItsOwnSaveAndReadsAgain)
{
    NewProject();
    AddSource(Group(), "hero.txt");
    ASSERT_EQ(Group()->GetChildList().front()->GetName(), "hero.txt");
    m_pDoc->GetRoot()->m_ServerArgs = "old-args";
    const std::string path = Path("p.pro");
    ASSERT_TRUE(m_pDoc->OnSaveDocument(path));
    EXPECT_EQ(m_pDoc->CompareWithDisk(), CTavDiskCopy::State::same);
    const std::string saved = ReadAll(path);
    EXPECT_EQ(m_pDoc->GetDiskCopy().Bytes(), saved);

    // Another program's save: the setting and a file's name changed.
    ReplaceByRename(path, Replaced(Replaced(saved, "<old-args>", "<new-args>"), "<hero.txt>", "<knight>"));
    std::string now;
    ASSERT_EQ(m_pDoc->CompareWithDisk(&now), CTavDiskCopy::State::changed);
    EXPECT_EQ(TavDescribeProjectChanges(TavCompareProjectTexts(m_pDoc->GetDiskCopy().Bytes(), now)),
              "the setting ServerArgs; changed: Standin/knight");
    m_pDoc->SetModifiedFlag(1);
    std::string error;
    ASSERT_TRUE(m_pDoc->ReloadFromDisk(&error)) << error;
    EXPECT_EQ(m_pDoc->GetRoot()->m_ServerArgs, "new-args");
    ASSERT_EQ(Group()->GetChildList().size(), 1u);
    EXPECT_EQ(Group()->GetChildList().front()->GetName(), "knight");
    EXPECT_EQ(TavGetObjectFromID(Group()->GetChildList().front()->GetID()), Group()->GetChildList().front());
    EXPECT_EQ(m_pDoc->IsModified(), 0);
    EXPECT_EQ(m_pDoc->CompareWithDisk(), CTavDiskCopy::State::same);

    // A file that does not read leaves the tree as it was.
    for (const std::string& bad : {saved.substr(0, saved.size() / 2), std::string("garbage")}) {
        ReplaceByRename(path, bad);
        EXPECT_FALSE(m_pDoc->ReloadFromDisk(&error));
        EXPECT_NE(error.find("cannot read project '" + path + "'"), std::string::npos) << error;
        EXPECT_EQ(m_pDoc->GetRoot()->m_ServerArgs, "new-args");
        ASSERT_EQ(Group()->GetChildList().size(), 1u);
        EXPECT_EQ(Group()->GetChildList().front()->GetName(), "knight");
        EXPECT_EQ(m_pDoc->CompareWithDisk(), CTavDiskCopy::State::changed);
    }
    // Its own save is the new disk copy.
    ASSERT_TRUE(m_pDoc->OnSaveDocument(path));
    EXPECT_EQ(m_pDoc->CompareWithDisk(), CTavDiskCopy::State::same);
}
