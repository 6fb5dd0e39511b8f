// The host program's script and console commands, run as a separate process.
#include "Diskarch/QelDiskArchive.h"
#include "HostRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string Golden(const char* name)
{
    return std::string(RZ_SOURCE_DIR) + "/tests/engine/golden/" + name + "/script.bas";
}

TEST(ScriptCommand, RunsAFileFromALabelWithVariables)
{
    auto yes = RunHost({"script", Golden("if_yes"), "--var", "x=3", "--label", "START"});
    EXPECT_EQ(yes.status, 0);
    // PRINT echoes a literal with its quotes and a space after it, hence the space before the line
    // end. The value of a variable gets no such space, as other tests here show.
    EXPECT_EQ(yes.out, "\"yes\" \n");
    auto no = RunHost({"script", Golden("if_yes"), "--var", "x=5", "--label", "START"});
    EXPECT_EQ(no.out, "\"no\" \n");
    auto host = RunHost({"script", Golden("tokenizer"), "--var", "b=5", "--label", "START"});
    EXPECT_EQ(host.status, 0);
    // A statement the interpreter does not handle itself goes to the host, which prints it behind
    // this prefix. The variable b has been replaced by 5, and the quoted words stay one argument.
    EXPECT_EQ(host.out, "host command: x = 7 -2\nhost command: MOVE 1 \"two words\" 5\n");
}

TEST(ScriptCommand, FailuresAndUsage)
{
    auto budget = RunHost({"script", Golden("budget"), "--label", "START", "--budget", "50"});
    EXPECT_EQ(budget.status, 1);
    EXPECT_EQ(budget.out, "");
    // The message starts with the path exactly as given on the command line, followed by the line
    // where the count ran out.
    EXPECT_EQ(budget.err, Golden("budget") + ":3: script stopped: 50 statements ran and it did not end\n");
    // Host commands count: a loop through the host ends as well. The script
    // has a stray IFEND the compiler refuses, so it runs as a compiled text.
    const std::string compiled = (std::filesystem::temp_directory_path() /
                                  ("rz_budget_host_" + std::to_string(getpid()) + ".txt")).string();
    // Overwriting lets the copy succeed even if a file of the same name was left behind; without
    // the option copy_file would throw.
    std::filesystem::copy_file(Golden("budget_host"), compiled, std::filesystem::copy_options::overwrite_existing);
    auto hostLoop = RunHost({"script", compiled, "--budget", "5"});
    EXPECT_EQ(hostLoop.status, 1);
    // Three of the five counted statements reach the host before the budget ends the loop.
    EXPECT_EQ(hostLoop.out, "host command: IF0n < 10 THEN\nhost command: IF0n < 10 THEN\n"
                            "host command: IF0n < 10 THEN\n");
    EXPECT_EQ(hostLoop.err, compiled + ":2: script stopped: 5 statements ran and it did not end\n");
    EXPECT_NE(RunHost({"script", Golden("budget_host")}).err.find("budget_host/script.bas:2: error: encountered "
                                                                  "IFEND without IF\n"),
              std::string::npos);
    std::filesystem::remove(compiled);
    auto missing = RunHost({"script", Golden("budget"), "--label", "NOWHERE"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("label 'NOWHERE' not found"), std::string::npos);
    // Names from the command line and from the script reach the terminal with
    // their escape sequences shown.
    auto escaped = RunHost({"script", Golden("budget"), "--label", "GONE\x1b[2J\x07"});
    EXPECT_EQ(escaped.status, 1);
    EXPECT_NE(escaped.err.find("label 'GONE\\x1b[2J\\x07' not found"), std::string::npos) << escaped.err;
    // The check above wants the sequences spelled out as text; this one makes sure that neither
    // raw byte, escape or bell, appears anywhere in the message.
    EXPECT_EQ(escaped.err.find_first_of("\x1b\x07"), std::string::npos) << escaped.err;
    const std::string jump = (std::filesystem::temp_directory_path() / ("rz-esc-" + std::to_string(getpid()) + ".bas"));
    // The temporary stream is closed at the end of this statement, so the whole script is on disk
    // before the program starts.
    std::ofstream(jump) << "BEGIN 1000 Script;\nSTART:\n\tGOTO AWAY\x1b[2J\x07;\n\tRETURN;\nEND;\n";
    auto fromScript = RunHost({"script", jump});
    std::filesystem::remove(jump);
    EXPECT_EQ(fromScript.status, 1);
    EXPECT_NE(fromScript.err.find(":3: error: label 'AWAY\\x1b[2J\\x07' not found"), std::string::npos) << fromScript.err;
    EXPECT_EQ(fromScript.err.find_first_of("\x1b\x07"), std::string::npos) << fromScript.err;
    // Status 2 stands for a wrong command line, status 1 for a well-formed one whose script could
    // not be read, compiled or run to its end.
    EXPECT_EQ(RunHost({"script"}).status, 2);
    EXPECT_EQ(RunHost({"script", Golden("budget"), "--var", "novalue"}).status, 2);
    auto absent = RunHost({"script", "/nonexistent/x.bas"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_NE(absent.err.find("Cannot open file '/nonexistent/x.bas'"), std::string::npos);
}

TEST(ScriptCommand, RunsAScriptResourceFromADiskArchive)
{
    auto path = std::filesystem::temp_directory_path() / ("rz_cmdscript_" + std::to_string(getpid()) + ".wad");
    std::string error;
    ASSERT_EQ(QelCreateEmptyDiskArchive(path.string(), &error), TAV_SUCCESS) << error;
    {
        // The inner block destroys the archive object before the host program opens the same file.
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
        archive.Lock();
        // No terminator in the stored bytes.
        const char script[] = "BEGIN;\nSTART: PRINT \"from the archive\" n; RETURN; END;";
        // One less than sizeof leaves out the literal's closing zero, so the host has to take the
        // end of the text from the size of the entry.
        ASSERT_EQ(archive.UpdateBlock(1234, script, sizeof script - 1), TAV_SUCCESS);
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
        archive.Unlock();
    }
    auto run = RunHost({"script", "--wad", path.string(), "--id", "1234", "--label", "START", "--var", "n=5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\"from the archive\" 5\n");
    auto missing = RunHost({"script", "--wad", path.string(), "--id", "99"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no resource 99 in "), std::string::npos);
    // An archive without an ID is a usage error even though the file exists, whereas the unknown
    // ID 99 above is a failed run.
    EXPECT_EQ(RunHost({"script", "--wad", path.string()}).status, 2);
    std::filesystem::remove(path);
}

// A scratch directory with files; removed with the object.
struct ScratchDir {
    std::filesystem::path path;
    explicit ScratchDir(const char* name)
        : path(std::filesystem::temp_directory_path() / (name + std::to_string(getpid())))
    {
        // Clears what a process with the same number may have left. Two live objects with the same
        // name would share one directory, and the first to go would delete it for both.
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchDir() { std::filesystem::remove_all(path); }
    void Write(const std::string& name, const std::string& text) const
    {
        // The name may contain a directory, as in sub/part.inc, which is created on the way.
        std::filesystem::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

// Sources are compiled first; messages name the source or header line even
// where comments, defines and includes stand above it.
TEST(ScriptCommand, CompilesASourceAndNamesItsLines)
{
    // The files after the first are there to be included. Status, output and messages are compared
    // whole, so one additional message fails a case.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;  // the first one runs
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {"a top-level RETURN ends cleanly; a GOSUB returns to its caller",
         {{"main.bas",
           "BEGIN;\n  GOSUB SUB;\n  PRINT \"back\";\n  RETURN 4;\nSUB:\n  PRINT \"sub\";\n  RETURN;\nEND;\n"}},
         0, "\"sub\" \n\"back\" \n", ""},
        {"defines and includes applied, a message on the source's line",
         {{"main.bas",
           "// a comment\n#include \"ids.h\"\n#define SPEED 3\nBEGIN;\n  MOVE ID_HERO SPEED;\n  x = 1 / 0;\n"
           "  RETURN;\nEND;\n"},
          {"ids.h", "// the IDs\n#define ID_HERO 1000\n"}},
         0, "host command: MOVE 1000 3\n", "main.bas:6: division by zero\n"},
        {"a message in an included file names that file's line",
         {{"main.bas", "BEGIN;\n  GOSUB SUB;\n  RETURN;\n#include \"sub/part.inc\"\nEND;\n"},
          {"sub/part.inc", "SUB:\n  PRINT \"in part\";\n  x = 1 / 0;\n  RETURN;\n"}},
         0, "\"in part\" \n", "sub/part.inc:3: division by zero\n"},
        {"so does a compile error there, and the script does not run",
         {{"main.bas", "BEGIN;\n  GOSUB SUB;\n  RETURN;\n#include \"sub/part.inc\"\nEND;\n"},
          {"sub/part.inc", "SUB:\n  PRINT \"in part\";\n  GOTO MISSING;\n"}},
         1, "", "sub/part.inc:3: error: label 'MISSING' not found\nrizuzida: cannot compile script main.bas\n"},
        {"a header of five lines at line 2: the statements after it keep their own lines",
         {{"main.bas", "BEGIN;\n#include \"five.h\"\n  PRINT \"a\";\n  x = 1 / 0;\n  RETURN;\nEND;\n"},
          {"five.h", "// 1\n// 2\n#define A 1\n// 4\n// 5\n"}},
         0, "\"a\" \n", "main.bas:4: division by zero\n"},
        {"a file of another name with a '#' line is a source",
         {{"main.txt", "#define N 7\nBEGIN;\n  PRINT N;\n  RETURN;\nEND;\n"}}, 0, "7 \n", ""},
        {"a compiled file runs as it is and is counted by its own lines",
         {{"main.bin", "BEGIN;\n\n  y = 0;\n  y /= y;\n  RETURN;\nEND;\n"}}, 0, "", "main.bin:4: division by zero\n"},
        {"a source that does not compile does not run",
         {{"main.bas", "BEGIN;\n  PRINT \"never\";\n#include \"gone.h\"\n  RETURN;\nEND;\n"}}, 1, "",
         "main.bas:3: error: cannot open include file 'gone.h'\nrizuzida: cannot compile script main.bas\n"},
        {"reaching END; without RETURN fails",
         {{"main.bas", "BEGIN;\n  PRINT \"a\";\nEND;\n"}}, 1, "\"a\" \n",
         "main.bas:2: Unexpected end-of-file\nmain.bas:2: invalid command\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The directory goes away at the end of each round, so no case can include a file written
        // for an earlier one.
        ScratchDir dir("rz_cmdsource_");
        for (const auto& [name, text] : c.files)
            dir.Write(name, text);
        // The program runs inside the scratch directory and gets a bare file name, which is why
        // the expected messages begin with main.bas and not with a full path.
        HostOutcome run = RunHost({"script", c.files.front().first}, "", dir.path.string());
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// A project made with the commands: its ID names are defined for a source,
// its header directory is searched, and --id takes an ID name.
TEST(ScriptCommand, TakesIDNamesFromTheProject)
{
    ScratchDir dir("rz_cmdproject_");
    const std::string pro = (dir.path / "game.pro").string();
    dir.Write("scripts/main.bas", "BEGIN main;\n  PRINT \"main is\" ID_BAS_MAIN;\n  RETURN;\nEND;\n");
    dir.Write("scripts/with_header.bas", "#include \"bas.h\"\nBEGIN;\n  SHOW ID_BAS_MAIN;\n  RETURN;\nEND;\n");
    ASSERT_EQ(RunHost({"new", pro, "--source", "scripts", "--header", "headers", "--target", "out"}, "",
                      dir.path.string()).status, 0);
    // Only main.bas joins the project, which gives it the name ID_BAS_MAIN. The other script is
    // run with the project but is not part of it.
    ASSERT_EQ(RunHost({"add", pro, "BasicScript", "scripts/main.bas"}, "", dir.path.string()).status, 0);
    const std::string script = (dir.path / "scripts/main.bas").string();
    const std::string withHeader = (dir.path / "scripts/with_header.bas").string();

    // Before the headers are written the ID name is still known.
    auto withProject = RunHost({"script", script, "--project", pro});
    EXPECT_EQ(withProject.status, 0) << withProject.err;
    auto noHeader = RunHost({"script", withHeader, "--project", pro});
    EXPECT_EQ(noHeader.status, 1);
    EXPECT_NE(noHeader.err.find("with_header.bas:1: error: cannot open include file 'bas.h'"), std::string::npos);
    ASSERT_EQ(RunHost({"headers", pro}).status, 0);
    std::ifstream header(dir.path / "headers/bas.h");
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    const std::string define = "#define ID_BAS_MAIN ";
    ASSERT_NE(text.find(define), std::string::npos) << text;
    // The project chooses the number, so it is read from the header: everything between the
    // define's trailing space and the line end. The prefix has 20 characters, so with the define
    // at 0 and the line end at 24 the ID has 4 digits.
    const std::string id = text.substr(text.find(define) + define.size(), text.find('\n', text.find(define)) -
                                                                              text.find(define) - define.size());
    // The output of the first run can be checked only here, once the number is known.
    EXPECT_EQ(withProject.out, "\"main is\" " + id + " \n");
    auto found = RunHost({"script", withHeader, "--project", pro});
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "host command: SHOW " + id + "\n");
    // Without the project the name has no value: the compiler refuses it.
    auto alone = RunHost({"script", script});
    EXPECT_EQ(alone.status, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_NE(alone.err.find("main.bas:2: error: ID_BAS_MAIN: no resource has this ID name"), std::string::npos)
        << alone.err;

    const std::string wad = (dir.path / "scripts.wad").string();
    std::string error;
    ASSERT_EQ(QelCreateEmptyDiskArchive(wad, &error), TAV_SUCCESS) << error;
    {
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(wad, DISKARCHIVE_FLAG_READWRITE), 0u);
        archive.Lock();
        const char bytes[] = "BEGIN;\nSTART:\nPRINT \"resource\";\nGOTO NOWHERE;\nEND;";
        // The entry is stored under the number the project gave to ID_BAS_MAIN, so that the lookup
        // by name below finds it.
        ASSERT_EQ(archive.UpdateBlock(static_cast<uint32_t>(std::stoul(id)), bytes, sizeof bytes - 1), TAV_SUCCESS);
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
        archive.Unlock();
    }
    // The name is given in lower case on purpose: ID names are matched without regard to case.
    auto byName = RunHost({"script", "--wad", wad, "--id", "id_bas_main", "--project", pro});
    EXPECT_EQ(byName.status, 1);
    // The line before the bad GOTO has already run. A resource is not compiled first, whereas a
    // source with an unknown label is refused before it prints anything.
    EXPECT_EQ(byName.out, "\"resource\" \n");
    // A resource has no file name of its own, so messages give the archive path and the ID in
    // brackets, then the line within the entry.
    EXPECT_EQ(byName.err, wad + "[" + id + "]:4: label 'NOWHERE' not found\n");
    auto unknown = RunHost({"script", "--wad", wad, "--id", "ID_BAS_NONE", "--project", pro});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.err.find("no resource with the ID name 'ID_BAS_NONE'"), std::string::npos);
    EXPECT_EQ(unknown.out, "");
}

TEST(ScriptCommand, WrongCommandLinesExit2)
{
    const std::string file = Golden("if_yes");
    // Each line breaks one rule: no script, two scripts, an option without its value, a zero where
    // a positive number is needed, an empty variable name, an unknown option, or a file together
    // with an archive. The archive x.wad need not exist for these errors.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {file, file},
        {file, "--label"},
        {file, "--project"},
        {file, "--budget", "0"},
        {file, "--var", "=x"},
        {file, "--frobnicate"},
        {"--wad", "x.wad"},
        {"--wad", "x.wad", "--id", "0"},
        {"--wad", "x.wad", "--id", "ID_BAS_MAIN"},  // an ID name needs --project
        {file, "--wad", "x.wad", "--id", "5"},
    };
    for (const auto& line : lines) {
        std::vector<std::string> args{"script"};
        args.insert(args.end(), line.begin(), line.end());
        HostOutcome run = RunHost(args);
        SCOPED_TRACE(testing::PrintToString(line));
        EXPECT_EQ(run.status, 2);
        // The hint goes to standard error and standard output stays empty, while help that was
        // asked for goes to standard output with status 0.
        EXPECT_NE(run.err.find("Try 'rizuzida script --help'."), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    HostOutcome help = RunHost({"script", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--project FILE.pro"), std::string::npos);
}

TEST(ScriptCommand, ConsoleRunsLineByLineWithLastingVariables)
{
    // The second argument is the standard input. The console takes bare statements without BEGIN
    // or semicolons, prints nothing for the blank line, and keeps x from line to line: 4, then 5
    // after the addition.
    auto run = RunHost({"console"}, "x = 4\nPRINT \"x is\" x\n\nMOVE 1 2\nx += 1\nPRINT x\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\"x is\" 4\nhost command: MOVE 1 2\n5\n");
    auto bad = RunHost({"console"}, "y = *nothing\nPRINT \"after\"\n");
    // A failed line does not stop the console: the next one still runs, and the failure shows in
    // the exit status at the end. The message is expected on standard output, among the results.
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "variable 'nothing' does not exist\n\"after\" \n");
}

}  // namespace
