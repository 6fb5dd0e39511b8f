/*
 * Checks the file functions of a build: deciding whether a binary is newer than its source,
 * copying files and error logs, creating directories, and retiring or deleting source files. File
 * times are set explicitly, so the outcome of a comparison never depends on how fast a test runs.
 * Several tests deal with state kept between calls: a source status used once, directory scopes,
 * and notes of current binaries that last as long as their holder object. They change the disk
 * between calls to show whether an answer came from the kept state or from the file itself.
 * Failures are checked by return value and by message text.
 */
#include "Extprog/FileOps.h"
#include "ExtprogFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Sets access and modification time alike. The assertion leaves only this helper, so a failure is
// recorded but the calling test goes on.
void SetTime(const std::string& path, time_t seconds, long nanoseconds)
{
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace

using FileOpsTest = ExtprogTest;

TEST_F(FileOpsTest, FirstFileIsNewerOnlyWhenStrictlyLaterAtFullPrecision)
{
    struct Case {
        const char* what;
        bool first, second;
        long firstNs, secondNs;
        int result;
    };
    // Equal times give 0, so a binary must be strictly later to count as current. A missing binary
    // gives 0 even when the source is missing too, while a missing source alone gives 1.
    const Case cases[] = {
        {"equal times recompile", true, true, 500, 500, 0},
        {"one nanosecond later", true, true, 501, 500, 1},
        {"one nanosecond earlier", true, true, 499, 500, 0},
        {"no binary", false, true, 0, 0, 0},
        {"no source", true, false, 0, 0, 1},
        {"neither", false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string bin = Path("t.bin");
        const std::string src = Path("t.bmp");
        // Clears what the previous case left; removing a file that does not exist is no error
        // here.
        fs::remove(bin);
        fs::remove(src);
        if (c.first) {
            WriteAll(bin, "b");
            // Both files get the same second, so the cases differ in nanoseconds only and a
            // comparison of whole seconds would see them as equal.
            SetTime(bin, 1700000000, c.firstNs);
        }
        if (c.second) {
            WriteAll(src, "s");
            SetTime(src, 1700000000, c.secondNs);
        }
        EXPECT_EQ(IsFirstFileNewer(bin, src), c.result) << c.what;
    }
}

// The existence check's status serves the next comparison of that source once;
// another file, a second query and the end of a walk read the disk again.
TEST_F(FileOpsTest, KeptSourceStatusServesOneComparisonOfThatSourceOnly)
{
    const std::string bin = Path("k.bin");
    const std::string src = Path("k.bmp");
    const std::string other = Path("o.bmp");
    WriteAll(bin, "b");
    WriteAll(src, "s");
    WriteAll(other, "s");
    SetTime(bin, 1700000000, 500);
    SetTime(src, 1700000000, 100);
    SetTime(other, 1700000000, 100);

    EXPECT_FALSE(CheckSourceStatus(Path("missing.bmp")));
    ASSERT_TRUE(CheckSourceStatus(src));
    SetTime(src, 1700000000, 900);  // changed after the check
    // The kept time 100 is older than the binary's 500, giving 1; the disk already says 900. The
    // second call reads the disk and gives 0.
    EXPECT_EQ(IsFirstFileNewer(bin, src), 1) << "the kept status is used";
    EXPECT_EQ(IsFirstFileNewer(bin, src), 0) << "and only once";

    ASSERT_TRUE(CheckSourceStatus(other));
    // Had the status of other, 100, been taken for src, the result would be 1.
    EXPECT_EQ(IsFirstFileNewer(bin, src), 0) << "another file's status is not taken for this one";
    // If the status kept above had survived the query for src, its 100 would make the next result
    // 1.
    SetTime(other, 1700000000, 900);
    EXPECT_EQ(IsFirstFileNewer(bin, other), 0) << "what was kept went with the query of another file";

    ASSERT_TRUE(CheckSourceStatus(other));
    SetTime(other, 1700000000, 100);
    // The kept time is 900 and the disk says 100, so the 1 below shows that the status was really
    // dropped.
    ForgetSourceStatus();
    EXPECT_EQ(IsFirstFileNewer(bin, other), 1);
}

// Inside a directory scope the checks answer as outside it, and a build
// directory that a compile makes during the walk is seen.
TEST_F(FileOpsTest, ADirectoryScopeAnswersAsPlainQueriesAndSeesNewDirectories)
{
    const std::string src = Path("s.bmp");
    const std::string bin = Path("made/01/s.bin");
    WriteAll(src, "s");
    SetTime(src, 1700000000, 100);
    CDirectoryScope directories;
    // Destroyed before the outer scope, being declared later.
    CDirectoryScope inner;  // does nothing
    EXPECT_EQ(IsFirstFileNewer(bin, src), 0) << "no build directory yet";
    // The query above has just found this directory missing. If that answer were remembered, the
    // binary made here would stay unseen and the next check would still give 0.
    fs::create_directories(Path("made/01"));
    WriteAll(bin, "b");
    SetTime(bin, 1700000000, 200);
    EXPECT_EQ(IsFirstFileNewer(bin, src), 1);
    SetTime(src, 1700000000, 300);
    EXPECT_EQ(IsFirstFileNewer(bin, src), 0);
    fs::remove(bin);
    EXPECT_EQ(IsFirstFileNewer(bin, src), 0) << "a removed binary is missing";
    struct stat status;
    // A bare name without a directory part must also work while a scope is open.
    EXPECT_NE(ExtprogStat("no-such-file-here", &status), 0);
}

// Only a binary found current is noted, with the time the check read, and
// only while a build keeps the notes.
TEST_F(FileOpsTest, CurrentBinariesAreNotedWhileABuildKeepsThem)
{
    const std::string src = Path("c.bmp");
    const std::string bin = Path("c.bin");
    const std::string old = Path("o.bin");
    WriteAll(src, "s");
    WriteAll(bin, "b");
    WriteAll(old, "b");
    SetTime(src, 1700000000, 500);
    SetTime(bin, 1700000000, 900);
    // The same time as the source, which counts as out of date.
    SetTime(old, 1700000000, 500);
    timespec time{};
    // The binary is current, but no holder object exists yet, so the check leaves no note.
    EXPECT_EQ(IsFirstFileNewer(bin, src), 1);
    EXPECT_FALSE(FindCurrentBinary(bin, &time)) << "no build keeps notes";
    {
        CCurrentBinaries current;
        CCurrentBinaries inner;  // does nothing
        EXPECT_EQ(IsFirstFileNewer(bin, src), 1);
        EXPECT_EQ(IsFirstFileNewer(old, src), 0);
        ASSERT_TRUE(FindCurrentBinary(bin, &time));
        EXPECT_EQ(time.tv_sec, 1700000000);
        // The 900 is the time of the binary; the source has 500.
        EXPECT_EQ(time.tv_nsec, 900);
        EXPECT_FALSE(FindCurrentBinary(old, &time)) << "an out-of-date binary is not noted";
    }
    EXPECT_FALSE(FindCurrentBinary(bin, &time)) << "the notes end with the build";
}

// A binary whose path is the named resource's stem and ".bin" is noted under
// the resource; any other binary, and any after the naming ends, by its path.
TEST_F(FileOpsTest, CurrentBinariesOfTheNamedResourceAreNotedUnderIt)
{
    const std::string src = Path("r.txt");
    const std::string stem = Path("r");
    const std::string other = Path("q.bin");
    WriteAll(src, "s");
    WriteAll(stem + ".bin", "b");
    WriteAll(other, "b");
    SetTime(src, 1700000000, 500);
    SetTime(stem + ".bin", 1700000000, 700);
    SetTime(other, 1700000000, 800);
    // Only the addresses of these two serve as keys. Their values are equal, so a lookup that
    // compared values would confuse them.
    const int resource = 0;
    const int later = 0;
    timespec time{};
    CCurrentBinaries current;
    // From here on, a current binary at the stem plus .bin is noted under the address of resource
    // and not under its path.
    NameCheckedResource(&resource, &stem);
    EXPECT_EQ(IsFirstFileNewer(stem + ".bin", src), 1);
    EXPECT_EQ(IsFirstFileNewer(other, src), 1);
    ASSERT_TRUE(FindCurrentBinary(&resource, &time));
    EXPECT_EQ(time.tv_nsec, 700);
    // Checking the same binary again must replace the 700 in the existing note.
    SetTime(stem + ".bin", 1700000000, 750);
    EXPECT_EQ(IsFirstFileNewer(stem + ".bin", src), 1);
    ASSERT_TRUE(FindCurrentBinary(&resource, &time));
    EXPECT_EQ(time.tv_nsec, 750) << "a later note of the resource holds";
    EXPECT_FALSE(FindCurrentBinary(stem + ".bin", &time)) << "noted under the resource only";
    ASSERT_TRUE(FindCurrentBinary(other, &time)) << "another binary keeps its path";
    EXPECT_EQ(time.tv_nsec, 800);
    EXPECT_FALSE(FindCurrentBinary(&later, &time));
    // A stem that is a prefix of the path but not with ".bin" is no match.
    const std::string shorter = Path("");
    NameCheckedResource(&later, &shorter);
    EXPECT_EQ(IsFirstFileNewer(other, src), 1);
    EXPECT_FALSE(FindCurrentBinary(&later, &time));
    // Ends the naming but not the notes, whose holder is still alive. The next check therefore
    // notes the binary by its path, which found nothing before.
    ForgetSourceStatus();
    SetTime(stem + ".bin", 1700000000, 900);
    EXPECT_EQ(IsFirstFileNewer(stem + ".bin", src), 1);
    ASSERT_TRUE(FindCurrentBinary(stem + ".bin", &time)) << "the walk's end ends the naming";
    EXPECT_EQ(time.tv_nsec, 900);
}

TEST_F(FileOpsTest, CopyFileCopiesWholeFilesAndRefusesEmptyOnes)
{
    // The pattern runs through every byte value, zeros and line ends included, so a copy that
    // treated the content as text or stopped at a zero would show.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7);
    WriteAll(Path("src.raw"), content);
    WriteAll(Path("empty.raw"), "");
    fs::create_directories(Path("isdir"));

    struct Case {
        std::string source, target;
        enumOK result;
        std::string messages;
    };
    // The first target lies in directories that do not exist yet, so the copy has to create them.
    // In the last case the target is itself a directory and cannot be opened for writing.
    const Case cases[] = {
        {Path("src.raw"), Path("b/15/c/RAW01000.bin"), TAV_SUCCESS, ""},
        {Path("empty.raw"), Path("e.bin"), TAV_FAILURE, "   zero file size: " + Path("empty.raw") + "\n"},
        {Path("none.raw"), Path("n.bin"), TAV_FAILURE, "   cannot open " + Path("none.raw") + "\n"},
        {Path("src.raw"), Path("isdir"), TAV_FAILURE, "   cannot open " + Path("isdir") + "\n"},
    };
    for (const Case& c : cases) {
        m_Ui.Clear();
        EXPECT_EQ(CopyFile(c.source, c.target), c.result) << c.source;
        EXPECT_EQ(Messages(), c.messages) << c.source;
        if (c.result == TAV_SUCCESS) {
            EXPECT_EQ(ReadAll(c.target), content);
        } else if (c.target != Path("isdir")) {
            // A failed copy must not leave an empty or partial target behind.
            EXPECT_FALSE(fs::exists(c.target));
        }
    }
}

TEST_F(FileOpsTest, ErrorLogIsCopiedIndentedAndSplitAndThenDeleted)
{
    const std::string log = Path("BMP01000.err");
    const std::string longLine(100, 'a');
    WriteAll(log, "first error\n" + longLine + "\n\nunterminated tail");

    // A second argument of 1 keeps the log and 0 deletes it. The result counts lines of the file,
    // not lines shown: the 100 characters appear as 78 and 22 but count once, and the tail without
    // a line end is neither counted nor shown.
    EXPECT_EQ(CopyFileToMessageWindow(log, 1), 3);
    EXPECT_EQ(m_Ui.MessageLog(), (std::vector<std::string>{"    first error\n", "    " + longLine.substr(0, 78) + "\n",
                                                            "    " + longLine.substr(78) + "\n", "    \n"}));
    EXPECT_TRUE(fs::exists(log));

    m_Ui.Clear();
    EXPECT_EQ(CopyFileToMessageWindow(log, 0), 3);
    EXPECT_FALSE(fs::exists(log));

    m_Ui.Clear();
    // The log is already gone: nothing is counted, and the deletion is still tried, hence two
    // messages.
    EXPECT_EQ(CopyFileToMessageWindow(log, 0), 0);
    EXPECT_EQ(Messages(), "      error output file " + log + " not found.\n  Error: unable to delete file '" + log + "'\n");
}

TEST_F(FileOpsTest, DirectoryChainsAreCreatedAndExistingOnesSucceed)
{
    const std::string deep = Path("one/two/three/");
    // The second round finds the whole chain in place, which must also be a success.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(QelCreateDirectory(deep), TAV_SUCCESS);
        EXPECT_TRUE(fs::is_directory(Path("one/two/three")));
    }
    // Backslashes separate directories just like slashes.
    EXPECT_EQ(QelCreateDirectory(Path("one\\two\\back\\slash\\")), TAV_SUCCESS);
    EXPECT_TRUE(fs::is_directory(Path("one/two/back/slash")));
    EXPECT_EQ(Messages(), "");

    WriteAll(Path("file"), "x");
    struct Case {
        std::string path;
        std::string messages;
    };
    // An empty path fails without a message. The second case fails because a regular file stands
    // where a directory is needed, and the message shows the path without its trailing slash.
    const Case failures[] = {
        {"", ""},
        {Path("file/sub/"), "  Error: cannot create directory '" + Path("file/sub") + "'\n"},
        // A drive-letter path stays text; nothing is created for it.
        {"U:\\project\\target\\", "  Error: cannot create directory 'U:/project/target'\n"},
    };
    for (const Case& c : failures) {
        m_Ui.Clear();
        EXPECT_EQ(QelCreateDirectory(c.path), TAV_FAILURE) << c.path;
        EXPECT_EQ(Messages(), c.messages) << c.path;
    }
    // Taken as a relative name, U: could have been created in the current directory.
    EXPECT_FALSE(fs::exists("U:"));
}

TEST_F(FileOpsTest, RetiredFilesGoToUnusedAndNeverReplaceEachOther)
{
    fs::create_directories(Path("art"));
    WriteAll(Path("art/hero.bmp"), "bmp");
    WriteAll(Path("art/hero.gif"), "gif");

    std::string path = Path("art/hero.bmp");
    // The path is passed by reference and emptied once the file has moved. The extension is
    // dropped on the way, so hero.bmp becomes hero.
    MoveFileToUnused(path);
    EXPECT_EQ(path, "");
    EXPECT_EQ(m_Ui.Messages(), "Creating directory '" + Path("art/UNUSED") + "'...done.\nMoving '" +
                                   Path("art/hero.bmp") + "' to '" + Path("art/UNUSED/hero") + "'...done.\n");
    EXPECT_EQ(ReadAll(Path("art/UNUSED/hero")), "bmp");

    // Same name without extension: the move fails, both files stay.
    m_Ui.Clear();
    // This file would become hero as well, which is taken. The path keeps its text because the
    // file has not moved.
    path = Path("art/hero.gif");
    MoveFileToUnused(path);
    EXPECT_EQ(path, Path("art/hero.gif"));
    EXPECT_EQ(m_Ui.Messages(), "Creating directory '" + Path("art/UNUSED") + "'...\nMoving '" + Path("art/hero.gif") +
                                   "' to '" + Path("art/UNUSED/hero") + "'...failed!\n");
    EXPECT_EQ(ReadAll(Path("art/UNUSED/hero")), "bmp");
    EXPECT_EQ(ReadAll(Path("art/hero.gif")), "gif");

    m_Ui.Clear();
    // An empty path is accepted and does nothing, not even a message.
    path.clear();
    MoveFileToUnused(path);
    EXPECT_EQ(m_Ui.Messages(), "");
}

TEST_F(FileOpsTest, OnlyAdministratorsDeleteSourceFilesAndOnlyAfterYes)
{
    const std::string question = "Are you sure you want to physically delete the file '" + Path("s.bas") +
                                 "' on disk? (Use REMOVE to copy the file to an '/Unused' directory)";
    const std::string refusal = "Sorry, but you do not have administrator privileges. Use 'REMOVE' instead.";
    struct Case {
        const char* what;
        bool projectOpen, admin;
        TavAnswer answer;
        std::vector<std::string> boxes;
        std::string messages;
        bool deleted;
    };
    // The first case has an administrator and a yes, so only the closed project can stop it. The
    // second stops at the privileges, showing the refusal instead of the question.
    const Case cases[] = {
        {"no project", false, true, TavAnswer::Yes, {}, "", false},
        {"not admin", true, false, TavAnswer::Yes, {refusal}, "", false},
        {"admin says no", true, true, TavAnswer::No, {question}, "", false},
        {"admin says yes", true, true, TavAnswer::Yes, {question}, "Deleting '" + Path("s.bas") + "'...done.\n", true},
    };
    for (const Case& c : cases) {
        m_Ui.Clear();
        // Written anew for each case, so every one starts with the file present.
        WriteAll(Path("s.bas"), "10 PRINT");
        m_Host.m_ProjectOpen = c.projectOpen;
        m_Host.m_UserIsAdmin = c.admin;
        m_Ui.Answer(c.answer);
        std::string path = Path("s.bas");
        DeleteSourceFile(path);
        EXPECT_EQ(m_Ui.BoxTexts(), c.boxes) << c.what;
        EXPECT_EQ(m_Ui.Messages(), c.messages) << c.what;
        EXPECT_EQ(fs::exists(Path("s.bas")), !c.deleted) << c.what;
        // The path is emptied exactly when the file was deleted; otherwise the caller keeps it.
        EXPECT_EQ(path.empty(), c.deleted) << c.what;
    }

    // A file that is already gone: the attempt is reported, the path stays.
    m_Ui.Clear();
    m_Host.m_ProjectOpen = true;
    m_Host.m_UserIsAdmin = true;
    m_Ui.Answer(TavAnswer::Yes);
    std::string gone = Path("gone.bas");
    DeleteSourceFile(gone);
    // The line ends without "done." because there was nothing to delete.
    EXPECT_EQ(m_Ui.Messages(), "Deleting '" + gone + "'...\n");
    EXPECT_EQ(gone, Path("gone.bas"));
}
