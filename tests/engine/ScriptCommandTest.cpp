// The host program's script and console commands, run as a separate process.
#include "Diskarch/QelDiskArchive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The status stays -1 when the program could not be started or did not exit by itself, for example
// when a signal ended it.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs the host program with the arguments and input; standard output and error
// go through temporary files so that no pipe can fill up.
Outcome RunHost(const std::vector<std::string>& args, const std::string& input = "")
{
    auto dir = std::filesystem::temp_directory_path();
    // The process id keeps test programs running side by side apart. Calls within one process
    // share the same three names, so they must not overlap.
    std::string stem = "rz_cmdscript_" + std::to_string(getpid());
    auto inPath = dir / (stem + ".in"), outPath = dir / (stem + ".out"), errPath = dir / (stem + ".err");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it as its input.
    std::ofstream(inPath, std::ios::binary) << input;
    std::vector<std::string> all{std::string(RZ_BIN_DIR) + "/rizuzida"};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must therefore stay unchanged until the
    // child has been started. The closing null pointer marks the end of the arguments.
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions are carried out in the child, so the test's own standard streams stay as they
    // are. Truncating the two output files keeps text of an earlier call out of the result.
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Outcome outcome;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        // Waiting comes before reading: only after the child has ended are its output files
        // complete.
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto slurp = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    outcome.out = slurp(outPath);
    outcome.err = slurp(errPath);
    for (auto& p : {inPath, outPath, errPath})
        std::filesystem::remove(p);
    return outcome;
}

// Borrows the scripts of the golden cases by directory name, so a change to one of those scripts
// can also change the texts expected here.
std::string Golden(const char* name)
{
    return std::string(RZ_SOURCE_DIR) + "/tests/engine/golden/" + name + "/script.bas";
}

// The same script takes the other branch when only x changes. PRINT keeps the quotes of a quoted
// text and puts a blank after it, which remains at the end of the line when nothing follows.
TEST(ScriptCommand, RunsAFileFromALabelWithVariables)
{
    auto yes = RunHost({"script", Golden("if_yes"), "--var", "x=3", "--label", "START"});
    EXPECT_EQ(yes.status, 0);
    EXPECT_EQ(yes.out, "\"yes\" \n");
    auto no = RunHost({"script", Golden("if_yes"), "--var", "x=5", "--label", "START"});
    EXPECT_EQ(no.out, "\"no\" \n");
    auto host = RunHost({"script", Golden("tokenizer"), "--var", "b=5", "--label", "START"});
    EXPECT_EQ(host.status, 0);
    EXPECT_EQ(host.out, "host command: x = 7 -2\nhost command: MOVE 1 \"two words\" 5\n");
}

// Status 1 stands for a script that could not be loaded or run to its end, 2 for arguments the
// command cannot use, such as no script at all or a variable without a value. The budget message
// goes to standard output, while a missing label or file is reported on standard error.
TEST(ScriptCommand, FailuresAndUsage)
{
    auto budget = RunHost({"script", Golden("budget"), "--label", "START", "--budget", "50"});
    EXPECT_EQ(budget.status, 1);
    EXPECT_EQ(budget.out, "script stopped: 50 statements ran without a host command\n");
    auto missing = RunHost({"script", Golden("budget"), "--label", "NOWHERE"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("label 'NOWHERE' not found"), std::string::npos);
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
    // The archive has to exist as a file before it can be opened for writing below.
    ASSERT_EQ(QelCreateEmptyDiskArchive(path.string(), &error), TAV_SUCCESS) << error;
    {
        QelDiskArchive archive;
        ASSERT_NE(archive.Open(path.string(), DISKARCHIVE_FLAG_READWRITE), 0u);
        archive.Lock();
        // No terminator in the stored bytes.
        const char script[] = "BEGIN;\nSTART: PRINT \"from the archive\" n; RETURN; END;";
        // One less than the array size leaves out the terminating NUL, so the host has to take the
        // length of the script from the archive.
        ASSERT_EQ(archive.UpdateBlock(1234, script, sizeof script - 1), TAV_SUCCESS);
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
        archive.Unlock();
    }
    // The block above has ended by now, so the archive object is gone before the other process
    // opens the file.
    auto run = RunHost({"script", "--wad", path.string(), "--id", "1234", "--label", "START", "--var", "n=5"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "\"from the archive\" 5\n");
    auto missing = RunHost({"script", "--wad", path.string(), "--id", "99"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no resource 99 in "), std::string::npos);
    // An archive without an id names no script, which counts as wrong usage (2), unlike an id that
    // is not in the archive (1).
    EXPECT_EQ(RunHost({"script", "--wad", path.string()}).status, 2);
    std::filesystem::remove(path);
}

TEST(ScriptCommand, ConsoleRunsLineByLineWithLastingVariables)
{
    // The variable x keeps its value from line to line: 4, then 5 after the addition. The empty
    // line gives no output, and a line that is not a statement of the language is shown as a host
    // command.
    auto run = RunHost({"console"}, "x = 4\nPRINT \"x is\" x\n\nMOVE 1 2\nx += 1\nPRINT x\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\"x is\" 4\nhost command: MOVE 1 2\n5\n");
    // A failing line does not end the console: the next one still prints, but the failure is kept
    // and shows in the exit status.
    auto bad = RunHost({"console"}, "y = *nothing\nPRINT \"after\"\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "variable 'nothing' does not exist\n\"after\" \n");
}

}  // namespace
