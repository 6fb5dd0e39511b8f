// The project file keeps its form through the command line's edits: an edit
// changes the lines of what it changed, an unchanged project saves as the
// file it was read from, and the form changes only when asked. Run on the
// demo (verbose) and on an older file in the compact form, with the real
// resource types.
#include "../projview/LineDiff.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class FileFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_Dir = fs::temp_directory_path() / ("rz_fileform_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_Demo = ReadAll(fs::path(RZ_SOURCE_DIR) / "examples/demo/demo.pro");
        m_Old = ReadAll(fs::path(RZ_SOURCE_DIR) / "tests/demo/fixtures/v30-compact.pro");
        m_OldVerbose = ReadAll(fs::path(RZ_SOURCE_DIR) / "tests/demo/fixtures/v30-verbose.pro");
        ASSERT_FALSE(m_Demo.empty());
        ASSERT_FALSE(m_Old.empty());
        ASSERT_FALSE(m_OldVerbose.empty());
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_Dir / name, std::ios::binary) << text;
    }
    std::string Read(const std::string& name) { return ReadAll(m_Dir / name); }

    // The host program in the scratch directory, with a profile of its own
    // there; its exit status, its output (standard error too) in m_Output.
    int Rz(const std::vector<std::string>& args)
    {
        std::vector<std::string> all{RZ_BIN_DIR "/rizuzida"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + (m_Dir / "config").string());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const fs::path log = m_Dir / "rz.log";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, m_Dir.c_str());
        pid_t pid = 0;
        int status = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            waitpid(pid, &status, 0);
            status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        m_Output = ReadAll(log);
        return status;
    }

    fs::path m_Dir;
    std::string m_Demo, m_Old, m_OldVerbose, m_Output;
};

// Each edit, on a fresh copy of the demo, changes exactly these lines; the
// file stays verbose. An edit that sets what is already there saves the file
// it read, byte for byte.
TEST_F(FileFormTest, AnEditOfTheDemoChangesTheLinesOfWhatItChanged)
{
    const std::string mark = "<@+5><File><Bitmap>";
    const std::string heroTail = " <1002> <ID_BMP_HERO> <0><$SOURCEDIR1/pictures/sprites/hero.bmp> <Bitmap>     "
                                 "ArchiveIndex = <-1>";
    struct {
        std::vector<std::string> args;
        std::string diff;
    } cases[] = {
        {{"set", "demo.pro", "ServerArgs", "target/demo2.wad target/extra.wad"},
         "-    ServerArgs = <target/demo2.wad>\n+    ServerArgs = <target/demo2.wad target/extra.wad>\n"},
        {{"set", "demo.pro", "ServerArgs", "target/demo2.wad"}, ""},
        {{"set", "demo.pro", "Bitmap/sprites", "KeyColor", "7"}, "-    KeyColor = <0>\n+    KeyColor = <7>\n"},
        {{"set", "demo.pro", "ID_BAS_INTRO", "Compression", "0"},
         "-    Compression = <-1>\n+    Compression = <0>\n"},
        {{"rename", "demo.pro", "Bitmap/sprites/hero", "player"},
         "-      " + mark + "<hero>" + heroTail + "\n+      " + mark + "<player>" + heroTail + "\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        Write("demo.pro", m_Demo);
        ASSERT_EQ(Rz(c.args), 0) << m_Output;
        const std::string after = Read("demo.pro");
        EXPECT_EQ(LineDiff(m_Demo, after), c.diff);
        if (c.diff.empty()) {
            EXPECT_EQ(after, m_Demo);
        }
    }
    // The script's Compression line is its own (the first after its header).
    Write("demo.pro", m_Demo);
    ASSERT_EQ(Rz({"set", "demo.pro", "ID_BAS_INTRO", "Compression", "0"}), 0) << m_Output;
    const std::string after = Read("demo.pro");
    const size_t intro = after.find("<ID_BAS_INTRO>");
    ASSERT_NE(intro, std::string::npos);
    EXPECT_EQ(after.find("Compression = <", intro), after.find("Compression = <0>", intro));
}

// Removing a record takes its lines and changes its parent's child count;
// the records after it keep their marks.
TEST_F(FileFormTest, ARemovedRecordTakesItsLinesOnly)
{
    Write("demo.pro", m_Demo);
    ASSERT_EQ(Rz({"remove", "demo.pro", "ID_BMP_HILLS"}), 0) << m_Output;
    const std::vector<std::string> lines = SplitLines(m_Demo);
    std::string expected;
    for (const std::string& line : lines)
        if (line.find("<Folder><Bitmap><backgrounds>") != std::string::npos) {
            std::string fewer = line;
            fewer.replace(fewer.find("<ID_BMP_> <4>"), 13, "<ID_BMP_> <3>");
            expected += "-" + line + "\n+" + fewer + "\n";
        }
    bool inHills = false;
    for (const std::string& line : lines) {
        inHills = inHills || line.find("<File><Bitmap><hills>") != std::string::npos;
        if (inHills)
            expected += "-" + line + "\n";
        if (inHills && line == "<@-11>")
            inHills = false;
    }
    EXPECT_EQ(LineDiff(m_Demo, Read("demo.pro")), expected);
}

// An older file, last saved as the desktop's second save of a session
// numbers its records (from 10): in the compact form the conversion to the
// current version changes the version and the root's record line, where the
// new source directories go, and nothing else; after that, an edit changes
// its setting only. In the verbose form the conversion adds lines.
TEST_F(FileFormTest, AnOldFileChangesTheLinesOfItsConversionAndItsEdit)
{
    Write("old.pro", m_Old);
    ASSERT_EQ(Rz({"set", "old.pro", "ServerArgs", "target/other.wad"}), 0) << m_Output;
    EXPECT_NE(m_Output.find("converted from version 30 to version 31"), std::string::npos) << m_Output;
    const std::string converted = Read("old.pro");
    std::string root;
    for (const std::string& line : SplitLines(m_Old))
        if (line.rfind("<@+10><Root>", 0) == 0)
            root = line;
    ASSERT_FALSE(root.empty()) << m_Old;
    std::string newRoot = root;
    newRoot.replace(newRoot.find("<./><><><build/>"), 16, "<./><><><><><><build/>");
    newRoot.replace(newRoot.find("<target/old2.wad>"), 17, "<target/other.wad>");
    EXPECT_EQ(LineDiff(m_Old, converted), "-<30> \n-" + root + "\n+<31> \n+" + newRoot + "\n");

    ASSERT_EQ(Rz({"set", "old.pro", "Bitmap/icons", "TransparentColors", "185,0"}), 0) << m_Output;
    const std::string edited = Read("old.pro");
    std::string icons;
    for (const std::string& line : SplitLines(converted))
        if (line.find("<Folder><Bitmap><icons>") != std::string::npos)
            icons = line;
    std::string newIcons = icons;
    newIcons.replace(newIcons.find("<185>"), 5, "<185,0>");
    EXPECT_EQ(LineDiff(converted, edited), "-" + icons + "\n+" + newIcons + "\n");
    ASSERT_EQ(Rz({"set", "old.pro", "Bitmap/icons", "TransparentColors", "185,0"}), 0) << m_Output;
    EXPECT_EQ(Read("old.pro"), edited);

    // The same file in the verbose form: the conversion adds the lines of
    // the new source directories.
    Write("old.pro", m_OldVerbose);
    ASSERT_EQ(Rz({"set", "old.pro", "ServerArgs", "target/other.wad"}), 0) << m_Output;
    EXPECT_EQ(LineDiff(m_OldVerbose, Read("old.pro")),
              "-ArchiveVersion = <30>\n+ArchiveVersion = <31>\n"
              "+    SourceDir4 = <>\n+    SourceDir5 = <>\n+    SourceDir6 = <>\n"
              "-    ServerArgs = <target/old2.wad>\n+    ServerArgs = <target/other.wad>\n");
}

// The form changes on request only: set --compact and set --verbose convert
// (and back again is the file it was); the global --verbose on another edit
// leaves the form; new chooses it; a wrong combination changes nothing.
TEST_F(FileFormTest, TheFormIsConvertedOnRequestOnly)
{
    Write("demo.pro", m_Demo);
    ASSERT_EQ(Rz({"show", "--json", "demo.pro"}), 0) << m_Output;
    const std::string shown = m_Output;
    ASSERT_EQ(Rz({"set", "demo.pro", "--compact"}), 0) << m_Output;
    const std::string compact = Read("demo.pro");
    EXPECT_EQ(compact.find("ArchiveVersion ="), std::string::npos);
    EXPECT_NE(compact.find("\n<31> \n<@+1><Root><Root><Demo> <0> <> <3><1027> <1014> <0> <demo1.wad><demo2.wad>"),
              std::string::npos)
        << compact;
    EXPECT_LT(compact.size(), m_Demo.size() / 2 + 200);
    ASSERT_EQ(Rz({"show", "--json", "demo.pro"}), 0) << m_Output;
    EXPECT_EQ(m_Output, shown);

    // An edit of the compact file, with the verbose switch on, keeps it compact.
    ASSERT_EQ(Rz({"--verbose", "set", "demo.pro", "ServerArgs", "target/demo2.wad"}), 0) << m_Output;
    EXPECT_EQ(Read("demo.pro"), compact);
    ASSERT_EQ(Rz({"set", "demo.pro", "--verbose"}), 0) << m_Output;
    EXPECT_EQ(Read("demo.pro"), m_Demo);

    // Refused, the file as it was.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "demo.pro", "ServerArgs", "x", "--compact"},
          {"set", "demo.pro", "--compact", "--verbose"}, {"set", "demo.pro", "--compact", "--relative"}}) {
        EXPECT_EQ(Rz(args), 2) << args[2] << ": " << m_Output;
        EXPECT_EQ(Read("demo.pro"), m_Demo);
    }

    struct {
        std::vector<std::string> args;
        int status;
        const char* form;  // what the version line shows, null: no file
    } cases[] = {
        {{"new", "plain.pro"}, 0, "\n<31> \n"},
        {{"new", "small.pro", "--compact"}, 0, "\n<31> \n"},
        {{"new", "long.pro", "--verbose"}, 0, "\nArchiveVersion = <31>\n"},
        {{"--verbose", "new", "both.pro", "--compact"}, 2, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const std::string& name = c.args[0] == "new" ? c.args[1] : c.args[2];
        EXPECT_EQ(Rz(c.args), c.status) << m_Output;
        if (c.form == nullptr) {
            EXPECT_FALSE(fs::exists(m_Dir / name));
            continue;
        }
        EXPECT_NE(Read(name).find(c.form), std::string::npos) << Read(name);
        // Saved again unchanged, the same file.
        const std::string made = Read(name);
        ASSERT_EQ(Rz({"set", name, "ServerArgs", ""}), 0) << m_Output;
        EXPECT_EQ(Read(name), made);
    }
}

}  // namespace
