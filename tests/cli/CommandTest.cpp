// The project commands end to end: the built program, copied beside the
// stand-in plug-in so that it loads it, on temporary directories.
#include "Diskarch/QelDiskArchive.h"
#include "JsonCheck.h"
#include "TavFileLock.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The outcome of one program run. status stays -1 when the program could not be started; a normal
// exit gives its exit code, and a death by signal gives 128 plus the signal number, so SIGKILL (9)
// reads 137. A test that expects 1 therefore also proves that the program ended by itself.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, the same
// as an empty file, so tests that depend on the difference also check that the file exists.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every entry of an archive file, ID to stored bytes; empty when it does not open.
std::map<uint32_t, std::string> Entries(const fs::path& path)
{
    std::map<uint32_t, std::string> entries;
    QelDiskArchive archive;
    const uint32_t id = archive.Open(path.string(), DISKARCHIVE_FLAG_READONLY);
    const QelDiskArchiveDirEntry* directory = nullptr;
    uint32_t count = 0;
    if (id == 0 || archive.GetDirectory(id, &directory, &count) != TAV_SUCCESS)
        return entries;
    for (uint32_t i = 0; i < count; ++i) {
        // The block that Load returns is owned here and freed at the end of each turn. A null
        // block still gets a map entry, with a marker text, so an unreadable entry makes a
        // comparison fail instead of going unnoticed.
        std::unique_ptr<uint8_t[]> block(archive.Load(directory[i].m_ID));
        // The length is taken from the directory rather than from a terminating zero, so an entry
        // that holds zero bytes is compared whole.
        entries[directory[i].m_ID] =
            block ? std::string(reinterpret_cast<char*>(block.get()), directory[i].m_Length) : "<unreadable>";
    }
    archive.Close();
    return entries;
}

// The fixture gives each test a directory of its own with a copy of the program, a few source
// files and, after MakeProject, a project p.pro. Run starts the program there as a separate
// process, so the tests see what a user sees: the exit status, the two output streams and the
// files left on disk. TearDown removes the whole directory.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process ID together keep tests that run at the same time in
        // different processes out of each other's directories.
        m_Dir = fs::temp_directory_path() / ("rz_cmd_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        // Process IDs come round again, so an earlier run that was cut off before TearDown may
        // have left a directory of this name.
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir / "tool");
        fs::create_directories(m_Dir / "src/maps/deep");
        fs::copy_file(fs::path(RZ_BIN_DIR) / "rizuzida", m_Dir / "tool/rizuzida");
        // Links are enough for the shared libraries, while the program itself is a real copy in
        // the tool directory. The test for ".so" anywhere in the name also takes versioned names
        // such as libx.so.1.
        for (auto& entry : fs::directory_iterator(RZ_BIN_DIR))
            if (const std::string name = entry.path().filename().string();
                name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
                fs::create_symlink(entry.path(), m_Dir / "tool" / entry.path().filename());
        fs::copy_file(fs::path(RZ_DOC_PLUGIN_DIR) / "standin.tav", m_Dir / "tool/standin.tav");
        std::ofstream(m_Dir / "src/hero.txt") << "hero\n";
        std::ofstream(m_Dir / "src/skip.dat") << "no\n";
        std::ofstream(m_Dir / "src/maps/level1.txt") << "one\n";
        std::ofstream(m_Dir / "src/maps/deep/level2.txt") << "two\n";
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // Runs the copied program to its end and collects its status and output. args holds the
    // arguments without the program name. With interruptAfterMs above 0 the program gets SIGINT
    // that many milliseconds after it was started, start-up time included.
    Result Run(std::vector<std::string> args, int interruptAfterMs = 0)
    {
        args.insert(args.begin(), (m_Dir / "tool/rizuzida").string());
        // This list is the program's whole environment; nothing is inherited from the process that
        // runs the tests. The configuration directory lies inside m_Dir, so a user's own settings
        // neither affect a run nor are changed by it.
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (m_Dir / "config").string(), "RIZUZIDA_USER=tester",
                                        "PATH=/usr/bin:/bin", "RZ_STANDIN_SERVER_LOG=" + (m_Dir / "server.rec").string()};
        // Both arrays point into the strings of args and env, so those vectors must not be changed
        // between here and the spawn. Each array needs the closing null pointer that posix_spawn
        // looks for.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        fs::path out = m_Dir / "stdout", err = m_Dir / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is empty and not a terminal, so a question of the program cannot wait for
        // an answer. The relink test relies on this to get the default answer.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // The output goes to files and not to pipes: the parent can wait for the program first and
        // read afterwards, and a long output cannot fill a pipe and block the program. O_TRUNC
        // drops the text of the run before.
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Relative arguments are read from this directory. The program and the output files are
        // named by paths built from m_Dir, so a test that sets m_RunDir changes how the arguments
        // are understood but not which program runs.
        posix_spawn_file_actions_addchdir_np(&actions, (m_RunDir.empty() ? m_Dir : m_RunDir).c_str());
        pid_t pid = -1;
        Result result;
        // posix_spawn returns 0 on success and an error number otherwise. On an error there is no
        // child to wait for, and status keeps its -1.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            int status = 0;
            if (interruptAfterMs > 0) {
                usleep(static_cast<useconds_t>(interruptAfterMs) * 1000);
                kill(pid, SIGINT);
            }
            waitpid(pid, &status, 0);
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        // Read after waitpid, when the program has ended and its output is complete.
        result.out = ReadAll(out);
        result.err = ReadAll(err);
        return result;
    }
    // Runs the program with every file it writes limited to `limit` bytes, as
    // a full disk limits it (its output goes to a pipe, which the limit does
    // not bind): the status and what it printed.
    Result RunWithFileLimit(std::vector<std::string> args, rlim_t limit)
    {
        // The arguments are prepared as in Run, but a limit for the child alone needs fork, since
        // posix_spawn has no action that sets one.
        args.insert(args.begin(), (m_Dir / "tool/rizuzida").string());
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (m_Dir / "config").string(), "RIZUZIDA_USER=tester",
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int out[2];
        Result result;
        // Without a pipe nothing is started, and the result keeps the status -1 that no
        // expectation accepts.
        if (pipe(out) != 0)
            return result;
        // The strings and both arrays are complete before the fork, so the child makes nothing but
        // a few system calls before it becomes the program.
        pid_t pid = fork();
        if (pid == 0) {
            // Both streams share one pipe, which keeps the order of the messages. Result.err
            // receives all of the text and Result.out stays empty.
            dup2(out[1], 1);
            dup2(out[1], 2);
            close(out[0]);
            close(out[1]);
            // A write beyond the limit normally kills the process with SIGXFSZ. An ignored signal
            // stays ignored across execve, so the program gets the error EFBIG from the write
            // instead and can report it.
            signal(SIGXFSZ, SIG_IGN);
            // The soft and the hard limit are the same, so an unprivileged program cannot raise
            // the bound again. The limit is set after the fork and so does not bind the test
            // process.
            rlimit bound{limit, limit};
            // Status 99 tells a failed set-up and 98 a failed execve, both different from the 1
            // that the tests expect. _exit leaves without running the exit handlers or flushing
            // the streams that the child copied from the test process.
            if (chdir(m_Dir.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &bound) != 0)
                _exit(99);
            execve(argv[0], argv.data(), envp.data());
            _exit(98);
        }
        // The parent has to give up its copy of the write end, or the read loop below would never
        // see the end of the output.
        close(out[1]);
        char buffer[4096];
        // The pipe is emptied before waitpid. The other order could hang: a program that fills the
        // pipe waits for a reader, while the parent waits for the program.
        for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<size_t>(got));
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }
    // The full path of a name in the test's directory, in the form in which the program prints and
    // stores paths.
    std::string P(const std::string& name) const { return (m_Dir / name).string(); }
    static std::string Compiler() { return std::string(RZ_BIN_DIR) + "/standin_compiler"; }

    // A project with the stand-in compiler and the sources added.
    void MakeProject()
    {
        // The archive setting names archive 1, and ArchiveIndex=1 makes it the project's default,
        // so the files added below link into game.wad. An ASSERT that fails here leaves this
        // function; the test that called it goes on.
        Result made = Run({"new", "p.pro", "--source", "src", "--build", "build", "--target", "target", "--header",
                           "headers", "--central", "central", "--archive", "1=game.wad", "--set",
                           "LexbakeExecutable=" + Compiler(), "--set", "LexbakeCommandArgs=", "--set",
                           "ArchiveIndex=1"});
        ASSERT_EQ(made.status, 0) << made.err;
        // Many tests use the IDs given here: hero.txt gets 1000, the two folders 1001 and 1002,
        // level2.txt 1003 and level1.txt 1004. skip.dat is named outright, gets no ID and does not
        // make the command fail.
        Result added = Run({"add", "p.pro", "Standin", "src/hero.txt", "src/skip.dat", "src/maps"});
        ASSERT_EQ(added.status, 0) << added.err;
    }

    fs::path m_Dir;
    fs::path m_RunDir;  // where the program runs, when not m_Dir
};

}  // namespace

// Makes a project, shows it, changes settings and looks resources up, each in a new process. What
// one command prints therefore comes from the project file that an earlier one wrote, which proves
// that saving and loading keep the data.
TEST_F(CommandTest, NewAddShowRoundTrip)
{
    MakeProject();
    // The archive is there before any build: new creates an empty one for each archive name it is
    // given.
    EXPECT_TRUE(fs::exists(m_Dir / "target/game.wad"));
    Result shown = Run({"show", "p.pro"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // The directory was given as "target" and comes back as a full path with a closing '/', the
    // form in which settings are kept.
    EXPECT_NE(shown.out.find("TargetDir: " + P("target") + "/\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("  Group 'Standin' Standin"), std::string::npos) << shown.out;
    // The line shows what add works out by itself: the first ID 1000, the ID name ID_TXT_HERO from
    // hero.txt, and a path that starts with the placeholder of the source directory. The
    // indentation is part of the text looked for, two spaces for each level of the tree.
    EXPECT_NE(shown.out.find("    File 'hero.txt' 1000 ID_TXT_HERO path=$SOURCEDIR1/hero.txt"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("    Folder 'maps'"), std::string::npos);
    EXPECT_NE(shown.out.find("      Folder 'deep'"), std::string::npos);
    EXPECT_NE(shown.out.find("path=$SOURCEDIR1/maps/deep/level2.txt"), std::string::npos);
    EXPECT_EQ(shown.out.find("skip.dat"), std::string::npos);

    // Saving again (a change of a setting) keeps the tree.
    ASSERT_EQ(Run({"set", "p.pro", "ServerArgs", "-x"}).status, 0);
    // The part before "Root" lists the settings, where ServerArgs now differs on purpose, so the
    // comparison starts at the tree. If "Root" were missing, find would return npos and substr
    // would throw, which fails the test too.
    Result again = Run({"show", "p.pro"});
    EXPECT_EQ(again.out.substr(again.out.find("Root")), shown.out.substr(shown.out.find("Root")));
    // get shows the root's named settings as set takes them, in any case.
    EXPECT_EQ(Run({"get", "p.pro", "Project", "serverargs"}).out, "ServerArgs = -x\n");
    // The same kind of change with the root named as the object, as one would name a file or a
    // folder.
    ASSERT_EQ(Run({"set", "p.pro", "Project", "SonBakeFadeOutTime", "250"}).status, 0);
    Result root = Run({"get", "p.pro", "Project"});
    // The line feeds around the text make sure that a whole line matches and not the end of a
    // longer key.
    EXPECT_NE(root.out.find("\nTargetDir = " + P("target") + "/\n"), std::string::npos) << root.out;
    EXPECT_NE(root.out.find("\nSonBakeFadeOutTime = 250\n"), std::string::npos) << root.out;
    EXPECT_EQ(Run({"get", "p.pro", "ID_TXT_HERO", "ServerArgs"}).status, 1);  // the root's alone

    // The resource is looked up by its ID name and answered with its path from the root. A search
    // that finds nothing ends with status 1, so scripts can test for it.
    Result found = Run({"find", "p.pro", "ID_TXT_LEVEL2"});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.out.find("Project/Standin/maps/deep/level2.txt"), std::string::npos) << found.out;
    EXPECT_EQ(Run({"find", "p.pro", "nothing"}).status, 1);

    Result headers = Run({"headers", "p.pro"});
    EXPECT_EQ(headers.status, 0) << headers.err;
    EXPECT_NE(ReadAll(m_Dir / "headers/resource.h").find("ID_TXT_HERO"), std::string::npos);
    EXPECT_EQ(Run({"check", "p.pro"}).status, 0);
}

// Every way an ID name comes in (made from a file's name by add and
// new-file, or given to new-file, rename and set) ends as a C identifier,
// said when characters were replaced, and every header line defines one.
TEST_F(CommandTest, IDNamesOfEveryWayInAreIdentifiers)
{
    MakeProject();
    fs::create_directories(m_Dir / "odd");
    // Each name holds a character that a C identifier cannot have. The extension is dropped and
    // the others become '_', so x-1.v2.txt is expected as ID_TXT_X_1_V2.
    for (const char* name : {"sp ace.txt", "quo\"te.txt", "line\nfeed.txt", "x-1.v2.txt"})
        std::ofstream(m_Dir / "odd" / name) << "x\n";
    Result added = Run({"add", "p.pro", "Standin", "odd"});
    ASSERT_EQ(added.status, 0) << added.err;
    // The edits go through the three commands that take an ID name. A name made from a file name
    // is replaced without a word, as in the first case, while a typed one that had to be changed
    // is reported: id_ab-cd is stored as ID_AB_CD.
    const struct {
        std::vector<std::string> args;
        std::string says;  // "" when the name needed no replacement
    } edits[] = {
        {{"new-file", "p.pro", "Standin", "src/my file.txt"}, ""},
        {{"new-file", "p.pro", "Standin", "src/other.txt", "--id-name", "ID_BIN_MY FILE"},
         "the ID name 'ID_BIN_MY FILE' is stored as ID_BIN_MY_FILE (a header takes letters, digits and '_' only)\n"},
        {{"rename", "p.pro", "ID_TXT_HERO", "hero.txt", "--id-name", "id_ab-cd"}, "stored as ID_AB_CD "},
        {{"set", "p.pro", "ID_TXT_LEVEL1", "IDName", "ID_BIN_A<B>C"}, "stored as ID_BIN_A_B_C "},
    };
    for (const auto& e : edits) {
        Result r = Run(e.args);
        EXPECT_EQ(r.status, 0) << e.args[0] << ": " << r.err;
        if (e.says.empty()) {
            EXPECT_EQ(r.out.find("is stored as"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find(e.says), std::string::npos) << r.out;
        }
    }
    EXPECT_NE(ReadAll(m_Dir / "p.pro").find("<ID_BIN_A_B_C>"), std::string::npos);
    // A name another file has is refused, as by rename, whatever it was typed as.
    const std::string before = ReadAll(m_Dir / "p.pro");
    // The typed name becomes ID_BIN_A_B_C once it is put in capitals and its '<' and '>' are
    // replaced. That is level1's name since the last edit, so the test for a name in use must work
    // on the stored form and not on the typed one.
    Result taken = Run({"set", "p.pro", "ID_TXT_LEVEL2", "IDName", "id_bin_a<b>c"});
    EXPECT_EQ(taken.status, 1);
    EXPECT_NE(taken.err.find("the ID name ID_BIN_A_B_C is used by 'Project/Standin/maps/level1.txt' already"),
              std::string::npos)
        << taken.err;
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
    Result headers = Run({"headers", "p.pro"});
    ASSERT_EQ(headers.status, 0) << headers.err;
    EXPECT_EQ(headers.out.find("not a C identifier"), std::string::npos) << headers.out;
    // Each line looked for starts with a line feed and ends with the blank before the number. A
    // longer name that merely begins alike does not match.
    std::string header = ReadAll(m_Dir / "headers/txt.h");
    for (const char* line : {"\n#define ID_TXT_SP_ACE ", "\n#define ID_TXT_QUO_TE ", "\n#define ID_TXT_LINE_FEED ",
                             "\n#define ID_TXT_X_1_V2 ", "\n#define ID_TXT_MY_FILE ", "\n#define ID_BIN_MY_FILE ",
                             "\n#define ID_AB_CD ", "\n#define ID_BIN_A_B_C "})
        EXPECT_NE(header.find(line), std::string::npos) << line << "\n" << header;
    // Every line is a comment, empty or one definition of an identifier.
    std::istringstream lines(header + ReadAll(m_Dir / "headers/resource.h"));
    // Nine files have an ID name: the three from MakeProject, the four from the odd folder and the
    // two made by new-file. Both headers list each of them, hence 2 * 9 = 18 definitions; folders
    // add none.
    int defines = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.rfind("//", 0) == 0)
            continue;
        ++defines;
        // regex_match has to match the whole line, so a leftover character after the number fails
        // as well.
        EXPECT_TRUE(std::regex_match(line, std::regex("#define ID_[A-Z0-9_]+ [0-9]+"))) << line;
    }
    EXPECT_EQ(defines, 2 * 9) << header << ReadAll(m_Dir / "headers/resource.h");
}

// Two sides of one limit: a tree of well over a hundred levels goes in whole as long as each
// stored path fits, and a path that does not fit stops the add before anything is changed.
TEST_F(CommandTest, DeepTreeIsAddedWholeAndAPathTooLongIsRefusedFirst)
{
    // A file on every level. The build directory, deep in the tree, is tried
    // before the source directory, so every stored path and every directory
    // setting stays short enough for the project file.
    const int anchor = static_cast<int>(200 - P("t").size()) / 2, levels = anchor + 110;
    // A worked case: if the path of t has 40 characters, anchor is (200 - 40) / 2 = 80 and levels
    // is 190. The build directory is then 40 + 80 * 2 = 200 characters long. The deepest file lies
    // 110 levels below it and is stored as $BUILDDIR/, 220 characters of d/ and f190.txt, 238 in
    // all. Counted from the source directory it would need 400 and would not fit.
    fs::path dir = m_Dir / "t";
    std::string build;
    for (int level = 1; level <= levels; ++level) {
        dir /= "d";
        fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(level) + ".txt")) << level << "\n";
        if (level == anchor)
            build = dir.string();
    }
    ASSERT_EQ(Run({"new", "deep.pro", "--source", "t", "--build", build}).status, 0);
    Result added = Run({"add", "deep.pro", "Standin", "t/d"});
    ASSERT_EQ(added.status, 0) << added.err;
    // Only the files count as resources in this message; there is one on each level, and the
    // folders made on the way are not counted.
    EXPECT_EQ(added.out, std::to_string(levels) + " resources added to 'Project/Standin'\n");
    Result shown = Run({"show", "deep.pro"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    int folders = 0;
    // The search goes on one character after the last match, so each folder line is counted once.
    for (size_t at = shown.out.find("Folder 'd'"); at != std::string::npos; at = shown.out.find("Folder 'd'", at + 1))
        ++folders;
    EXPECT_EQ(folders, levels);
    std::string below;
    // One "d/" for each level between the build directory and the deepest file, levels - anchor =
    // 110 of them.
    for (int i = anchor; i < levels; ++i)
        below += "d/";
    const std::string last = "f" + std::to_string(levels) + ".txt";
    // Files above the anchor are stored from the source directory, the anchor's own file and those
    // below it from the build directory. The indentation proves the depth: a file on level n
    // stands behind 2 * (n + 2) blanks, which gives 6 for f1.txt.
    const std::string lines[] = {
        "\n" + std::string(6, ' ') + "File 'f1.txt' ",
        " path=$SOURCEDIR1/d/f1.txt ",
        " path=$SOURCEDIR1/d/d/f2.txt ",
        " path=$BUILDDIR/f" + std::to_string(anchor) + ".txt ",
        "\n" + std::string(static_cast<size_t>(2 * (levels + 2)), ' ') + "File '" + last + "' ",
        " path=$BUILDDIR/" + below + last + " ",
    };
    for (const std::string& line : lines)
        EXPECT_NE(shown.out.find(line), std::string::npos) << line;

    // Without those settings the deep files do not fit: nothing is added, and
    // the message names the shallowest file that does not fit.
    MakeProject();
    std::ofstream(m_Dir / "src/new.txt") << "new\n";
    // The link brings the same deep tree under the source directory of p.pro. Its build directory
    // lies elsewhere, so no shorter placeholder can help here.
    fs::create_directory_symlink(m_Dir / "t", m_Dir / "src/long");
    std::string before = ReadAll(m_Dir / "p.pro");
    std::string stored = "$SOURCEDIR1/long", file = P("src/long");
    // Works out the first path that is too long. "$SOURCEDIR1/long" has 16 characters and each
    // level adds 2. On level 114 the file needs 16 + 228 + 9 = 253 and still fits; on level 115 it
    // needs 255. Adding the name then makes stored longer than 254, which also ends the loop.
    for (int level = 1; stored.size() <= 254; ++level) {
        stored += "/d";
        file += "/d";
        std::string name = "/f" + std::to_string(level) + ".txt";
        if ((stored + name).size() > 254) {
            stored += name;
            file += name;
        }
    }
    // new.txt comes first and would fit, yet it must not be added either: the command looks at its
    // whole list before it changes the project.
    Result refused = Run({"add", "p.pro", "Standin", "src/new.txt", "src/long/d"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "rizuzida: cannot add 'src/long/d': the path of '" + file + "' is " +
                               std::to_string(stored.size()) + " characters long (at most 254 fit); nothing was added\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
}

// Runs commands that must fail and checks the status, the exact message and that the project file
// is left alone. Status 1 stands for a command that could not do its work, 2 for a command line
// that was wrong.
TEST_F(CommandTest, ErrorsGiveOneLineAndAFailingStatus)
{
    MakeProject();
    std::ofstream(m_Dir / "bad.pro") << "garbage";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string line;
    };
    const Case cases[] = {
        {{"show", "missing.pro"}, 1, "rizuzida: cannot open project 'missing.pro': No such file or directory\n"},
        {{"show", "bad.pro"}, 1, "rizuzida: cannot read project 'bad.pro': the file is damaged or not a project file\n"},
        {{"add", "p.pro", "NoSuchGroup", "src/hero.txt"}, 1, "rizuzida: no group or folder named 'NoSuchGroup' in the project\n"},
        {{"add", "p.pro", "ID_TXT_HERO", "src/hero.txt"}, 1, "rizuzida: 'ID_TXT_HERO' is not a group or folder\n"},
        {{"add", "p.pro", "Standin", "src/nothing.txt"}, 1, "rizuzida: 'src/nothing.txt' does not exist\n"},
        {{"set", "p.pro", "NoKey", "1"}, 1, "rizuzida: unknown setting 'NoKey' (see 'rizuzida set --help')\n"},
        // The verbose switch is the option --verbose, not a stored setting.
        {{"set", "p.pro", "Verbose", "1"}, 1, "rizuzida: unknown setting 'Verbose' (see 'rizuzida set --help')\n"},
        {{"new", "p.pro"}, 1, "rizuzida: 'p.pro' exists already; it is not overwritten\n"},
        {{"show"}, 2, "rizuzida show: expected PROJECT.pro\n"},
    };
    std::string before = ReadAll(m_Dir / "p.pro");
    for (const Case& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        // The line is searched for and not compared with the whole output, since a usage error
        // prints a hint after it.
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
    // One comparison after the loop covers all cases, as none of them may write the project.
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);

    // Headers that cannot be written fail the headers command and the build.
    ASSERT_EQ(Run({"set", "p.pro", "HeaderDir", "src/hero.txt/headers"}).status, 0);
    // HeaderDir now lies below hero.txt, which is a regular file, so no directory can be made
    // there. Unlike a lack of permissions, this also fails for a user who may write everywhere.
    Result headers = Run({"headers", "p.pro"});
    EXPECT_EQ(headers.status, 1);
    EXPECT_NE(headers.out.find("  Error: could not open '" + P("src/hero.txt/headers") + "/resource.h': "),
              std::string::npos)
        << headers.out;
    EXPECT_NE(headers.err.find("rizuzida: the headers were not written\n"), std::string::npos) << headers.err;
    // A build writes the headers as well, so the same setting has to fail it and not just print an
    // error.
    Result built = Run({"build", "p.pro"});
    EXPECT_EQ(built.status, 1) << built.out;
    EXPECT_NE(built.err.find("rizuzida: build failed\n"), std::string::npos) << built.err;
}

// Compiles one resource, then all of them after a source has been removed. The status has to tell
// the two outcomes apart.
TEST_F(CommandTest, CompileAndMakeRunTheCompiler)
{
    MakeProject();
    Result compiled = Run({"compile", "p.pro", "ID_TXT_HERO"});
    EXPECT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_NE(compiled.out.find("...done.\n"), std::string::npos) << compiled.out;
    bool found = false;
    // The walk goes through all folders below build, so the test does not depend on where there a
    // binary is put.
    for (auto& entry : fs::recursive_directory_iterator(m_Dir / "build"))
        found |= entry.path().extension() == ".bin";
    EXPECT_TRUE(found);
    // A source that went missing fails the command.
    fs::remove(m_Dir / "src/hero.txt");
    // Without a resource name the command takes the whole project, where hero.txt is now missing.
    // The closing "...done." is printed all the same: it marks the end of the work and not its
    // success.
    Result failed = Run({"compile", "p.pro"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("...done.\n"), std::string::npos);
}

// The worker's failure comes after the compile command has handed out its
// jobs: the command waits for them and fails with them.
TEST_F(CommandTest, AWorkerJobThatFailsLateFailsTheCompile)
{
    MakeProject();
    // With --nothing the compiler leaves no output file, which is the "wrote no binary" that the
    // test looks for. The delay lets the command finish handing out its jobs before the failure is
    // known.
    ASSERT_EQ(Run({"set", "p.pro", "LexbakeCommandArgs", "--delay 300 --nothing"}).status, 0);
    Result failed = Run({"--multithreaded", "compile", "p.pro", "ID_TXT_HERO"});
    EXPECT_EQ(failed.status, 1) << failed.out;
    EXPECT_NE(failed.err.find("rizuzida: compile failed"), std::string::npos) << failed.err;
    EXPECT_NE(failed.out.find("...done.\n"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find(" wrote no binary '"), std::string::npos) << failed.out;
    // No binary may be left from the failed job, or a later build could take the resource for
    // compiled.
    for (auto& entry : fs::recursive_directory_iterator(m_Dir / "build"))
        EXPECT_NE(entry.path().extension(), ".bin") << entry.path();
}

// A failing compile shows what the compiler said, fails the command, names
// the resource in the closing line and leaves no binary, so the next build
// compiles it again (and fails again) until the source is mended; with and
// without threads.
TEST_F(CommandTest, FailingCompilesAreShownCountedAndCompiledAgain)
{
    MakeProject();
    struct Case {
        const char* name;
        std::string source;    // of hero.txt
        bool missingCompiler;  // the project names a compiler that is not there
        std::string said;      // what the compiler says, as the build shows it
        std::string reason;    // the job's reason, %C for the compiler
    };
    const Case cases[] = {
        {"missing include", "#!standin --nothing --echo\nhero.bas:3: error: cannot open include file 'resource.h'\n", false,
         "    hero.bas:3: error: cannot open include file 'resource.h'\n", "  Error: %C wrote no binary '"},
        {"refused picture", "#!standin --exit 2 --echo\nError: hero.gif is not a picture of 256 colours\n", false,
         "    Error: hero.gif is not a picture of 256 colours\n", "  Error: %C exited with status 2\n"},
        {"unreadable palette", "#!standin --exit 1 --echo\nCannot open external palette file 'main.pal'\n", false,
         "    Cannot open external palette file 'main.pal'\n", "  Error: %C exited with status 1\n"},
        {"killed", "#!standin --signal 9 --echo\nhalfway\n", false, "    halfway\n", "  Error: %C was killed by signal 9"},
        {"non-zero with a target", "#!standin --part --echo\nhero: 1 error\n", false, "    hero: 1 error\n",
         "  Error: %C exited with status 1\n"},
        {"compiler not found", "changed\n", true, "", "Cannot launch " + P("no-such-compiler") + ": file not found.\n"},
    };
    const fs::path hero = m_Dir / "src/hero.txt";
    for (const Case& c : cases) {
        if (c.missingCompiler) {
            ASSERT_EQ(Run({"set", "p.pro", "LexbakeExecutable", P("no-such-compiler")}).status, 0);
        }
        std::ofstream(hero, std::ios::binary) << c.source;
        std::string reason = c.reason;
        // Five of the reasons contain %C. The one for the missing compiler names its path itself,
        // so nothing is replaced there.
        if (size_t at = reason.find("%C"); at != std::string::npos)
            reason.replace(at, 2, Compiler());
        // The source is not touched between the two runs. The second one compiles again because
        // the first left no binary, so this loop tests the repeated attempt as well as both ways
        // of running the jobs.
        for (const char* threads : {"--single-threaded", "--multithreaded"}) {
            Result failed = Run({threads, "build", "p.pro"});
            EXPECT_EQ(failed.status, 1) << c.name << threads;
            const std::string& out = failed.out;
            // The compiler's words and the reason are looked for as one string, so nothing may
            // stand between them. The next search starts where they were found, which also checks
            // that the resource's own line comes after them.
            size_t shown = out.find(c.said + reason);
            EXPECT_NE(shown, std::string::npos) << c.name << threads << "\n" << out;
            EXPECT_NE(out.find("  ID_TXT_HERO: compilation failed\n", shown), std::string::npos) << c.name << out;
            // The other two files compile. One failure does not stop the rest, and the closing
            // line counts the failed ones against all three.
            EXPECT_NE(out.find("1 of 3 resources failed: hero.txt\n...done.\n"), std::string::npos)
                << c.name << threads << "\n" << out;
            EXPECT_NE(failed.err.find("rizuzida: build failed"), std::string::npos) << failed.err;
            // The binary of resource 1000 has 01000 in its name. No file with that number may be
            // left, not even a partly written one.
            for (auto& entry : fs::recursive_directory_iterator(m_Dir / "build"))
                EXPECT_EQ(entry.path().filename().string().find("01000"), std::string::npos)
                    << c.name << ": " << entry.path();
        }
        // Mended, the next build compiles it.
        if (c.missingCompiler) {
            // The compiler's path is put back before the source is mended, as the build below
            // needs both.
            ASSERT_EQ(Run({"set", "p.pro", "LexbakeExecutable", Compiler()}).status, 0);
        }
        std::ofstream(hero, std::ios::binary) << "hero\n";
        Result mended = Run({"build", "p.pro"});
        EXPECT_EQ(mended.status, 0) << c.name << mended.out;
        EXPECT_EQ(mended.out.find("compilation failed"), std::string::npos) << c.name << mended.out;
        bool compiled = false;
        for (auto& entry : fs::recursive_directory_iterator(m_Dir / "build"))
            if (entry.path().filename().string().find("01000.bin") != std::string::npos)
                compiled = ReadAll(entry.path()).substr(44) == "hero\n";
        EXPECT_TRUE(compiled) << c.name;
    }
}

// Follows the contents of the archive through each command that can change it. The map sources
// holds what the archive should contain and is updated with every source that is written, so each
// comparison covers the untouched entries too.
TEST_F(CommandTest, BuildLinksIntoTheArchiveAndRelinkAsksFirst)
{
    MakeProject();
    const fs::path archive = m_Dir / "target/game.wad";
    // The stand-in compiler copies the source: each entry is its source's text
    // (1001 and 1002 are the folders).
    std::map<uint32_t, std::string> sources = {{1000, "hero\n"}, {1003, "two\n"}, {1004, "one\n"}};
    Result built = Run({"build", "p.pro"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("Performing incremental build:\n"), std::string::npos);
    EXPECT_NE(built.out.find("...done.\n"), std::string::npos);
    // The whole map is compared, so an additional entry, such as one for a folder, would fail as
    // well.
    EXPECT_EQ(Entries(archive), sources);

    // Each command after a changed source: the archive holds what the sources
    // now say. A link without a compile after the archive was emptied: all again.
    struct Step {
        std::vector<std::string> args;
        const char* source;  // written first, or null
        uint32_t id;
        const char* text;
        bool empty;  // the archive is emptied first
    } steps[] = {
        {{"rebuild", "p.pro"}, "src/hero.txt", 1000, "hero rebuilt\n", false},
        {{"make", "p.pro", "ID_TXT_HERO"}, "src/hero.txt", 1000, "hero made\n", false},
        {{"make", "--incremental", "p.pro", "hero.txt"}, "src/hero.txt", 1000, "hero changed\n", false},
        {{"make", "--always-link", "p.pro", "maps"}, "src/maps/deep/level2.txt", 1003, "two again\n", false},
        {{"link", "p.pro"}, nullptr, 0, nullptr, true},
        {{"--yes", "relink", "p.pro"}, nullptr, 0, nullptr, true},
        {{"--yes", "relink", "p.pro"}, nullptr, 0, nullptr, false},
    };
    // The steps build on each other: a source written in one step keeps its text in the later
    // ones. The step for maps names a folder and changes a file two levels down, so it also shows
    // that a folder stands for all that is below it.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.args[0] + " " + step.args[1]);
        if (step.source != nullptr) {
            std::ofstream(m_Dir / step.source) << step.text;
            sources[step.id] = step.text;
        }
        // An emptied archive proves that link and relink put back all three entries from the
        // binaries they have, and not just those that changed.
        if (step.empty) {
            std::string error;
            ASSERT_EQ(QelCreateEmptyDiskArchive(archive.string(), &error), TAV_SUCCESS) << error;
            ASSERT_TRUE(Entries(archive).empty());
        }
        Result r = Run(step.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(Entries(archive), sources) << r.out;
    }
    EXPECT_EQ(Run({"make", "p.pro", "nothing"}).status, 1);

    // The entries as the archive commands show them: "view" the entry's text,
    // "list --sort size --reverse" the longest first.
    Result view = Run({"wad", "view", archive.string(), "1000"});
    EXPECT_EQ(view.status, 0) << view.err;
    EXPECT_EQ(view.out, "hero changed\n");
    Result list = Run({"wad", "list", archive.string(), "--sort", "size", "--reverse"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The sizes follow from the last texts written: "hero changed" and "two again" with their line
    // feeds have 13 and 10 bytes, and "one" has 4. The blanks belong to the columns of the list.
    const size_t hero = list.out.find("      1000            13");
    const size_t two = list.out.find("      1003            10");
    const size_t one = list.out.find("      1004             4");
    // Only the last position is compared with npos. As npos is the largest size_t, the two order
    // checks that follow can hold only if the other lines were found too.
    EXPECT_NE(one, std::string::npos) << list.out;
    EXPECT_LT(hero, two) << list.out;
    EXPECT_LT(two, one) << list.out;

    // Without a terminal the questions take No: nothing is deleted.
    std::string before = ReadAll(archive);
    // This time --yes is not given, and standard input is empty. The command takes the default,
    // says so, ends with status 1 and leaves the archive byte for byte as it was.
    Result refused = Run({"relink", "p.pro"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("-> No (default)"), std::string::npos) << refused.err;
    EXPECT_EQ(ReadAll(archive), before);
}

// Archive names with folders lie below the target directory wherever the
// command runs; a file in an archive's place that is not an archive is never
// overwritten, and an archive that cannot be opened fails the command.
TEST_F(CommandTest, ArchivesLieInTheTargetDirectoryAndOnlyArchivesAreReplaced)
{
    MakeProject();
    const fs::path archive = m_Dir / "target/game.wad";
    ASSERT_EQ(Run({"set", "p.pro", "Archive2", "sub/two.wad"}).status, 0);
    // From here on the program does not run beside the project, so the project has to be named by
    // its full path.
    m_RunDir = m_Dir / "src";
    Result built = Run({"build", P("p.pro")});
    EXPECT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(built.out.find("Error opening archive"), std::string::npos) << built.out;
    // Entries gives an empty map for a missing archive too, so the line after it is needed to show
    // that the file was made.
    EXPECT_TRUE(Entries(m_Dir / "target/sub/two.wad").empty());
    EXPECT_TRUE(fs::exists(m_Dir / "target/sub/two.wad"));
    EXPECT_FALSE(fs::exists(m_Dir / "src/sub"));
    // The good state of archive 1. The cases below fail because of archive 2 and are all compared
    // with it.
    const std::map<uint32_t, std::string> linked = Entries(archive);
    ASSERT_EQ(linked.size(), 3u);

    // Run from the target directory, "../keep.txt" of either reading is the same file.
    std::ofstream(m_Dir / "keep.txt") << "keep\n";
    ASSERT_EQ(Run({"set", P("p.pro"), "Archive2", "../keep.txt"}).status, 0);
    m_RunDir = m_Dir / "target";
    // --yes answers the questions in advance, but it does not permit replacing a file that is not
    // an archive. The plain build stops earlier, when it cannot open that file.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--yes", "relink", P("p.pro")}, "'" + P("target") + "/../keep.txt' is not an archive file - it is not overwritten"},
        {{"--yes", "wad", "clear", "-p", P("p.pro"), "2"}, "is not an archive file - it is not overwritten"},
        {{"build", P("p.pro")}, "Error opening archive 2"},
        {{"rebuild", P("p.pro")}, "is not an archive file - it is not overwritten"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Some of these messages come from the build's report and others from the command itself,
        // so both streams are searched.
        EXPECT_NE((r.out + r.err).find(c.out), std::string::npos) << r.out << r.err;
        EXPECT_EQ(ReadAll(m_Dir / "keep.txt"), "keep\n");
        // Archive 1 is in order and must not suffer from the failure of archive 2, not even in
        // rebuild and relink, which empty archives before they fill them.
        EXPECT_EQ(Entries(archive), linked);
    }
}

// An add whose project cannot be saved adds nothing and says so.
TEST_F(CommandTest, AddThatCannotBeSavedReportsNothingAdded)
{
    MakeProject();
    fs::create_directories(m_Dir / "more");
    // No bracket kind holds the last name: the add is refused before anything is added.
    for (const char* name : {"a.txt", "b.txt", "c>])}d.txt"})
        std::ofstream(m_Dir / "more" / name) << name;
    // a.txt and b.txt could be stored without trouble. That the file stays the same shows that the
    // add takes all of the folder or nothing.
    const std::string before = ReadAll(m_Dir / "p.pro");
    Result r = Run({"add", "p.pro", "Standin", "more"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("added to"), std::string::npos) << r.out;
    // The whole of standard error is compared, so a second message would fail the test.
    EXPECT_EQ(r.err, "rizuzida: cannot add 'more': the name of '" + P("more/c>])}d.txt") +
                         "' contains the closing character of every bracket ('>', ']', ')' and '}'); nothing was "
                         "added\n");
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
}

// Stops a rebuild in the middle of a compile and checks that the program winds up by itself
// instead of being cut off.
TEST_F(CommandTest, InterruptStopsTheBuild)
{
    MakeProject();
    ASSERT_EQ(Run({"set", "p.pro", "LexbakeCommandArgs", "--delay 700"}).status, 0);
    // The signal is sent after 350 ms, while the first job is still held up by the compiler's
    // delay. With a single thread there is no second job under way.
    Result stopped = Run({"--single-threaded", "rebuild", "p.pro"}, 350);
    // A program killed by SIGINT would read 128 + 2 = 130 here. Status 1 shows that it took the
    // signal, printed its closing line and ended in the normal way.
    EXPECT_EQ(stopped.status, 1);
    EXPECT_NE(stopped.out.find("...interrupted.\n"), std::string::npos) << stopped.out;
    // The linking must not begin after an interrupt, as the archive would then be filled from an
    // unfinished set of binaries.
    EXPECT_EQ(stopped.out.find("Linking"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.err.find("rizuzida: rebuild interrupted"), std::string::npos) << stopped.err;
}

TEST_F(CommandTest, ServerStartsOnTheFirstArchive)
{
    MakeProject();
    const std::string server = std::string(RZ_BIN_DIR) + "/standin_server";
    ASSERT_EQ(Run({"set", "p.pro", "ServerExecutable", server}).status, 0);
    ASSERT_EQ(Run({"set", "p.pro", "ServerArgs", "-port 7"}).status, 0);
    // The command returns as soon as the server has been started. Its status says that the start
    // worked and nothing about how the server ends.
    Result started = Run({"server", "p.pro"});
    ASSERT_EQ(started.status, 0) << started.err;
    // Nobody waits for the server: wait for its record here.
    for (int i = 0; i < 200 && !fs::exists(m_Dir / "server.rec"); ++i)
        usleep(10000);
    // The wait above lasts at most 200 * 10 ms = 2 seconds. If no record appears, the text read
    // here is empty and the checks below fail.
    std::string record = ReadAll(m_Dir / "server.rec");
    EXPECT_NE(record.find("arg:" + P("target") + "/game.wad\n"), std::string::npos) << record;
    // The one setting "-port 7" arrives as two arguments, split at the blank, while the archive's
    // path is an argument of its own.
    EXPECT_NE(record.find("arg:-port\narg:7\n"), std::string::npos) << record;

    ASSERT_EQ(Run({"set", "p.pro", "ServerExecutable", P("no-such-server")}).status, 0);
    Result missing = Run({"server", "p.pro"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("rizuzida: the server was not started"), std::string::npos) << missing.err;
}

// Relative directory settings (as a project written by hand or carried to
// another machine stores them) lie in the project file's folder wherever the
// command runs, and a save writes them as they were.
TEST_F(CommandTest, RelativeDirectoriesLieBesideTheProjectFile)
{
    MakeProject();
    std::string text = ReadAll(m_Dir / "p.pro");
    // Each directory setting starts with '<' and the full path of the test's folder. Cutting the
    // path out leaves, for example, "<src/>".
    const std::string prefix = "<" + m_Dir.string() + "/";
    // The search may go on at the same place: the new text is "<" and the rest of a relative path,
    // which cannot match the full prefix again.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.replace(at, prefix.size(), "<");
    const std::string stored = "<src/><><><><><><build/><target/><central/><headers/>";
    // Makes sure that the rewritten text really has the relative settings. Otherwise the build
    // below could succeed on full paths and prove nothing.
    ASSERT_NE(text.find(stored), std::string::npos) << stored << "\n" << text;
    // A file stored by a relative name of its own, without a placeholder.
    const std::string hero = "<$SOURCEDIR1/hero.txt>";
    ASSERT_NE(text.find(hero), std::string::npos) << text;
    text.replace(text.find(hero), hero.size(), "<./src/hero.txt>");
    std::ofstream(m_Dir / "p.pro", std::ios::binary | std::ios::trunc) << text;
    fs::create_directories(m_Dir / "elsewhere");
    m_RunDir = m_Dir / "elsewhere";

    // The program runs in a folder beside the project file. If relative settings were read from
    // the current directory, the sources would not be found there.
    Result built = Run({"build", "../p.pro"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    EXPECT_EQ(Entries(m_Dir / "target/game.wad").size(), 3u) << built.out;
    EXPECT_NE(ReadAll(m_Dir / "headers/resource.h").find("ID_TXT_HERO"), std::string::npos);
    // Nothing may have been written where the command ran: the binaries, the headers and the
    // archive all belong beside the project file.
    EXPECT_TRUE(fs::is_empty(m_Dir / "elsewhere")) << built.out;
    Result shown = Run({"show", "../p.pro"});
    // What is shown is the full path, although the file holds the short one. The stored text is
    // kept separately, as the checks after the next save prove.
    EXPECT_NE(shown.out.find("TargetDir: " + P("target") + "/\n"), std::string::npos) << shown.out;
    Result wad = Run({"wad", "list", "--project", "../p.pro", "1"});
    EXPECT_EQ(wad.status, 0) << wad.err;
    EXPECT_NE(wad.out.find("ID_TXT_HERO"), std::string::npos) << wad.out;

    // A save keeps the stored texts; a directory set anew is stored as given.
    ASSERT_EQ(Run({"set", "../p.pro", "ServerArgs", "-y"}).status, 0);
    std::string saved = ReadAll(m_Dir / "p.pro");
    EXPECT_NE(saved.find(stored + "<qelplay.exe><-y>"), std::string::npos) << saved;
    EXPECT_NE(saved.find("<./src/hero.txt>"), std::string::npos) << saved;
    ASSERT_EQ(Run({"set", "../p.pro", "BuildDir", "out"}).status, 0);
    saved = ReadAll(m_Dir / "p.pro");
    // A directory typed on the command line is meant from where the user stands, so "out" becomes
    // the full path of elsewhere/out. Its neighbours keep their relative texts.
    EXPECT_NE(saved.find("<src/><><><><><><" + P("elsewhere/out") + "/><target/>"), std::string::npos) << saved;
}

// A file added under a source directory is stored by its placeholder,
// whatever form the directory is stored in and wherever the command runs;
// one outside every directory stays absolute.
TEST_F(CommandTest, FilesAddedUnderASourceDirectoryAreStoredRelativeToIt)
{
    MakeProject();
    fs::create_directories(m_Dir / "elsewhere");
    std::ofstream(m_Dir / "src/late.txt") << "late\n";
    std::ofstream(m_Dir / "outside.txt") << "outside\n";
    const std::string original = ReadAll(m_Dir / "p.pro");
    const std::string absolute = "<" + P("src") + "/>";
    // The cases put their own text in the place of this one, so it has to be there.
    ASSERT_NE(original.find(absolute), std::string::npos) << original;
    const struct {
        const char* stored;  // SourceDir1 as the project file holds it
        const char* runIn;   // where the command runs, below the project's folder
    } cases[] = {
        {"src/", ""},
        {"src/", "elsewhere"},
        {"./src/", "elsewhere"},
        {"", ""},  // absolute, as made
    };
    // Each case starts again from the original text of the project, so a file added in one case is
    // not yet there in the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " from '" + c.runIn + "'");
        std::string text = original;
        if (*c.stored != '\0')
            text.replace(text.find(absolute), absolute.size(), std::string("<") + c.stored + ">");
        std::ofstream(m_Dir / "p.pro", std::ios::binary | std::ios::trunc) << text;
        // With an empty runIn this is the project's own folder.
        m_RunDir = m_Dir / c.runIn;
        // The arguments have to reach the same files from either place, so they go up one level
        // when the command runs in elsewhere.
        const std::string up = *c.runIn != '\0' ? "../" : "";
        Result added = Run({"add", up + "p.pro", "Standin", up + "src/late.txt", up + "outside.txt"});
        ASSERT_EQ(added.status, 0) << added.out << added.err;
        const std::string saved = ReadAll(m_Dir / "p.pro");
        // The program has to see that the stored directory and the typed path mean the same place,
        // although one may be relative to the project file and the other to the current directory.
        EXPECT_NE(saved.find("<$SOURCEDIR1/late.txt>"), std::string::npos) << saved;
        EXPECT_NE(saved.find("<" + P("outside.txt") + ">"), std::string::npos) << saved;
        // late.txt must not be stored by its full path in any field, whereas outside.txt, which
        // lies under no directory of the project, has to be.
        EXPECT_EQ(saved.find(P("src/late.txt")), std::string::npos) << saved;
        // The directory keeps the form it had.
        EXPECT_NE(saved.find(*c.stored != '\0' ? std::string("<") + c.stored + ">" : absolute), std::string::npos);
    }
}

// The command line speaks of what it has: no tree selection, no menus or
// keys, archives numbered 1 to 8 in settings and in the link's summary, and
// setting keys in any case.
TEST_F(CommandTest, TerminalTextsAndArchiveNumbers)
{
    MakeProject();
    // The key is typed in small letters here and in capitals below; both have to reach the same
    // settings as their usual spelling.
    ASSERT_EQ(Run({"set", "p.pro", "archive3", "third.wad"}).status, 0);
    ASSERT_EQ(Run({"set", "p.pro", "SERVERARGS", "-z"}).status, 0);
    Result shown = Run({"show", "p.pro"});
    EXPECT_NE(shown.out.find("Archive 1: game.wad\nArchive 3: third.wad\n"), std::string::npos) << shown.out;
    // The archive names are stored by position, so the unused second one stays as an empty field
    // between the first and the third.
    EXPECT_NE(ReadAll(m_Dir / "p.pro").find("<game.wad><><third.wad><>"), std::string::npos);
    EXPECT_NE(ReadAll(m_Dir / "p.pro").find("<qelplay.exe><-z>"), std::string::npos);

    Result built = Run({"--yes", "build", "p.pro"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // The archive was empty before this build, so the three files count as inserted and none as
    // updated. Archive 3 has a name but no files, and is reported with 0.
    EXPECT_NE(built.out.find("[archive 1] 3 files (0 updated, 3 inserted, 0 skipped, 0 deleted) ('" + P("target") +
                             "/game.wad')\n[archive 3] 0 files"),
              std::string::npos)
        << built.out;
    // Numbers without an archive name do not appear, and neither does 0, which would mean counting
    // from zero.
    for (const char* gone : {"[archive 0]", "[archive 2]", "[archive 4]", "[archive 8]"})
        EXPECT_EQ(built.out.find(gone), std::string::npos) << gone << "\n" << built.out;

    // The order matters: the last case needs the empty TargetDir that the case before it sets. An
    // empty text in shows matches any output, and an empty one in never is not checked.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string shows, never;
    } cases[] = {
        {{"find", "p.pro", "ID_TXT_HERO"}, 0, "...found it.\n", "selected in the tree"},
        {{"make", "--help"}, 0, "--incremental", "(F"},
        {{"set", "p.pro", "Archive0", "x.wad"}, 1, "archive numbers are 1 to 8", "x.wad"},
        {{"set", "p.pro", "Archive9", "x.wad"}, 1, "archive numbers are 1 to 8", "x.wad"},
        {{"set", "p.pro", "TargetDir", ""}, 0, "", ""},
        {{"link", "p.pro"}, 1, "(rizuzida set PROJECT.pro TargetDir DIR sets it.)", "context menu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.shows), std::string::npos) << r.out << r.err;
        if (!c.never.empty()) {
            // The project file is searched as well, so a refused archive name must not have been
            // stored in spite of the message.
            EXPECT_EQ((r.out + r.err + ReadAll(m_Dir / "p.pro")).find(c.never), std::string::npos) << r.out << r.err;
        }
    }
}

// Names holding '\', '"', control characters, bytes that are not UTF-8 and
// the characters that stand for such bytes: every --json output is read by a
// strict parser and gives the names' bytes back; the terminal forms show the
// control characters escaped and never print them.
TEST_F(CommandTest, OddNamesRoundTripThroughJsonAndReachTheTerminalEscaped)
{
    // The escapes are split into separate bytes on purpose. "\xc3\x28" in the next name is a first
    // byte of a UTF-8 pair without its second, while "\xc3\xa9" is a proper character and has to
    // come through unescaped.
    const std::string projectName = "N\"\\\x01\xff\xee\xbe\x80";
    const std::string fileName = "we\"ird\x07\xc3\x28\xee\xbe\x80\xc3\xa9\x1b[31m.txt";
    const std::string folderName = "f\\\"\x1b[2J\xfe\x7f\xc2\x9b";
    const std::string archiveName = "g\"\xff.wad";
    std::ofstream(m_Dir / "src" / fileName) << "odd\n";
    ASSERT_EQ(Run({"new", "p.pro", "--name", projectName, "--source", "src", "--build", "build", "--target", "target",
                   "--archive", "1=" + archiveName, "--set", "LexbakeExecutable=" + Compiler(), "--set",
                   "LexbakeCommandArgs=", "--set", "ArchiveIndex=1"})
                  .status,
              0);
    // The same file is added twice, the second time with --again. This gives two resources with
    // one source, which check has to report further down.
    ASSERT_EQ(Run({"add", "p.pro", "Standin", "src/" + fileName}).status, 0);
    ASSERT_EQ(Run({"add", "p.pro", "Standin", "src/" + fileName, "--again"}).status, 0);
    Result folder = Run({"new-folder", "p.pro", "Standin", folderName});
    ASSERT_EQ(folder.status, 0) << folder.err;
    // (No build: a command line never takes a file name with '"'.)
    const std::string archiveFile = P("target/" + archiveName);
    ASSERT_TRUE(fs::exists(archiveFile));

    // Output that is not JSON is recorded as a failure and replaced by an empty object, so it is
    // not handed to Parse.
    auto parse = [](const Result& r) {
        EXPECT_TRUE(jsoncheck::IsJson(r.out)) << r.out;
        return jsoncheck::IsJson(r.out) ? jsoncheck::Parse(r.out) : nlohmann::json::object();
    };
    // Turns a JSON string back into the bytes it stands for, so the comparison is with the name
    // itself. A value that is not a string gives a marker that equals none of the names.
    auto bytes = [](const nlohmann::json& value) {
        return value.is_string() ? jsoncheck::Bytes(value.get<std::string>()) : std::string("<not a string>");
    };

    const nlohmann::json shown = parse(Run({"show", "--json", "p.pro"}));
    EXPECT_EQ(bytes(shown["name"]), projectName);
    EXPECT_EQ(bytes(shown["archives"][0]["name"]), archiveName);
    EXPECT_EQ(bytes(shown["archives"][0]["file"]), archiveFile);
    const nlohmann::json& group = shown["tree"]["children"][0];
    ASSERT_EQ(group["name"], "Standin");
    std::vector<std::string> names, paths, sources;
    // Folders have no source file, so sources ends up with two entries while names and paths have
    // three.
    for (const nlohmann::json& child : group["children"]) {
        names.push_back(bytes(child["name"]));
        paths.push_back(bytes(child["path"]));
        if (child.contains("sourceFile"))
            sources.push_back(bytes(child["sourceFile"]));
    }
    EXPECT_EQ(names, (std::vector<std::string>{fileName, fileName, folderName}));
    EXPECT_EQ(paths[2], projectName + "/Standin/" + folderName);
    EXPECT_EQ(sources, (std::vector<std::string>{P("src/" + fileName), P("src/" + fileName)}));

    const nlohmann::json got = parse(Run({"get", "--json", "p.pro", "1000"}));
    EXPECT_EQ(bytes(got["object"]), projectName + "/Standin/" + fileName);

    // Status 1 reports the doubles that were found and is no failure of the command: the JSON text
    // on standard output is complete.
    Result check = Run({"check", "--json", "p.pro"});
    EXPECT_EQ(check.status, 1);
    const nlohmann::json doubles = parse(check);
    ASSERT_EQ(doubles["doubles"].size(), 1u) << check.out;
    EXPECT_EQ(bytes(doubles["doubles"][0]["resources"][1]["source"]), "$SOURCEDIR1/" + fileName);

    const nlohmann::json listed = parse(Run({"wad", "list", "--json", "-p", "p.pro", "1"}));
    EXPECT_EQ(bytes(listed["filename"]), archiveName);
    const nlohmann::json info = parse(Run({"wad", "info", "--json", archiveFile}));
    EXPECT_EQ(bytes(info["archive"]), archiveFile);

    // The terminal sees every control character as text.
    auto steersTheTerminal = [](const std::string& text) {
        return text.find_first_of("\x01\x07\x1b\x7f") != std::string::npos ||
               text.find("\xc2\x9b") != std::string::npos;
    };
    Result text = Run({"show", "p.pro"});
    EXPECT_FALSE(steersTheTerminal(text.out)) << text.out;
    // The name's own '\' is printed once, just like the one that begins an escape. The terminal
    // form is meant for reading, then, and the exact bytes are had from the JSON form.
    EXPECT_NE(text.out.find("Folder 'f\\\"\\x1b[2J\\xfe\\x7f\\xc2\\x9b'"), std::string::npos) << text.out;
    // The stray \xc3 is escaped and the '(' after it is printed as it is; the valid characters
    // that follow stay untouched.
    EXPECT_NE(text.out.find("File 'we\"ird\\x07\\xc3(\xee\xbe\x80\xc3\xa9\\x1b[31m.txt' 1000"), std::string::npos)
        << text.out;
    // Names typed on the command line are repeated in error messages, so these need the same
    // escaping as names read from the project.
    const std::string missing = "gone\x1b]0;title\x07";
    Result refused = Run({"remove", "p.pro", missing});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("'gone\\x1b]0;title\\x07'"), std::string::npos) << refused.err;
    EXPECT_FALSE(steersTheTerminal(refused.err)) << refused.err;
    Result made = Run({"new-folder", "p.pro", "Standin", "x\x1b[2J"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_FALSE(steersTheTerminal(made.out + made.err)) << made.out;
    EXPECT_NE(made.out.find("/Standin/x\\x1b[2J"), std::string::npos) << made.out;
}

// check, find --all, the --json forms, wad by ID name, --version and the
// usage errors.
TEST_F(CommandTest, ReportsForScriptsAndUsers)
{
    MakeProject();
    Result clean = Run({"check", "--json", "p.pro"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    // The whole text is compared: the lists are present even when they are empty, so a script need
    // not test for missing fields.
    EXPECT_EQ(clean.out, "{\"project\":\"p.pro\",\"doubles\":[],\"settings\":[],\"unknownIdNames\":[]}\n");

    // level2 takes hero's ID name (in another case, which loading capitalises).
    std::string text = ReadAll(m_Dir / "p.pro");
    ASSERT_NE(text.find("<ID_TXT_LEVEL2>"), std::string::npos);
    // 15 is the length of "<ID_TXT_LEVEL2>", its two brackets included. The file is edited
    // directly because set refuses a name that another resource has.
    text.replace(text.find("<ID_TXT_LEVEL2>"), 15, "<id_txt_hero>");
    std::ofstream(m_Dir / "p.pro", std::ios::binary | std::ios::trunc) << text;
    Result check = Run({"check", "p.pro"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find("  Same ID-Name:\n       ID_TXT_HERO (1003) [Folder deep]\n       ID_TXT_HERO (1000)"),
              std::string::npos)
        << check.out;
    EXPECT_NE(check.err.find("rizuzida: 1 double found"), std::string::npos) << check.err;
    // --warn-only changes the status to 0, and the next run shows that the report stays the same.
    EXPECT_EQ(Run({"check", "--warn-only", "p.pro"}).status, 0);
    Result json = Run({"check", "--json", "--warn-only", "p.pro"});
    EXPECT_EQ(json.status, 0);
    EXPECT_TRUE(jsoncheck::IsJson(json.out)) << json.out;
    EXPECT_EQ(json.out, "{\"project\":\"p.pro\",\"doubles\":[{\"kind\":\"idName\",\"resources\":[{\"path\":"
                        "\"Project/Standin/maps/deep/level2.txt\",\"id\":1003,\"idName\":\"ID_TXT_HERO\",\"source\":"
                        "\"$SOURCEDIR1/maps/deep/level2.txt\"},{\"path\":\"Project/Standin/hero.txt\",\"id\":1000,"
                        "\"idName\":\"ID_TXT_HERO\",\"source\":\"$SOURCEDIR1/hero.txt\"}]}],\"settings\":[],"
                        "\"unknownIdNames\":[]}\n");

    Result all = Run({"find", "--all", "p.pro", "level*"});
    EXPECT_EQ(all.status, 0) << all.err;
    // The pattern is matched against the file names. level2.txt is listed with ID_TXT_HERO, the
    // name it took above, which shows that the changed file was loaded.
    EXPECT_EQ(all.out, "Project/Standin/maps/deep/level2.txt 1003 ID_TXT_HERO $SOURCEDIR1/maps/deep/level2.txt\n"
                       "Project/Standin/maps/level1.txt 1004 ID_TXT_LEVEL1 $SOURCEDIR1/maps/level1.txt\n");
    EXPECT_EQ(Run({"find", "--all", "p.pro", "nothing*"}).status, 1);

    Result shown = Run({"show", "--json", "p.pro"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_TRUE(jsoncheck::IsJson(shown.out)) << shown.out;
    for (const std::string& field :
         {"\"targetDir\":\"" + P("target") + "/\"", std::string("\"archives\":[{\"number\":1,\"name\":\"game.wad\""),
          std::string("{\"kind\":\"file\",\"name\":\"hero.txt\",\"path\":\"Project/Standin/hero.txt\",\"id\":1000,"
                      "\"idName\":\"ID_TXT_HERO\",\"type\":\"Standin\",\"archive\":1,\"compression\":-1")})
        EXPECT_NE(shown.out.find(field), std::string::npos) << field << "\n" << shown.out;

    // The archive's entries by ID name, with the project.
    ASSERT_EQ(Run({"build", "p.pro"}).status, 0);
    // An archive's entries have IDs but no names. With -p the names come from the project; the
    // same list without a project gives null for each.
    Result list = Run({"wad", "list", "--json", "-p", "p.pro", "1"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(jsoncheck::IsJson(list.out)) << list.out;
    EXPECT_NE(list.out.find("\"idName\":\"ID_TXT_HERO\""), std::string::npos) << list.out;
    Result bare = Run({"wad", "list", "--json", "target/game.wad"});
    EXPECT_NE(bare.out.find("\"idName\":null"), std::string::npos) << bare.out;
    Result info = Run({"wad", "info", "--json", "target/game.wad"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(jsoncheck::IsJson(info.out)) << info.out;
    EXPECT_NE(info.out.find("\"valid\":true"), std::string::npos) << info.out;
    const std::map<uint32_t, std::string> entries = Entries(m_Dir / "target/game.wad");
    ASSERT_EQ(entries.count(1004), 1u);
    // The name is matched in any case and belongs to 1000 and 1003 since the change above. The
    // command refuses and does not pick one of them.
    Result twice = Run({"wad", "get", "-p", "p.pro", "game.wad", "ID_TXT_Hero"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("'ID_TXT_Hero' is the ID name of 2 resources"), std::string::npos) << twice.err;
    Result byName = Run({"wad", "get", "-p", "p.pro", "game.wad", "id_txt_level1"});
    EXPECT_EQ(byName.status, 0) << byName.err;
    // The output has to be the end of the stored entry. An empty output would pass this
    // comparison, as substr at the full length gives an empty string, so the next line excludes
    // it.
    EXPECT_EQ(byName.out, entries.at(1004).substr(entries.at(1004).size() - byName.out.size()));
    EXPECT_FALSE(byName.out.empty());
    // One letter more than an existing name must not find that resource.
    Result level1 = Run({"wad", "extract", "-p", "p.pro", "1", "ID_TXT_LEVEL1x", "x.bin"});
    EXPECT_EQ(level1.status, 1);
    EXPECT_NE(level1.err.find("no resource with the ID name 'ID_TXT_LEVEL1x'"), std::string::npos) << level1.err;
    ASSERT_EQ(Run({"wad", "delete", "-p", "p.pro", "1", "Id_Txt_Level1"}).status, 0);
    std::map<uint32_t, std::string> left = entries;
    // Only level1 may be gone. The other entries, hero's and level2's, are compared with their
    // earlier bytes.
    left.erase(1004);
    EXPECT_EQ(Entries(m_Dir / "target/game.wad"), left);

    Result version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 looks at the beginning only, so this says that the text starts with
    // the program's name.
    EXPECT_EQ(version.out.rfind("rizuzida ", 0), 0u) << version.out;
    EXPECT_EQ(version.out, Run({"version"}).out);
    // Unknown options, an argument too many, and commands that lack a value or a name. All of them
    // have to be noticed before any work starts, so the project is compared once after the loop.
    const std::vector<std::string> wrong[] = {
        {"--bogus"}, {"version", "x"}, {"show", "--bogus", "p.pro"}, {"build", "--bogus"},
        {"check", "--bogus", "p.pro"}, {"find", "--every", "p.pro", "x"}, {"compile", "p.pro", "--bogus"},
        {"wad", "list", "--bogus", "target/game.wad"}, {"set", "p.pro", "Name"}, {"make", "p.pro"},
    };
    const std::string before = ReadAll(m_Dir / "p.pro");
    for (const auto& args : wrong) {
        Result r = Run(args);
        EXPECT_EQ(r.status, 2) << args.back() << "\n" << r.err;
        EXPECT_NE(r.err.find("Try 'rizuzida"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
}

// The pages take an archive index or an archive name no build can use, and
// a startup ID no resource has, as typed: set keeps them and says at once
// why the build or the player will fail; check lists every one. The root's
// own archive index, the project's default, is refused every way in.
TEST_F(CommandTest, SettingsNoBuildCanUseAreKeptWithAWarningAndChecked)
{
    MakeProject();
    // Cases with three arguments name an object first and are read back with get. Those with two
    // set something on the root and are read back with show.
    const struct {
        std::vector<std::string> args;
        std::string stored;   // as show (for the root) or get prints it afterwards
        std::string warning;  // on standard error
    } cases[] = {
        {{"Standin", "ArchiveIndex", "0"}, "ArchiveIndex = 0 ", "Project/Standin: ArchiveIndex '0': "},
        {{"ID_TXT_HERO", "ArchiveIndex", "185"}, "ArchiveIndex = 185 ",
         "Project/Standin/hero.txt: ArchiveIndex '185': the build links into archives 1 to 8 only"},
        {{"Archive2", "/"}, "Archive 2: /\n", "Project: Archive2 '/': it names a folder, not an archive file"},
        {{"Archive3", "."}, "Archive 3: .\n", "Project: Archive3 '.': "},
        {{"Archive4", ".."}, "Archive 4: ..\n", "Project: Archive4 '..': "},
        {{"Archive5", "\\"}, "Archive 5: \\\n", "Project: Archive5 '\\': "},
        {{"StartupID", "185"}, "StartupID: 185\n",
         "Project: StartupID '185': no resource of the project has this ID: the player finds no startup resource"},
        {{"Standin/maps", "ArchiveIndex", "9"}, "ArchiveIndex = 9 ", "Project/Standin/maps: ArchiveIndex '9': "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"set", "p.pro"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Run(args);
        // The warning goes to standard error and the status stays 0, because the value has been
        // stored.
        EXPECT_EQ(r.status, 0) << c.warning << r.err;
        EXPECT_NE(r.err.find("rizuzida: warning: " + c.warning), std::string::npos) << r.err;
        Result now = c.args.size() == 3 ? Run({"get", "p.pro", c.args[0], c.args[1]}) : Run({"show", "p.pro"});
        EXPECT_NE(now.out.find(c.stored), std::string::npos) << c.stored << "\n" << now.out;
    }
    // A setting set again to a good value warns no more; set to another bad
    // one, it warns again.
    EXPECT_EQ(Run({"set", "p.pro", "Standin/maps", "ArchiveIndex", "1"}).err, "");
    // The maps folder went from 9 to 1 and now to -2, so the last case's warning text no longer
    // holds.
    EXPECT_NE(Run({"set", "p.pro", "Standin/maps", "ArchiveIndex", "-2"}).err.find("ArchiveIndex '-2'"),
              std::string::npos);
    // The key in small letters and the value that is already stored: the warning depends on the
    // value and not on whether it changed.
    EXPECT_NE(Run({"set", "p.pro", "startupid", "185"}).err.find("warning: Project: StartupID '185': "),
              std::string::npos);

    Result check = Run({"check", "p.pro"});
    EXPECT_EQ(check.status, 1);
    // The last case is left out, as its value was replaced by -2; the check after the loop covers
    // that one. The seven remaining cases and this one make the 8 settings counted in the message.
    for (size_t i = 0; i + 1 < std::size(cases); ++i)
        EXPECT_NE(check.out.find("  Warning: " + cases[i].warning), std::string::npos)
            << cases[i].warning << "\n" << check.out;
    EXPECT_NE(check.out.find("  Warning: Project/Standin/maps: ArchiveIndex '-2': "), std::string::npos) << check.out;
    EXPECT_NE(check.err.find("rizuzida: 8 settings no build can use found"), std::string::npos) << check.err;
    EXPECT_EQ(Run({"check", "--warn-only", "p.pro"}).status, 0);
    Result json = Run({"check", "--json", "p.pro"});
    EXPECT_EQ(json.status, 1);
    EXPECT_TRUE(jsoncheck::IsJson(json.out)) << json.out;
    // The value is a single '\'. JSON writes it as two, and each of those takes two in the C++
    // text.
    EXPECT_NE(json.out.find("{\"path\":\"Project\",\"setting\":\"Archive5\",\"value\":\"\\\\\",\"problem\":\"it names a "
                            "folder, not an archive file: the build cannot write this archive\"}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("{\"path\":\"Project/Standin/maps\",\"setting\":\"ArchiveIndex\",\"value\":\"-2\""),
              std::string::npos)
        << json.out;

    // A new project says so of the settings it was given.
    Result made = Run({"new", "q.pro", "--archive", "2=..", "--set", "StartupID=185"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.err.find("rizuzida: warning: Project: Archive2 '..': it names a folder"), std::string::npos)
        << made.err;
    EXPECT_NE(made.err.find("rizuzida: warning: Project: StartupID '185': "), std::string::npos) << made.err;

    // The root's own archive index is checked alike every way in.
    const std::string before = ReadAll(m_Dir / "p.pro");
    // The root's index is the default for the resources below it, so a bad one is refused and not
    // stored with a warning. The three ways are set with the root left out, set with the root
    // named, and the --archive option of add.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"set", "p.pro", "ArchiveIndex", "0"},
          std::vector<std::string>{"set", "p.pro", "Project", "ArchiveIndex", "9"},
          std::vector<std::string>{"add", "p.pro", "Standin", "src/skip.dat", "--archive", "0"}}) {
        Result r = Run(args);
        EXPECT_NE(r.status, 0) << args[2];
        EXPECT_NE(r.err.find("1 to 8"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
}

// On a full disk set says the project was not saved and why, leaves the
// project as it was, and leaves no lock file behind.
TEST_F(CommandTest, SetOnAFullDiskSaysWhyAndLeavesNoLockFile)
{
    MakeProject();
    const std::string before = ReadAll(m_Dir / "p.pro");
    // The file has to be longer than the larger limit of 64 bytes, or the second case would be
    // able to save it.
    ASSERT_GT(before.size(), 200u);
    // With a limit of 0 not even the first byte of the lock file can be written, so the command
    // fails at the lock. With 64 the lock is taken and the writing of the project breaks off. Both
    // report EFBIG, the error of a write beyond the limit.
    const struct {
        rlim_t limit;
        std::string says;
    } cases[] = {
        {0, "rizuzida: cannot lock 'p.pro': " + std::string(std::strerror(EFBIG))},
        {64, "rizuzida: project 'p.pro' was not saved: " + std::string(std::strerror(EFBIG))},
    };
    for (const auto& c : cases) {
        Result r = RunWithFileLimit({"set", "p.pro", "ServerArgs", "-log"}, c.limit);
        EXPECT_EQ(r.status, 1) << c.limit;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
        // Collects every name that contains p.pro, so a lock file or a temporary copy that was
        // left behind shows up beside the project.
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_Dir))
            if (entry.path().filename().string().find("p.pro") != std::string::npos)
                left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"p.pro"}) << c.limit;
    }
}

// A folder whose name holds a '\' cannot hold a project (its settings read
// '\' as a separator): new refuses it and writes nothing. A drive-letter
// path is kept as text and never made.
TEST_F(CommandTest, NewRefusesFoldersWithABackslash)
{
    // On Linux this is one folder whose name contains a '\', not a folder b inside a.
    fs::create_directories(m_Dir / "a\\b");
    const struct {
        std::vector<std::string> args;
        std::string refusal;
    } cases[] = {
        {{"new", "a\\b/p.pro"}, "rizuzida: the project's folder '" + P("a\\b") + "' holds a '\\'"},
        {{"new", "p.pro", "--source", "x\\y"}, "rizuzida: SourceDir1 '" + P("x\\y") + "' holds a '\\'"},
        {{"new", "p.pro", "--build", "b\\"}, "rizuzida: BuildDir '" + P("b\\") + "' holds a '\\'"},
    };
    for (const auto& c : cases) {
        Result r = Run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[1];
        // The messages are compared from their beginning, so the text that explains the refusal
        // may follow.
        EXPECT_EQ(r.err.rfind(c.refusal, 0), 0u) << r.err;
        // Both places are checked after each case, because a refused command must not leave a
        // project behind in either.
        EXPECT_FALSE(fs::exists(m_Dir / "p.pro"));
        EXPECT_FALSE(fs::exists(m_Dir / "a\\b/p.pro"));
    }
    // Here the '\' are the separators of a drive-letter path, which is accepted and shown with
    // '/'.
    Result kept = Run({"new", "p.pro", "--set", "TargetDir=U:\\game\\target\\"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(Run({"show", "p.pro"}).out.find("TargetDir: U:/game/target/\n"), std::string::npos);
    // On Linux such a path would be a relative name beginning with "U:", so a folder made by
    // mistake would appear in this directory.
    for (const fs::directory_entry& entry : fs::directory_iterator(m_Dir))
        EXPECT_NE(entry.path().filename().string().rfind("U:", 0), 0u) << entry.path();
}

// Every edit reads, changes and writes the project under its lock: while
// another process holds it (the desktop saving) each is refused, naming the
// holder, and the file stays as it was; once it is free each edit runs.
TEST_F(CommandTest, EveryEditWaitsForTheProjectsLock)
{
    MakeProject();
    // The order matters, as later edits use what earlier ones made: ID_TXT_FIRST comes from the
    // second edit and is moved and then removed, extra is made by the third and filled by three
    // others, and knight.txt is named by rename before startup uses it.
    const std::vector<std::vector<std::string>> edits = {
        {"set", "p.pro", "ServerArgs", "-x"},
        {"set", "p.pro", "ID_TXT_LEVEL1", "IDName", "ID_TXT_FIRST"},
        {"new-folder", "p.pro", "Standin", "extra"},
        {"new-file", "p.pro", "Standin", "src/new.txt"},
        {"add", "p.pro", "extra", "src/maps/deep/level2.txt", "--again"},
        {"copy", "p.pro", "ID_TXT_HERO", "extra"},
        {"move", "p.pro", "ID_TXT_FIRST", "extra"},
        {"rename", "p.pro", "Standin/hero.txt", "knight.txt"},
        {"startup", "p.pro", "Standin/knight.txt"},
        {"remove", "p.pro", "ID_TXT_FIRST"},
    };
    std::ofstream(m_Dir / "src/new.txt") << "new\n";
    // The lock is taken by the test process itself, so the message has to name its process ID.
    const std::string holder = "p.pro is being saved by another process (pid " + std::to_string(getpid()) + ")";
    for (const std::vector<std::string>& edit : edits) {
        SCOPED_TRACE(edit[0] + " " + edit[2]);
        const std::string before = ReadAll(m_Dir / "p.pro");
        {
            // The lock is held until the end of this block. The second run of the edit stands
            // outside it and finds the project free.
            CTavFileLock lock;
            std::string error;
            // The word "saved" is the activity that a refused command reports: the project "is
            // being saved".
            ASSERT_TRUE(lock.Acquire(P("p.pro"), "saved", &error)) << error;
            Result refused = Run(edit);
            EXPECT_EQ(refused.status, 1);
            EXPECT_NE(refused.err.find(holder), std::string::npos) << refused.err;
            EXPECT_EQ(ReadAll(m_Dir / "p.pro"), before);
        }
        Result done = Run(edit);
        EXPECT_EQ(done.status, 0) << done.err;
        // Each edit has to change the file, so a command that reports success without doing
        // anything fails here.
        EXPECT_NE(ReadAll(m_Dir / "p.pro"), before);
        // The commands take their lock in the file p.pro.lock and have to remove it when they are
        // done, or the next edit would find it there.
        EXPECT_FALSE(fs::exists(m_Dir / "p.pro.lock"));
    }
}
