#include "Extprog/LaunchProgram.h"
#include "ExtprogFixture.h"

#include <csignal>

using LaunchTest = ExtprogTest;

TEST_F(LaunchTest, StartFailureGoesToTheMessageViewOrABox)
{
    const std::string missing = Path("no/such/compiler.exe");
    const std::string text = "Cannot launch " + missing + ": file not found.\n";

    EXPECT_EQ(LaunchProgram(missing, missing + " x", 0, 1), TAV_FAILURE);
    EXPECT_EQ(Messages(), text);
    EXPECT_TRUE(m_Ui.Boxes().empty());

    m_Ui.Clear();
    EXPECT_EQ(LaunchProgram(missing, missing, 1, 0), TAV_FAILURE);
    EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{text});
    EXPECT_EQ(Messages(), "");

    // Found but not startable: the system's error number.
    WriteAll(Path("garbage"), "not a program");
    // The execute bit gets the file past the permission check, so the start fails on the contents
    // instead: 8 is ENOEXEC on Linux.
    fs::permissions(Path("garbage"), fs::perms::owner_all);
    m_Ui.Clear();
    EXPECT_EQ(LaunchProgram(Path("garbage"), "garbage", 0, 1), TAV_FAILURE);
    EXPECT_EQ(Messages(), "Cannot launch " + Path("garbage") + ": error 8\n");
}

TEST_F(LaunchTest, NothingRunsWhileNoProjectIsOpen)
{
    // Verbose is on so that an echoed command line would show; the empty message view proves that
    // the refusal comes before the echo.
    m_Host.m_ProjectOpen = false;
    m_Host.m_Verbose = true;
    EXPECT_EQ(LaunchProgram(Compiler(), "standin_compiler " + Path("out.bin"), 0, 1), TAV_FAILURE);
    EXPECT_FALSE(fs::exists(Path("out.bin")));
    EXPECT_EQ(Messages(), "");
}

TEST_F(LaunchTest, ArgumentsArriveVerbatimWithOnlyTheChildsOwnDescriptors)
{
    m_Host.m_Verbose = true;
    // Found in the tool's own directory, ".exe" dropped; names with blanks,
    // semicolons and shell syntax arrive as one argument each and run nothing.
    const std::string record = Path("record.txt");
    const std::string line = "standin_compiler.exe --record \"" + record +
                             "\" --nothing \"with blank.bmp\" a;touch\\ " + Path("pwned") + " \"$(touch " +
                             Path("pwned2") + ")\" 'q' \"tail\\\\\"";
    EXPECT_EQ(LaunchProgram("standin_compiler.exe", line, 0, 1), TAV_SUCCESS);
    EXPECT_EQ(Messages(), "  " + line + "\n");

    auto seen = ReadRecord(record);
    EXPECT_EQ(seen["arg"], (std::vector<std::string>{"standin_compiler.exe", "--record", record, "--nothing",
                                                     "with blank.bmp", "a;touch\\", Path("pwned"),
                                                     "$(touch " + Path("pwned2") + ")", "'q'", "tail\\"}));
    // The tool ignores SIGPIPE; the compiler gets the default back.
    EXPECT_EQ(signal(SIGPIPE, SIG_DFL), SIG_IGN);
    EXPECT_EQ(seen["sigpipe"], std::vector<std::string>{"default"});
    EXPECT_EQ(seen["fd0"], std::vector<std::string>{"/dev/null"});
    EXPECT_EQ(seen["fd1"], std::vector<std::string>{"pipe"});
    EXPECT_EQ(seen["fd2"], std::vector<std::string>{"pipe"});
    EXPECT_EQ(seen["others"], std::vector<std::string>{""});
    EXPECT_FALSE(fs::exists(Path("pwned")));
    EXPECT_FALSE(fs::exists(Path("pwned2")));
}

TEST_F(LaunchTest, WaitsUntilEveryWriterOfTheOutputHasClosedIt)
{
    struct Case {
        const char* name;
        std::string options;
    };
    // Flood 8 writes 8 * 16 blocks of 65536 bytes to each stream, far more than a pipe holds.
    const Case cases[] = {
        // The compiler ends at once; its child writes the target 300 ms later.
        {"grandchild", "--grandchild 300"},
        // 16 MB on both streams: the pipe is drained, nothing blocks.
        {"flood", "--flood 8"},
    };
    for (const Case& c : cases) {
        const std::string target = Path(std::string(c.name) + ".bin");
        EXPECT_EQ(LaunchProgram(Compiler(), Compiler() + " " + c.options + " " + target, 0, 1), TAV_SUCCESS);
        // Read without polling: a launch that returned when the compiler itself ended would find
        // no grandchild.bin yet.
        EXPECT_EQ(ReadAll(target), "compiled\n") << c.name;
    }
    EXPECT_EQ(Messages(), "");
}
