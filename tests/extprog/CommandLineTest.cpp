/*
 * Tables of cases check how a command line is split into arguments, how a file name is quoted so
 * that splitting gives it back, how paths in command text move to another project folder, and
 * where a program name is looked up. Quoting is checked by running its result through the
 * splitter. The lookup cases need real files and change the tool directory and PATH of the whole
 * process, so their fixture sets both up and puts them back around the test.
 */
#include "Extprog/CommandLine.h"
#include "Extprog/LaunchProgram.h"
#include "ExtprogFixture.h"

#include <cstdlib>

using Args = std::vector<std::string>;

TEST(CommandLine, SplitsByTheOriginalQuotingRules)
{
    struct Case {
        const char* line;
        Args args;
    };
    // Behind the C++ escapes, four backslashes and a double quote give two backslashes and open a
    // quoted part; three give one backslash and a plain quote. An empty quoted pair is still an
    // argument, while blanks alone give none.
    const Case cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"", {}},
        {"   ", {}},
        {"\"dir with blank\\prog.exe\" \"a b\" c", {"dir with blank\\prog.exe", "a b", "c"}},
        {"C:\\tools\\cc.exe x", {"C:\\tools\\cc.exe", "x"}},
        // Backslashes are plain unless a double quote follows them.
        {"p a\\\\b c\\", {"p", "a\\\\b", "c\\"}},
        {"p \"a\\\"b\"", {"p", "a\"b"}},
        {"p a\\\\\\\\\"b c\"", {"p", "a\\\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p \"open to the end", {"p", "open to the end"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        // Nothing means anything to a shell.
        {"p a;b $(touch x) `y` 'c d' >out |z", {"p", "a;b", "$(touch", "x)", "`y`", "'c", "d'", ">out", "|z"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotedFileNamesComeBackAsOneArgumentOrAreRefused)
{
    const char* names[] = {"plain.bmp", "with blank.bmp", "semi;colon.bmp", "$(touch x).bmp",
                           "trailing\\",  "two\\\\",         "tab\there",      ""};
    for (const char* name : names) {
        std::string quoted;
        ASSERT_TRUE(QuoteFileName(name, &quoted)) << name;
        // A name ending in a backslash could turn its closing quote into a plain one and swallow
        // what follows; the argument "next" shows that it does not.
        EXPECT_EQ(SplitCommandLine("cc " + quoted + " next"), (Args{"cc", name, "next"})) << name;
    }
    // A refusal must leave the caller's string as it was.
    std::string untouched = "kept";
    EXPECT_FALSE(QuoteFileName("say \"hi\".bmp", &untouched));
    EXPECT_EQ(untouched, "kept");
    EXPECT_EQ(QuotedNameRefusal("a\"b"),
              "  Error: the file name 'a\"b' contains '\"' and cannot be passed to a program.\n");
}

// A command line made in one project folder read in another: only whole
// paths in the folder move, never a longer folder's name or one that merely
// holds the folder's text.
TEST(CommandLine, RelocatedTextMovesOnlyPathsInTheFolder)
{
    // In the cases that move, the folder follows a blank, a double quote, a line feed, '=' or a
    // comma, and a slash comes after it.
    const struct {
        const char* text;
        const char* from;
        const char* to;
        const char* relocated;
    } cases[] = {
        {"cc -source \"/old/g/a.bmp\" -bin \"/old/g/build/a.bin\" ", "/old/g", "/new/place",
         "cc -source \"/new/place/a.bmp\" -bin \"/new/place/build/a.bin\" "},
        {"1000 hero\n/old/g/tools/mk.sh -x /old/g/t.txt -pal=/old/g/p,/old/g/q\n", "/old/g", "/n",
         "1000 hero\n/n/tools/mk.sh -x /n/t.txt -pal=/n/p,/n/q\n"},
        // Not the folder: a longer name, a path that holds it, the folder alone.
        {"cc \"/old/gx/a\" /x/old/g/a /old/g \"/old/g\"", "/old/g", "/n", "cc \"/old/gx/a\" /x/old/g/a /old/g \"/old/g\""},
        // Nothing moves from or to the root folder, or without a folder.
        {"cc /a/b", "/", "/n", "cc /a/b"},
        {"cc /a/b", "/a", "/", "cc /a/b"},
        {"cc /a/b", "", "/n", "cc /a/b"},
        {"cc /a/b", "/a", "/a", "cc /a/b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TavRelocateCommandText(c.text, c.from, c.to), c.relocated) << c.text;
}

class ProgramLookup : public ExtprogTest {
protected:
    void SetUp() override
    {
        ExtprogTest::SetUp();
        const char* path = std::getenv("PATH");
        // PATH may be unset, and a std::string must not be built from null.
        m_SavedPath = path ? path : "";
        fs::create_directories(m_Dir / "tool");
        fs::create_directories(m_Dir / "onpath");
        MakeProgram("tool/both");
        MakeProgram("onpath/both");
        MakeProgram("tool/intool");
        MakeProgram("onpath/onpath");
        MakeProgram("tool/plain");
        WriteAll(Path("tool/notexec"), "data");
        SetToolDirectory(Path("tool"));
        // PATH holds this one folder only, so programs installed on the machine cannot answer a
        // lookup.
        setenv("PATH", Path("onpath").c_str(), 1);
    }
    void TearDown() override
    {
        SetToolDirectory("");
        setenv("PATH", m_SavedPath.c_str(), 1);
        ExtprogTest::TearDown();
    }
    void MakeProgram(const std::string& name)
    {
        WriteAll(Path(name), "#!/bin/sh\n");
        fs::permissions(Path(name), fs::perms::owner_all);
    }
    std::string m_SavedPath;
};

TEST_F(ProgramLookup, ToolDirectoryFirstThenPathThenWithoutExe)
{
    struct Case {
        std::string program;
        std::string found;
    };
    // "both" stands in each folder to show which wins. A name with a folder is looked for there
    // alone: "nothere/intool" finds nothing although the tool directory has "intool".
    const Case cases[] = {
        {"intool", Path("tool/intool")},
        {"onpath", Path("onpath/onpath")},
        {"both", Path("tool/both")},
        {"plain.exe", Path("tool/plain")},
        {"onpath.EXE", Path("onpath/onpath")},
        {"notexec", ""},
        {"missing.exe", ""},
        {Path("tool/plain"), Path("tool/plain")},
        {Path("tool") + "\\plain.exe", Path("tool/plain")},
        {Path("nothere/intool"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindProgram(c.program), c.found) << c.program;
}
