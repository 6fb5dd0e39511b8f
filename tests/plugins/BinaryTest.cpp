/*
 * Checks how binary resources are built, from the command line to the finished file, and how their
 * settings are stored and edited. Settings sit in the info of a group, folder or file node, and
 * the tests write them there before asking the file node for a command line or a compile. A
 * compile is judged by its result, the bytes on disk, the messages collected by the fixture and
 * the list of linked nodes. Messages pile up across compiles until m_Ui is cleared, while m_Linked
 * keeps growing through a test, so the order of the steps matters.
 */
#include "Extprog/LinkHeader.h"
#include "PluginFixture.h"
#include "ProjView/ArchiveBuffer.h"
#include "RawdockTypes.h"

#include <fstream>
#include <set>

namespace {

// Hands out a reference, so tests change the node's settings in place. The node must carry a
// CDObInfoBinary.
CDObInfoBinary& Info(CDOb* node)
{
    auto* info = dynamic_cast<CDObInfoBinary*>(node->GetInfo());
    EXPECT_NE(info, nullptr);
    return *info;
}

}  // namespace

// Each setting is looked up on the file first, then on its folder, then on the group, and the
// first one that is not empty counts. All cases share one group, folder and file.
TEST_F(PluginTest, BinaryCommandLines)
{
    struct Case {
        const char* label;
        std::function<void(CDOb* group, CDOb* folder, CDOb* file)> set;
        std::string compiler;  // empty: copied
        std::string args;      // after the trailing blank of "-bin"
    };
    const std::vector<Case> cases = {
        {"no compiler anywhere", [](CDOb*, CDOb*, CDOb*) {}, "", ""},
        {"the folder's compiler",
         [](CDOb*, CDOb* folder, CDOb*) { Info(folder).m_CompilerExe = "framer"; }, "framer", ""},
        {"the file's own compiler wins",
         [](CDOb* group, CDOb* folder, CDOb* file) {
             // All three levels name a compiler, so the result shows which level is asked first.
             Info(group).m_CompilerExe = "grouper";
             Info(folder).m_CompilerExe = "framer";
             Info(file).m_CompilerExe = "mine";
         },
         "mine", ""},
        {"arguments 1 and 3",
         [](CDOb*, CDOb* folder, CDOb* file) {
             Info(folder).m_CompilerExe = "framer";
             // Slot 1 stays empty and must leave no extra blank: the line ends in "-a -c x ". The
             // blank inside "-c x" is passed on without quotes.
             Info(file).m_CompilerArg[0] = "-a";
             Info(file).m_CompilerArg[2] = "-c x";
         },
         "framer", "-a -c x "},
        {"each argument inherited on its own",
         [](CDOb* group, CDOb* folder, CDOb* file) {
             // Three levels mix here. The compiler comes from the group since nobody nearer names
             // one, "-f1" comes from the folder, and the file's "-own2" hides the group's "-g2" in
             // the same slot.
             Info(group).m_CompilerExe = "grouper";
             Info(group).m_CompilerArg[1] = "-g2";
             Info(folder).m_CompilerArg[0] = "-f1";
             Info(file).m_CompilerArg[1] = "-own2";
         },
         "grouper", "-f1 -own2 "},
        {"a compiler kept with the project",
         [](CDOb*, CDOb* folder, CDOb*) { Info(folder).m_CompilerExe = "$SOURCEDIR1/tools/framer"; }, "$DIR/tools/framer",
         ""},
    };
    CDObGroup* group = Group("Binary");
    ASSERT_NE(group, nullptr);
    CDObFolder* folder = AddFolder(group, "frames");
    auto* file = AddFile<CDObFileBinary>(folder, "walk", "$SOURCEDIR1/walk.dat");
    std::string binary = file->GetTargetFilename() + ".bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Copying an empty info over all three nodes removes what the previous case set. The casts
        // give the list one element type, which the loop needs.
        CDObInfoBinary blank;
        for (CDOb* node : {static_cast<CDOb*>(group), static_cast<CDOb*>(folder), static_cast<CDOb*>(file)})
            Info(node).CopyFrom(&blank);
        c.set(group, folder, file);
        std::string expected = c.compiler;
        // The scratch directory is known only at run time, so the table writes "$DIR" for it.
        // rfind with position 0 tests the prefix only, and the 4 is the length of "$DIR".
        if (expected.rfind("$DIR", 0) == 0)
            expected.replace(0, 4, m_Dir.string());
        std::string compiler;
        // The compiler comes back through the pointer and the whole line as the result. Both are
        // empty when the file is to be copied.
        std::string line = file->BuildCommandLine(&compiler);
        EXPECT_EQ(compiler, expected);
        if (expected.empty())
            EXPECT_EQ(line, "");
        else
            EXPECT_EQ(line, expected + " -source \"" + Path("walk.dat") + "\" -bin \"" + binary + "\" " + c.args);
    }
}

// Three files share one source and differ only in their compiler: none, one that works and one
// that fails.
TEST_F(PluginTest, BinaryCopiedOrCompiled)
{
    Write("walk.dat", "frames");
    std::string compiler = MakeStandinCompiler("framer");
    std::string failing = MakeStandinCompiler("failing", true);
    CDObGroup* group = Group("Binary");
    auto* copied = AddFile<CDObFileBinary>(group, "walk", "$SOURCEDIR1/walk.dat");
    auto* compiled = AddFile<CDObFileBinary>(group, "run", "$SOURCEDIR1/walk.dat");
    auto* broken = AddFile<CDObFileBinary>(group, "jump", "$SOURCEDIR1/walk.dat");
    Info(compiled).m_CompilerExe = compiler;
    Info(compiled).m_CompilerArg[2] = "-fast";
    Info(broken).m_CompilerExe = failing;

    CCompileInfo rebuild;
    EXPECT_EQ(copied->Compile(rebuild), TAV_SUCCESS);
    std::string bytes = ReadAll(copied->GetBinaryFilename());
    // The binary is the link header followed by the payload, here the 6 bytes of "frames". The
    // size is asserted first because substr throws when its start lies beyond the end.
    ASSERT_EQ(bytes.size(), CLinkHeader::SIZE + 6);
    EXPECT_EQ(bytes.substr(0, 4), "LINK");
    EXPECT_EQ(bytes.substr(CLinkHeader::SIZE), "frames");

    EXPECT_EQ(compiled->Compile(rebuild), TAV_SUCCESS);
    std::string binary = compiled->GetBinaryFilename();
    EXPECT_EQ(ReadAll(binary).substr(CLinkHeader::SIZE), "payload");
    // The compiler writes a temporary file beside the binary, gone once the
    // stamped binary took its place.
    std::vector<std::string> args = RecordedArgs(compiler);
    ASSERT_EQ(args.size(), 5u);
    // The arguments are -source, the source path, -bin, the output path and -fast, so the two
    // empty slots add none. args[3] is left out because its name is not known beforehand; it is
    // checked by its properties below.
    EXPECT_EQ(args[0] + args[1] + args[2] + args[4], "-source" + Path("walk.dat") + "-bin-fast");
    EXPECT_EQ(fs::path(args[3]).parent_path(), fs::path(binary).parent_path());
    EXPECT_NE(args[3], binary);
    EXPECT_FALSE(fs::exists(args[3]));
    // Comparing the whole directory with an exact set also catches a leftover under a name the
    // test did not foresee.
    std::set<std::string> beside;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(binary).parent_path()))
        beside.insert(entry.path().filename().string());
    const std::string name = fs::path(binary).filename().string();
    EXPECT_EQ(beside, (std::set<std::string>{name, name + ".cmd"}));
    EXPECT_EQ(Messages(), "  walk (Binary)\n  run (Binary)\n");
    EXPECT_EQ(m_Linked, (std::vector<CDOb*>{copied, compiled}));

    m_Ui.Clear();
    EXPECT_EQ(broken->Compile(rebuild), TAV_FAILURE);
    EXPECT_NE(Messages().find("  jump: compilation failed\n"), std::string::npos) << Messages();
    // The failed file is not registered, so the count stays at the two that succeeded.
    EXPECT_EQ(m_Linked.size(), 2u);

    // Up to date: nothing copied, nothing said, registered again.
    m_Ui.Clear();
    fs::remove(Path("walk.dat"));
    Write("walk.dat", "frames");
    // The time is set by hand, 5 seconds after the source's, because two files written in quick
    // succession may carry the same time.
    fs::last_write_time(copied->GetBinaryFilename(), fs::last_write_time(Path("walk.dat")) + std::chrono::seconds(5));
    CCompileInfo incremental;
    incremental.SetRebuild(0);
    EXPECT_EQ(copied->Compile(incremental), TAV_SUCCESS);
    EXPECT_EQ(Messages(), "");
    // Registration does not depend on work being done: the skipped file is added a third time.
    EXPECT_EQ(m_Linked.size(), 3u);
}

// A binary counts as up to date only when it is strictly newer than its
// source and its link header matches its size; any other is made again.
TEST_F(PluginTest, BinaryWithoutAMatchingHeaderIsCompiledAgain)
{
    Write("walk.dat", "frames");
    auto* file = AddFile<CDObFileBinary>(Group("Binary"), "walk", "$SOURCEDIR1/walk.dat");
    CCompileInfo rebuild;
    ASSERT_EQ(file->Compile(rebuild), TAV_SUCCESS);
    const std::string binary = file->GetBinaryFilename();
    // A genuine build supplies the bytes from which the damaged variants are cut, and it is also
    // what each rebuild must give again.
    const std::string stamped = ReadAll(binary);
    std::string wrongMagic = stamped;
    wrongMagic[0] = 'X';
    struct Case {
        const char* label;
        std::string bytes;  // of the binary before the build
        // Counted from the source's time: 0 means equally old, which is not new enough, and a
        // negative number means older.
        int seconds;        // the binary's time after the source's
        bool compiled;
    };
    const Case cases[] = {
        {"stamped and newer", stamped, 5, false},
        {"stamped, as old as its source", stamped, 0, true},
        {"stamped, older", stamped, -5, true},
        {"no header (a kill between copy and header)", "frames", 5, true},
        {"payload cut short", stamped.substr(0, stamped.size() - 2), 5, true},
        {"bytes behind the payload", stamped + "xx", 5, true},
        {"shorter than a header", stamped.substr(0, CLinkHeader::SIZE - 1), 5, true},
        {"another magic", wrongMagic, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_Ui.Clear();
        // The temporary stream is closed at the end of this statement. That has to happen before
        // the next line, since a later flush would overwrite the time set there.
        std::ofstream(binary, std::ios::binary | std::ios::trunc) << c.bytes;
        fs::last_write_time(binary, fs::last_write_time(Path("walk.dat")) + std::chrono::seconds(c.seconds));
        CCompileInfo incremental;
        incremental.SetRebuild(0);
        EXPECT_EQ(file->Compile(incremental), TAV_SUCCESS);
        EXPECT_EQ(Messages(), c.compiled ? "  walk (Binary)\n" : "");
        // A rebuild must restore the stamped bytes exactly, and a skipped file must keep the bytes
        // it had.
        EXPECT_EQ(ReadAll(binary), c.compiled ? stamped : c.bytes);
    }
}

// A source that is its own binary is refused before anything is deleted.
TEST_F(PluginTest, BinarySourceThatIsItsOwnBinaryIsRefused)
{
    CDObGroup* group = Group("Binary");
    // The binary's name is known only once the node exists, so the file starts with an empty path
    // and is then pointed at its own binary.
    auto* file = AddFile<CDObFileBinary>(group, "self", "");
    std::string binary = file->GetBinaryFilename();
    std::string relative = "$SOURCEDIR1/" + fs::relative(binary, m_Dir).string();
    file->SetPath(relative.c_str());
    Write(fs::relative(binary, m_Dir).string(), "precious");
    // The empty name takes the copying path and "framer" the compiling one. Both must be refused
    // with the source's bytes left as they were.
    for (const char* compiler : {"", "framer"}) {
        SCOPED_TRACE(compiler);
        Info(file).m_CompilerExe = compiler;
        m_Ui.Clear();
        CCompileInfo rebuild;
        EXPECT_EQ(file->Compile(rebuild), TAV_FAILURE);
        EXPECT_EQ(ReadAll(binary), "precious");
        EXPECT_NE(Messages().find("  Error: self: the source file '" + binary +
                                  "' is its own binary file - not compiled\n"),
                  std::string::npos)
            << Messages();
    }
    EXPECT_TRUE(m_Linked.empty());
}

TEST_F(PluginTest, BinaryInfoRoundTripAndPage)
{
    CDObInfoBinary info;
    info.SetArchiveIndex(2);
    info.m_CompilerExe = "framer";
    info.m_CompilerArg[0] = "-a";
    info.m_CompilerArg[2] = "-c";
    std::string text;
    {
        // The inner scope ends the buffer and the archive before the text is looked at.
        CTavArchive archive(&text);
        CArchiveBuffer ar(&archive);
        ar.SetVerbose(1);
        info.SerializeInfo(ar);
    }
    EXPECT_NE(text.find("CompilerExe"), std::string::npos) << text;
    EXPECT_NE(text.find("CompilerArg"), std::string::npos) << text;
    CTavArchive in(text);
    CArchiveBuffer ar(&in);
    ar.SetArchiveVersion(CDObRoot::currentVersion);
    CDObInfoBinary back;
    back.SerializeInfo(ar);
    EXPECT_EQ(back.GetArchiveIndex(), 2);
    EXPECT_EQ(back.m_CompilerExe, "framer");
    EXPECT_EQ(back.m_CompilerArg[0], "-a");
    // The unset middle slot has to come back empty, which shows that the arguments keep their
    // positions.
    EXPECT_EQ(back.m_CompilerArg[1], "");
    EXPECT_EQ(back.m_CompilerArg[2], "-c");

    CDObGroup* group = Group("Binary");
    Info(group).m_CompilerExe = "grouper";
    auto* file = AddFile<CDObFileBinary>(group, "walk", "$SOURCEDIR1/walk.dat");
    // Cancel runs first, then OK, on the same file. The resets at the end of the loop body let
    // both passes start from empty settings.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        CTavPropertySheet sheet;
        file->EditPropertiesAddPage(sheet);
        auto* page = dynamic_cast<CDlgPageDObInfoBinary*>(sheet.pages.back());
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetDialogID(), 198);
        EXPECT_EQ(page->m_CompilerExe, "");
        // The page keeps the inherited value apart from the file's own empty one, so the group's
        // compiler can be shown without being stored in the file.
        EXPECT_EQ(page->m_DefaultCompilerExe, "grouper");
        page->m_CompilerExe = "mine";
        page->m_CompilerArg[1] = "-b";
        // Taking the page away is what writes its fields back to the node, and only when ok is
        // true.
        file->EditPropertiesRemovePage(sheet, ok);
        EXPECT_TRUE(sheet.pages.empty());
        EXPECT_EQ(Info(file).m_CompilerExe, ok ? "mine" : "");
        EXPECT_EQ(Info(file).m_CompilerArg[1], ok ? "-b" : "");
        Info(file).m_CompilerExe = "";
        Info(file).m_CompilerArg[1] = "";
    }
}
