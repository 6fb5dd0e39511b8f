/*
 * Tests the settings file behind CTavProfile with real files in scratch directories. A write
 * changes the values in memory and saves the file at once, unless a batch is open; then the
 * outermost EndBatch saves. Tests therefore often write through one object and read through a
 * second on the same path, so that values in memory cannot hide what the file lacks. The default
 * path and the recent file list are covered as well.
 */
#include "TavApp/TavProfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A scratch directory removed with everything in it at the end of the test.
struct ScratchDir {
    // The process ID and the test's name keep runs side by side apart, and leftovers under the
    // same path are removed first.
    explicit ScratchDir(const char* name)
        : m_Path(fs::temp_directory_path() / ("rz_profile_" + std::to_string(::getpid()) + "_" + name))
    {
        fs::remove_all(m_Path);
        fs::create_directories(m_Path);
    }
    ~ScratchDir() { fs::remove_all(m_Path); }
    fs::path operator/(const char* name) const { return m_Path / name; }
    fs::path m_Path;
};

// Reads in binary mode, so line ends are compared exactly as they are on disk.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Numbers are held as text too, since the whole table goes through WriteProfileString.
struct Setting {
    const char* section;
    const char* key;
    const char* value;
};

// Every section and key the tool keeps in the profile, with values that test
// the file form: a time stamp ending in a line feed, paths with backslashes,
// blanks at the ends, quotes, '=' and ';' inside a value, an empty value.
const Setting kEverySetting[] = {
    {"UserProfile", "UserName", "DESIGNER"},
    {"UserProfile", "UserIsAdmin", "1"},
    {"Compilation", "Multithreaded", "0"},
    {"[LastProject]", "LastProject", "C:\\games\\quest\\quest.pro"},
    {"Tip", "StartUp", "0"},
    {"Tip", "FilePos", "1234"},
    {"Tip", "TimeStamp", "Sun Dec 20 05:36:12 2026\n"},
    {"RecursiveFilter", "Executable", "/usr/bin/filter tool"},
    {"RecursiveFilter", "IDName", "ID_*"},
    {"RecursiveFilter", "Filename", "*.*"},
    {"RecursiveFilter", "FilterArgs", "-in=$1 ; -out \"$2\""},
    {"RecursiveFilter", "FilterType", "1"},
    {"ResourceFinder", "FindString", "  hero  "},
    {"BitmapPlugin", "CompilerExe", "pixbake.exe"},
    {"BitmapPlugin", "CompilerArgs", "-quiet"},
    {"BitmapPlugin", "EditorExe", "mspaint.exe"},
    {"BasicPlugin", "CompilerExe", "lexbake.exe"},
    {"BasicPlugin", "CompilerArgs", "\"-quiet\""},
    {"BinaryPlugin", "CompilerExe", "sonbake.exe"},
    {"BinaryPlugin", "CompilerArgs", ""},
    {"ScriptEditFont", "lfHeight", "-15"},
    {"ScriptEditFont", "lfWidth", "0"},
    {"ScriptEditFont", "lfEscapement", "0"},
    {"ScriptEditFont", "lfOrientation", "0"},
    {"ScriptEditFont", "lfWeight", "700"},
    {"ScriptEditFont", "lfItalic", "0"},
    {"ScriptEditFont", "lfUnderline", "0"},
    {"ScriptEditFont", "lfStrikeOut", "0"},
    {"ScriptEditFont", "lfCharSet", "0"},
    {"ScriptEditFont", "lfOutPrecision", "0"},
    {"ScriptEditFont", "lfClipPrecision", "0"},
    {"ScriptEditFont", "lfQuality", "0"},
    {"ScriptEditFont", "lfPitchAndFamily", "0"},
    {"ScriptEditFont", "FaceName", "Arial"},
    {"Macros", "ExpandMacros", "1"},
    {"Recent File List", "File1", "/home/designer/quest.pro"},
    {"Recent File List", "File2", "C:\\old\\x.pro\\"},
};

}  // namespace

TEST(Profile, EverySectionAndKeySurvivesARoundTrip)
{
    ScratchDir dir("roundtrip");
    // The directory "sub" does not exist yet, so the first write has to create it.
    fs::path file = dir / "sub" / "rizuzida.ini";
    {
        CTavProfile profile(file.string());
        for (const Setting& s : kEverySetting)
            ASSERT_TRUE(profile.WriteProfileString(s.section, s.key, s.value)) << profile.LastError();
    }
    const std::string text = ReadText(file);
    // This section's name has brackets of its own, so its header line shows two pairs. Backslashes
    // in a plain value are not escaped.
    EXPECT_NE(text.find("\n[[LastProject]]\nLastProject=C:\\games\\quest\\quest.pro\n"), std::string::npos) << text;
    // A raw line feed would split the entry in two, so the value is put in quotes with the line
    // feed written as \n.
    EXPECT_NE(text.find("TimeStamp=\"Sun Dec 20 05:36:12 2026\\n\"\n"), std::string::npos) << text;

    // A new object has to take all its values from the file.
    CTavProfile again(file.string());
    // The default "<missing>" tells a lost key from the empty CompilerArgs of BinaryPlugin, which
    // must come back as an empty string.
    for (const Setting& s : kEverySetting)
        EXPECT_EQ(again.GetProfileString(s.section, s.key, "<missing>"), s.value) << s.section << "/" << s.key;
    // Sections keep the order in which they were first written.
    EXPECT_EQ(again.GetSections(),
              (std::vector<std::string>{"UserProfile", "Compilation", "[LastProject]", "Tip", "RecursiveFilter",
                                        "ResourceFinder", "BitmapPlugin", "BasicPlugin", "BinaryPlugin",
                                        "ScriptEditFont", "Macros", "Recent File List"}));
    EXPECT_EQ(again.GetProfileInt("ScriptEditFont", "lfHeight", 15), -15);
    // Written again, the file is the same byte for byte.
    EXPECT_EQ(again.Format(), text);
}

TEST(Profile, ABatchWritesTheFileOnceAtItsEnd)
{
    ScratchDir dir("batch");
    fs::path single = dir / "single.ini", batched = dir / "batched.ini";
    // Saves after each write and so provides the text that the batch has to match.
    CTavProfile one(single.string());
    for (const Setting& s : kEverySetting)
        ASSERT_TRUE(one.WriteProfileString(s.section, s.key, s.value));

    CTavProfile profile(batched.string());
    // Batches nest: after two begins, the first end only lowers the depth to one and succeeds
    // without touching the disk; the second one saves.
    profile.BeginBatch();
    profile.BeginBatch();
    for (const Setting& s : kEverySetting)
        ASSERT_TRUE(profile.WriteProfileString(s.section, s.key, s.value));
    EXPECT_TRUE(profile.EndBatch());
    EXPECT_FALSE(fs::exists(batched)) << "an inner end writes nothing";
    // Values written in an open batch can be read at once, from memory.
    EXPECT_EQ(profile.GetProfileString("UserProfile", "UserName"), "DESIGNER");
    EXPECT_TRUE(profile.EndBatch());
    EXPECT_EQ(ReadText(batched), ReadText(single));

    // A batch without writes leaves the file alone; a failing save is reported at the end.
    fs::remove(batched);
    // The file was removed just before, so a needless save by this empty batch would bring it
    // back.
    profile.BeginBatch();
    EXPECT_TRUE(profile.EndBatch());
    EXPECT_FALSE(fs::exists(batched));
    // The path runs through single.ini, a plain file, so no directory can be made there and the
    // save must fail.
    CTavProfile blocked((dir / "single.ini" / "below.ini").string());
    blocked.BeginBatch();
    // Succeeds because inside a batch only memory changes; the failure shows when the batch ends.
    EXPECT_TRUE(blocked.WriteProfileString("UserProfile", "UserName", "X"));
    EXPECT_FALSE(blocked.EndBatch());
    EXPECT_FALSE(blocked.LastError().empty());
}

// A save whose text the file already holds leaves the file alone (a safe
// write would put a new file in its place); a changed value is written.
TEST(Profile, ASaveOfUnchangedTextLeavesTheFile)
{
    ScratchDir dir("unchanged");
    const fs::path path = dir / "p.ini";
    CTavProfile profile(path.string());
    ASSERT_TRUE(profile.WriteProfileString("Options", "Multithreaded", "1"));
    // An old time stamp that any write would replace.
    const auto old = fs::file_time_type() + std::chrono::hours(24 * 365 * 40);
    fs::last_write_time(path, old);
    ASSERT_TRUE(profile.WriteProfileString("Options", "Multithreaded", "1"));
    // This object knows the text only from reading it, so it must recognise an unchanged save
    // without having written the file itself.
    CTavProfile again(path.string());
    ASSERT_TRUE(again.WriteProfileString("Options", "Multithreaded", "1"));
    EXPECT_EQ(fs::last_write_time(path), old);

    ASSERT_TRUE(again.WriteProfileString("Options", "Multithreaded", "0"));
    EXPECT_NE(fs::last_write_time(path), old);
    // The default 5 is neither the old nor the new value, so a 0 can only come from the file.
    EXPECT_EQ(CTavProfile(path.string()).GetProfileInt("Options", "Multithreaded", 5), 0);
    // A file changed by hand is written again even when the text in memory did not change.
    std::ofstream(path, std::ios::app) << "; note\n";
    // The text is compared with what the file holds now, not with the last save. This object read
    // the file before the note was added, so its save drops the note.
    ASSERT_TRUE(again.WriteProfileString("Options", "Multithreaded", "0"));
    EXPECT_EQ(ReadText(path).find("; note"), std::string::npos);
}

TEST(Profile, ReadsHandWrittenFilesAndKeepsTheirComments)
{
    ScratchDir dir("handwritten");
    fs::path file = dir / "rizuzida.ini";
    // Mixes what a person might type: Windows line ends, blanks around names and values, both
    // comment signs, a line without "=", and a quoted value with escapes.
    std::ofstream(file, std::ios::binary) << "; settings of the design tool\r\n"
                                             "[userprofile]\r\n"
                                             "  UserName =  ANNA \r\n"
                                             "# the flag\r\n"
                                             "UserIsAdmin = yes\r\n"
                                             "no key here\r\n"
                                             "\r\n"
                                             "[Tip]\r\n"
                                             "FilePos=-7\r\n"
                                             "StartUp=12abc\r\n"
                                             "Quoted=\"a\\tb\\q\"\r\n";
    CTavProfile profile(file.string());
    // Section and key are found whatever their case, and the blanks around the value are gone.
    EXPECT_EQ(profile.GetProfileString("UserProfile", "username"), "ANNA");
    // A number is read from the start of the value as far as it goes: "12abc" gives 12, "-7" keeps
    // its sign, and "yes" gives the default. 99 occurs nowhere in the file, so it always means the
    // default.
    struct {
        const char* section;
        const char* key;
        int expected;
    } numbers[] = {
        {"UserProfile", "UserIsAdmin", 99},  // no number: the default
        {"Tip", "FilePos", -7},
        {"Tip", "StartUp", 12},
        {"Tip", "Missing", 99},
        {"Nowhere", "FilePos", 99},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(profile.GetProfileInt(n.section, n.key, 99), n.expected) << n.key;
    // The escape \t becomes a tab, while the unknown \q keeps its backslash.
    EXPECT_EQ(profile.GetProfileString("Tip", "Quoted"), "a\tb\\q");
    EXPECT_FALSE(profile.HasKey("UserProfile", "no key here"));

    // "useradmin" is not the existing UserIsAdmin, so a new key is added. The section does match
    // in spite of its case and keeps its own spelling.
    ASSERT_TRUE(profile.WriteProfileInt("USERPROFILE", "useradmin", 1));
    const std::string text = ReadText(file);
    // Saving tidies the form but loses no line: line ends become plain line feeds, blanks around
    // "=" go, and quotes go where the value does not need them. The new key stands before the
    // blank line that closes its section.
    EXPECT_EQ(text, "; settings of the design tool\n"
                    "[userprofile]\n"
                    "UserName=ANNA\n"
                    "# the flag\n"
                    "UserIsAdmin=yes\n"
                    "no key here\n"
                    "useradmin=1\n"
                    "\n"
                    "[Tip]\n"
                    "FilePos=-7\n"
                    "StartUp=12abc\n"
                    "Quoted=a\tb\\q\n");
    // Reading the tidied file and formatting it again must change nothing more.
    CTavProfile reread(file.string());
    EXPECT_EQ(reread.Format(), text);
}

TEST(Profile, RefusesWhatItCannotStore)
{
    ScratchDir dir("refuse");
    std::ofstream(dir / "blocker") << "a file where a directory should be\n";
    // Needs a directory where the plain file "blocker" stands, so saving fails.
    CTavProfile blocked((dir / "blocker" / "rizuzida.ini").string());
    EXPECT_FALSE(blocked.WriteProfileString("Tip", "StartUp", "0"));
    EXPECT_FALSE(blocked.LastError().empty());
    EXPECT_EQ(blocked.GetProfileString("Tip", "StartUp"), "0");  // kept in memory

    CTavProfile profile((dir / "rizuzida.ini").string());
    // None of these keys would be read back as written: an empty name, "=" ending the key too
    // early, a line feed splitting the line, "[x]" looking like a section header, and a leading
    // blank that reading strips.
    for (const char* key : {"", "a=b", "a\nb", "[x]", " padded"})
        EXPECT_FALSE(profile.WriteProfileString("Tip", key, "1")) << key;
    EXPECT_FALSE(profile.WriteProfileString("Two\nLines", "key", "1"));
    // A refused write must not even create the file.
    EXPECT_FALSE(fs::exists(dir / "rizuzida.ini"));
}

TEST(Profile, DefaultPathFollowsXdgConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied, because the setenv calls below may make the pointer from getenv invalid.
    std::string restore = saved != nullptr ? saved : "";
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(TavDefaultProfilePath(), "/tmp/cfg/rizuzida/rizuzida.ini");
    // A relative path is ignored, so the default falls back to .config below HOME.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root", 1);
    EXPECT_EQ(TavDefaultProfilePath(), std::string(std::getenv("HOME")) + "/.config/rizuzida/rizuzida.ini");
    // A variable that was not set before is removed again, since an empty one would not be the
    // same.
    if (saved != nullptr)
        setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST(Profile, RecentFileList)
{
    CTavRecentFileList list(3);
    // With room for three, newest first: after /c.pro the list is c, b, a; adding /b.pro again
    // moves it to the front instead of doubling it, giving b, c, a; /d.pro then pushes out /a.pro.
    for (const char* path : {"/a.pro", "/b.pro", "/c.pro", "/b.pro", "/d.pro"})
        list.Add(path);
    EXPECT_EQ(list.GetFiles(), (std::vector<std::string>{"/d.pro", "/b.pro", "/c.pro"}));

    ScratchDir dir("recent");
    fs::path file = dir / "rizuzida.ini";
    CTavProfile profile(file.string());
    ASSERT_TRUE(list.WriteList(profile));
    CTavRecentFileList read(3);
    // Reads through a new profile object, so both the entries and their order must have reached
    // the file.
    read.ReadList(CTavProfile(file.string()));
    EXPECT_EQ(read.GetFiles(), list.GetFiles());
}
