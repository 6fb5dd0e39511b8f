/*
 * Drives the functions that tidy paths and ID names, convert file names between absolute and
 * placeholder form, and browse for files. Most tests walk a table of inputs and expected texts.
 * The conversions get their directories from a given TavProjectDirectories, from a CDObRoot, or
 * from the root that TavSetProjectRoot made the open project. That last one is shared between
 * tests, so a test that sets it must reset it or let its root die before it ends. The browsing
 * tests answer the file dialogs from a scripted UI and check what was asked.
 */
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "ProjView/Names.h"
#include "TavScriptedUi.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// One row of a plain text table. A C string ends at its first zero byte, so the test that needs an
// embedded zero has a struct of its own with a std::string.
struct Case {
    const char* input;
    const char* expected;
};

// The backslashes matter: the tests expect "C:/proj/src/sprites/a.bmp" to match this source
// directory, so the comparison has to treat both separators alike.
TavProjectDirectories ProjectDirs()
{
    TavProjectDirectories dirs;
    dirs.m_BuildDir = "C:\\proj\\build\\";
    dirs.m_SourceDir[0] = "C:\\proj\\src\\";
    return dirs;
}

// Copies the directories only. The project folder is left alone, so the caller must set it when
// relative directories are to be resolved.
void RootWith(CDObRoot& root, const TavProjectDirectories& dirs)
{
    root.m_BuildDir = dirs.m_BuildDir;
    root.m_TargetDir = dirs.m_TargetDir;
    for (int i = 0; i < CDObRoot::sourceDirCount; ++i)
        root.m_SourceDir[i] = dirs.m_SourceDir[i];
}

}  // namespace

TEST(Names, MakeValidPath)
{
    // The closing slash is added only where it is missing. The empty path stays empty, because a
    // lone slash would turn "not set" into the file system's root.
    const Case cases[] = {
        {"", ""},
        {"c:/data/src", "c:/data/src/"},
        {"c:\\data\\src\\", "c:/data/src/"},
        {"/home/designer/src", "/home/designer/src/"},
        {"/home/designer/src/", "/home/designer/src/"},
        {"sub\\dir", "sub/dir/"},
    };
    for (const Case& c : cases) {
        std::string path = c.input;
        MakeValidPath(path);
        EXPECT_EQ(path, c.expected) << c.input;
    }
}

TEST(Names, MakeValidIDName)
{
    // The prefix is recognised in either case, so "id_hero" does not become "ID_ID_HERO", but "ID"
    // without its underscore still gets one. Blanks, hyphens and bytes above ASCII survive, so the
    // result need not be an identifier; MakeValidHeaderIDName is tested for that below.
    const Case cases[] = {
        {"hero", "ID_HERO"},       {"id_hero", "ID_HERO"},   {"ID_HERO", "ID_HERO"},
        {"", "ID_UNKNOWN"},        {"big hero", "ID_BIG HERO"}, {"Id_x-1", "ID_X-1"},
        {"ID", "ID_ID"},           {"\xe4rger", "ID_\xe4RGER"},
    };
    for (const Case& c : cases) {
        std::string name = c.input;
        MakeValidIDName(name);
        EXPECT_EQ(name, c.expected) << c.input;
    }
}

TEST(Names, IdentifierCharactersAndIdentifiers)
{
    // The zero-byte row passes its length of 3, as the string would otherwise end after "A". Each
    // bad byte becomes one underscore.
    const struct {
        std::string input;
        const char* made;
        bool identifier;  // the input as it is
    } cases[] = {
        {"HERO_2", "HERO_2", true},
        {"SP ACE", "SP_ACE", false},
        {"A\nB\tC\rD", "A_B_C_D", false},
        {"QUO\"TE'S", "QUO_TE_S", false},
        {"X-1.V2", "X_1_V2", false},
        {"\xe4RGER", "_RGER", false},
        {std::string("A\0B", 3), "A_B", false},
        {"2ND", "2ND", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsIdentifier(c.input), c.identifier) << c.input;
        std::string made = c.input;
        MakeIdentifierCharacters(made);
        EXPECT_EQ(made, c.made) << c.input;
        // Good characters alone do not make an identifier: "2ND" starts with a digit and "" has
        // nothing in it. With the prefix they become "ID_2ND" and "ID_", which both pass.
        EXPECT_TRUE(IsIdentifier("ID_" + made)) << c.input;
    }
}

// Every way an ID name comes in ends as a name a header can hold: the cases
// that once reached a header and broke every later build among them.
TEST(Names, GivenIDNamesBecomeIdentifiers)
{
    // Neighbouring bad characters are not merged. In "hero;#define X" the semicolon and the hash
    // give two underscores and the blank a third, hence "ID_HERO__DEFINE_X". In "ID__RGER" the
    // first underscore belongs to the prefix and the second replaces the byte.
    const Case cases[] = {
        {"ID_BIN_MY FILE", "ID_BIN_MY_FILE"}, {"ID_A-B", "ID_A_B"},     {"ID_BIN_A<B>C", "ID_BIN_A_B_C"},
        {"id_x.y", "ID_X_Y"},                 {"2nd", "ID_2ND"},        {"", "ID_UNKNOWN"},
        {"a\nb\"c", "ID_A_B_C"},             {"\xe4rger", "ID__RGER"}, {"ID_HERO_2", "ID_HERO_2"},
        {"hero;#define X", "ID_HERO__DEFINE_X"},
    };
    for (const Case& c : cases) {
        std::string name = c.input;
        MakeValidHeaderIDName(name);
        EXPECT_EQ(name, c.expected) << c.input;
        EXPECT_TRUE(IsIdentifier(name)) << c.input;
    }
}

TEST(Names, MakeValidFilename)
{
    // The extension is added only to a name without a dot, and a dot in a folder counts too:
    // "old.dir\hero" gets its slash changed but no ".bmp". A dot leading the extension is not
    // doubled, and a null or empty extension adds nothing.
    struct {
        const char* name;
        const char* extension;
        const char* expected;
    } cases[] = {
        {"hero", "bmp", "hero.bmp"},
        {"hero", ".bmp", "hero.bmp"},
        {"hero.gif", "bmp", "hero.gif"},
        {"old.dir\\hero", "bmp", "old.dir/hero"},
        {"sprites\\hero", "bmp", "sprites/hero.bmp"},
        {"hero", nullptr, "hero"},
        {"hero", "", "hero"},
        {"", "bmp", ""},
    };
    for (const auto& c : cases) {
        std::string name = c.name;
        TavMakeValidFilename(name, c.extension);
        EXPECT_EQ(name, c.expected) << c.name;
    }
}

TEST(Names, AbsoluteToRelativeAndBack)
{
    // The way back does not restore the original spelling: a converted name returns with forward
    // slashes, while a name that matched no directory is left untouched, backslashes included.
    const TavProjectDirectories dirs = ProjectDirs();
    struct {
        const char* absolute;
        const char* relative;
        const char* back;  // the absolute form after converting there and back
    } cases[] = {
        {"C:\\proj\\src\\a.bmp", "$SOURCEDIR1/a.bmp", "C:/proj/src/a.bmp"},
        {"C:/proj/src/sprites/a.bmp", "$SOURCEDIR1/sprites/a.bmp", "C:/proj/src/sprites/a.bmp"},
        {"C:\\proj\\build\\01\\BMP01001", "$BUILDDIR/01/BMP01001", "C:/proj/build/01/BMP01001"},
        // Case-sensitive: a lower-case drive letter does not match.
        {"c:\\proj\\src\\a.bmp", "c:\\proj\\src\\a.bmp", "c:\\proj\\src\\a.bmp"},
        {"/elsewhere/a.bmp", "/elsewhere/a.bmp", "/elsewhere/a.bmp"},
    };
    for (const auto& c : cases) {
        std::string name = c.absolute;
        TavFilenameAbsToRel(name, &dirs);
        EXPECT_EQ(name, c.relative) << c.absolute;
        // Runs on the result of the first conversion, so a wrong relative name also shows up here.
        TavFilenameRelToAbs(name, &dirs);
        EXPECT_EQ(name, c.back) << c.absolute;
    }
}

TEST(Names, DirectoriesAreTriedInOrderAndEmptyOnesSkipped)
{
    // Slots 1 and 2 stay empty between the used ones. An empty prefix would match every name, so
    // they must be passed over for the "/q/lang/" name to reach slot 3, whose placeholder is
    // $SOURCEDIR4 because placeholders count from 1.
    TavProjectDirectories dirs;
    dirs.m_BuildDir = "/p/";
    dirs.m_TargetDir = "/p/target/";
    dirs.m_SourceDir[0] = "/p/src/";
    dirs.m_SourceDir[3] = "/q/lang/";
    // The build directory is a prefix of the others and is tried first.
    std::string name = "/p/src/a.bmp";
    TavFilenameAbsToRel(name, &dirs);
    EXPECT_EQ(name, "$BUILDDIR/src/a.bmp");

    name = "/q/lang/de/a.bas";
    TavFilenameAbsToRel(name, &dirs);
    EXPECT_EQ(name, "$SOURCEDIR4/de/a.bas");

    // A directory stored without its separator does not swallow a longer name.
    dirs = TavProjectDirectories{};
    dirs.m_SourceDir[0] = "/p/src";
    name = "/p/src2/a.bmp";
    TavFilenameAbsToRel(name, &dirs);
    EXPECT_EQ(name, "/p/src2/a.bmp");
    name = "/p/src/a.bmp";
    // The separator missing from the setting is supplied in both directions: the placeholder is
    // followed by a single slash, and so is the directory on the way back.
    TavFilenameAbsToRel(name, &dirs);
    EXPECT_EQ(name, "$SOURCEDIR1/a.bmp");
    TavFilenameRelToAbs(name, &dirs);
    EXPECT_EQ(name, "/p/src/a.bmp");
}

TEST(Names, RelativeToAbsolute)
{
    TavProjectDirectories dirs;
    dirs.m_BuildDir = "/p/build/";
    dirs.m_TargetDir = "/p/target/";
    for (int i = 0; i < 6; ++i)
        dirs.m_SourceDir[i] = "/p/src" + std::to_string(i + 1) + "/";
    // With the third directory empty, "$SOURCEDIR3/a.bmp" must lose its slash along with the
    // placeholder. Keeping it would give "/a.bmp", a file in the root directory.
    dirs.m_SourceDir[2].clear();
    // $PROJECTDIR stands for the first source directory. Placeholders are case-sensitive and end
    // at 6, so "$sourcedir1" and "$SOURCEDIR7" are ordinary text. Names without a placeholder keep
    // even their backslashes.
    const Case cases[] = {
        {"$BUILDDIR/01/x", "/p/build/01/x"},
        {"$TARGETDIR/game.wad", "/p/target/game.wad"},
        {"$SOURCEDIR1/sprites\\a.bmp", "/p/src1/sprites/a.bmp"},
        {"$SOURCEDIR6/a.bas", "/p/src6/a.bas"},
        {"$PROJECTDIR/a.bmp", "/p/src1/a.bmp"},
        {"$SOURCEDIR3/a.bmp", "a.bmp"},  // empty directory setting
        {"$sourcedir1/a.bmp", "$sourcedir1/a.bmp"},
        {"$SOURCEDIR7/a.bmp", "$SOURCEDIR7/a.bmp"},
        {"sub\\a.bmp", "sub\\a.bmp"},
        {"U:\\project\\a.bmp", "U:\\project\\a.bmp"},
    };
    for (const Case& c : cases) {
        std::string name = c.input;
        TavFilenameRelToAbs(name, &dirs);
        EXPECT_EQ(name, c.expected) << c.input;
    }
    // A root's directories, read in place, convert alike: given, and as the
    // open project.
    CDObRoot root;
    RootWith(root, dirs);
    for (const Case& c : cases)
        EXPECT_EQ(TavAbsoluteFilename(c.input, &root), c.expected) << c.input << " (root)";
    // The overload without a directories argument reads the open project, so the root has to be
    // set first.
    TavSetProjectRoot(&root);
    for (const Case& c : cases) {
        std::string name = c.input;
        TavFilenameRelToAbs(name);
        EXPECT_EQ(name, c.expected) << c.input << " (open project)";
    }
    // Closes the project before the null case. There a null root leaves the placeholder in the
    // name.
    TavSetProjectRoot(nullptr);
    EXPECT_EQ(TavAbsoluteFilename("$SOURCEDIR1/a.bmp", nullptr), "$SOURCEDIR1/a.bmp") << "no root";
}

// Relative directories lie in the root's project folder, whatever the
// current folder: names come out whole in both directions and the target
// names of the binaries too; a root with no folder keeps them as they are.
TEST(Names, RelativeDirectoriesLieInTheProjectFolder)
{
    // The settings mix relative, absolute, placeholder and drive-letter directories, since just
    // the relative ones may be joined to the folder. The folder itself has no closing slash.
    CDObRoot root;
    root.m_ProjectFolder = "/games/p";
    root.m_BuildDir = "build/";
    root.m_TargetDir = "/elsewhere/target/";
    root.m_SourceDir[0] = "./";
    root.m_SourceDir[1] = "art\\sub/";
    root.m_SourceDir[2] = "../shared/";
    root.m_SourceDir[3] = "$BUILDDIR/";
    root.m_SourceDir[4] = "U:\\project\\";
    // A resolved directory ends in a slash even when its setting did not, as "build" shows. The
    // empty setting stays empty and does not turn into the project folder.
    const struct {
        const char* dir;
        const char* resolved;
    } dirs[] = {
        {"./", "/games/p/"},          {"art\\sub/", "/games/p/art/sub/"},
        {"../shared/", "/games/shared/"}, {"build", "/games/p/build/"},
        {"/elsewhere/target/", "/elsewhere/target/"}, {"$BUILDDIR/", "$BUILDDIR/"},
        {"U:\\project\\", "U:\\project\\"}, {"", ""},
    };
    for (const auto& d : dirs)
        EXPECT_EQ(TavRootDirectory(d.dir, &root), d.resolved) << d.dir;
    // The parent step is worked out in the text, so "/games/p" with "../shared/" gives
    // "/games/shared/". $SOURCEDIR6 has no directory: dropping the placeholder leaves "a.bmp",
    // which then lies in the folder like other bare names.
    const Case names[] = {
        {"$SOURCEDIR1/pictures/a.bmp", "/games/p/pictures/a.bmp"},
        {"$PROJECTDIR/a.bmp", "/games/p/a.bmp"},
        {"$SOURCEDIR2/a.bmp", "/games/p/art/sub/a.bmp"},
        {"$SOURCEDIR3/a.bmp", "/games/shared/a.bmp"},
        {"$BUILDDIR/08/bmp01000.pal", "/games/p/build/08/bmp01000.pal"},
        {"$TARGETDIR/game.wad", "/elsewhere/target/game.wad"},
        // Names stored without a placeholder lie in the folder too.
        {"./pictures/a.bmp", "/games/p/pictures/a.bmp"},
        {"pictures\\a.bmp", "/games/p/pictures/a.bmp"},
        {"../shared/a.bmp", "/games/shared/a.bmp"},
        {"$SOURCEDIR6/a.bmp", "/games/p/a.bmp"},  // no directory set
        {"/abs/a.bmp", "/abs/a.bmp"},
        {"U:\\project\\a.bmp", "U:\\project\\a.bmp"},
    };
    for (const Case& c : names)
        EXPECT_EQ(TavAbsoluteFilename(c.input, &root), c.expected) << c.input;
    // Back: an absolute name below a relative directory takes its placeholder.
    std::optional<TavProjectDirectories> resolved = TavGetProjectDirectories(&root);
    // Must hold before the optional is dereferenced. The resolved directories are needed here
    // because an absolute name could never start with a setting such as "./".
    ASSERT_TRUE(resolved);
    // The first source directory resolves to "/games/p/", which contains the build directory.
    // "/games/p/build/08/x.pal" still takes $BUILDDIR because the build directory is tried first.
    const Case back[] = {
        {"/games/p/build/08/x.pal", "$BUILDDIR/08/x.pal"},
        {"/games/p/pictures/a.bmp", "$SOURCEDIR1/pictures/a.bmp"},
        {"/games/shared/a.bmp", "$SOURCEDIR3/a.bmp"},
        {"/games/other/a.bmp", "/games/other/a.bmp"},
    };
    for (const Case& c : back) {
        std::string name = c.input;
        TavFilenameAbsToRel(name, &*resolved);
        EXPECT_EQ(name, c.expected) << c.input;
    }
    // Without a folder (a project never saved) they stay relative.
    root.m_ProjectFolder.clear();
    // A directory put in for a placeholder gets forward slashes even without a folder, whereas the
    // name in the next check comes back unchanged with its "./".
    EXPECT_EQ(TavAbsoluteFilename("$SOURCEDIR2/a.bmp", &root), "art/sub/a.bmp");
    EXPECT_EQ(TavAbsoluteFilename("./pictures/a.bmp", &root), "./pictures/a.bmp");
    EXPECT_EQ(TavGetProjectDirectories(&root)->m_BuildDir, "build/");
    EXPECT_EQ(TavProjectFolderOf("/games/p/game.pro"), "/games/p");
    // The folder comes out with "." and ".." worked out and without a closing slash.
    EXPECT_EQ(TavProjectFolderOf("/games/p/../q/./game.pro"), "/games/q");
}

TEST(Names, ConversionsFollowTheOpenProject)
{
    std::string name = "$SOURCEDIR1/a.bmp";
    TavFilenameRelToAbs(name);  // no project open
    EXPECT_EQ(name, "$SOURCEDIR1/a.bmp");

    {
        // The scope ends the root's life while its project is still open. The checks after it show
        // that the pointer was cleared; otherwise later conversions would read a destroyed root.
        CDObRoot root;
        RootWith(root, ProjectDirs());
        TavSetProjectRoot(&root);
        TavFilenameRelToAbs(name);
        EXPECT_EQ(name, "C:/proj/src/a.bmp");
        TavFilenameAbsToRel(name);
        EXPECT_EQ(name, "$SOURCEDIR1/a.bmp");
    }  // the root's end closes the project
    EXPECT_EQ(TavGetProjectRoot(), nullptr);
    TavFilenameRelToAbs(name);
    EXPECT_EQ(name, "$SOURCEDIR1/a.bmp");
    name = "C:/proj/src/a.bmp";
    TavFilenameAbsToRel(name);
    EXPECT_EQ(name, "C:/proj/src/a.bmp");
}

TEST(Names, NumericSuffix)
{
    // The length counts the characters before the digits. It tells "Tree" from a real zero suffix:
    // both "Tree" and "T0" yield 0, but the length of "T0" is 1, shorter than the name. Digits too
    // large for an int stop at INT_MAX.
    struct {
        const char* name;
        int value;
        int length;
    } cases[] = {
        {"Tree7", 7, 4},  {"Tree", 0, 4},   {"Tree12", 12, 4},  {"", 0, 0},
        {"42", 42, 0},    {"T0", 0, 1},     {"Tree99999999999999999999", INT_MAX, 4},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a call that leaves the length unset fails.
        int length = -1;
        EXPECT_EQ(TavGetNumericSuffix(c.name, length), c.value) << c.name;
        EXPECT_EQ(length, c.length) << c.name;
    }
}

TEST(Names, DriveLetterPaths)
{
    // A letter, a colon and a separator of either kind are accepted. "1:/x" fails on its first
    // character, and "a" is too short to hold a colon.
    EXPECT_TRUE(TavIsDriveLetterPath("U:\\project\\target\\"));
    EXPECT_TRUE(TavIsDriveLetterPath("c:/data"));
    EXPECT_FALSE(TavIsDriveLetterPath("/home/u"));
    EXPECT_FALSE(TavIsDriveLetterPath("1:/x"));
    EXPECT_FALSE(TavIsDriveLetterPath("a"));
}

namespace {

// Records the dialogs asked for and the data exchanges of the browsing dialog.
class CRecordingUi : public CTavScriptedUi {
public:
    // Notes the request before passing it on, so cancelled dialogs are recorded too.
    std::optional<std::string> BrowseForFile(const TavFileDialog& dialog) override
    {
        m_Requests.push_back(dialog);
        return CTavScriptedUi::BrowseForFile(dialog);
    }
    std::vector<TavFileDialog> m_Requests;
};

// Logs one letter per exchange, S for saving the controls and R for refreshing them, so a single
// string comparison checks both number and order.
class CPage : public CTavDialogData {
public:
    void UpdateData(bool save) override { m_Log += save ? 'S' : 'R'; }
    std::string m_Log;
};

}  // namespace

TEST(Names, BrowseForFilename)
{
    // The UI is not passed to the calls below; being alive is enough for it to receive their
    // dialogs.
    CRecordingUi ui;
    CPage page;
    const char* filter = "Program files (*.exe)|*.exe|All files (*.*)|*.*||";

    // Cancel: the name stays, the controls are not refreshed.
    std::string name;
    EXPECT_FALSE(BrowseForFilename(name, &page, "exe", filter));
    EXPECT_EQ(name, "");
    EXPECT_EQ(page.m_Log, "S");
    // Stops the test here on a mismatch, as the next checks index the vector.
    ASSERT_EQ(ui.m_Requests.size(), 1u);
    // With no name to start from, the dialog opens with a pattern built from the extension.
    EXPECT_EQ(ui.m_Requests[0].initialName, "*.exe");
    EXPECT_EQ(ui.m_Requests[0].defaultExtension, "exe");
    EXPECT_EQ(ui.m_Requests[0].filter, filter);
    EXPECT_TRUE(ui.m_Requests[0].open);

    // OK: the chosen path made valid with the extension.
    page.m_Log.clear();
    name = "/opt/tools/";
    ui.AnswerFile("/opt/tools/lexbake");
    EXPECT_TRUE(BrowseForFilename(name, &page, "exe", filter));
    EXPECT_EQ(name, "/opt/tools/lexbake.exe");
    EXPECT_EQ(page.m_Log, "SR");
    // The closing slash is taken off the starting name.
    EXPECT_EQ(ui.m_Requests[1].initialName, "/opt/tools");
    EXPECT_TRUE(ui.Boxes().empty());

    // Without a dialog.
    ui.AnswerFile("C:\\tools\\paint.exe");
    EXPECT_TRUE(BrowseForFilename(name, nullptr, "exe", filter));
    EXPECT_EQ(name, "C:/tools/paint.exe");
}

TEST(Names, BrowseForFilenameMulti)
{
    CRecordingUi ui;
    // Cancelling gives no value at all, which a caller can tell from an empty list.
    EXPECT_FALSE(BrowseForFilenameMulti("*.bmp", "bmp", "*.bmp||").has_value());
    ASSERT_EQ(ui.m_Requests.size(), 1u);
    EXPECT_EQ(ui.m_Requests[0].title, "Multiple File Browser");
    EXPECT_TRUE(ui.m_Requests[0].multiple);
    EXPECT_EQ(ui.m_Requests[0].initialName, "*.bmp");

    ui.AnswerFile("/src/a.bmp");
    auto chosen = BrowseForFilenameMulti("*.bmp", "bmp", "*.bmp||");
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, std::vector<std::string>{"/src/a.bmp"});
}
