/*
 * Checks the script preprocessor at two levels: LexCompileText and LexCompileSource called
 * directly with LexOptions, and the whole program through LexMain with an argument list. Most
 * tests walk a table of cases, write small scripts and headers below the fixture's m_Dir, compile
 * them and compare the result exactly. The direct calls return the text and put their messages in
 * a vector that stays empty when a script passes. LexMain answers with an exit status, so its
 * tests look at captured standard error, the error file and the files left on disk.
 */
#include "Extprog/CommandLine.h"
#include "LexBake.h"
#include "PluginFixture.h"
#include "ScrEngin/QelScriptEngine.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace {

// "#define D0 D1 D1 ... D1" and so on for 16 levels: 2^64 names if nothing stops it.
std::string Doubling()
{
    // Each level holds 16 copies of the next name, so D0 becomes 16 names D1, then 256 names D2,
    // and 16^16 = 2^64 names D16 at the end. D16 has no define and would be the leaf. The source
    // itself is only about one kilobyte, so a limit on the input's size cannot catch it; the limit
    // has to be on the expansion.
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += "#define D" + std::to_string(i);
        for (int k = 0; k < 16; ++k)
            text += " D" + std::to_string(i + 1);
        text += "\n";
    }
    return text + "BEGIN x;\nL: D0;\nEND;\n";
}

}  // namespace

// Sources and headers in a scratch tree; each case compiles "src/main.bas".
TEST_F(PluginTest, LexbakePreprocesses)
{
    // File names and directories are relative to the scratch directory "t". The loop picks its
    // branch by whether error is empty, so a case fills either output or error, not both.
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> includeDirs;
        std::string headerDir;
        std::string output;  // empty: an error is expected
        std::string error;
    };
    // The number that replaces ID_BMP_HERO in the output shows which header was read.
    const std::string script = "BEGIN main;\nSTART:\n  SHOW ID_BMP_HERO;\n  RETURN;\nEND;\n";
    // In the search order case, a.h exists in src (value 1) and inc (value 2), and b.h in inc
    // (defines only X) and hdr (value 3). The result SHOW 1 therefore proves both halves: had inc
    // come before src it would be 2, and had hdr come before inc its b.h would have set 3.
    const std::vector<Case> cases = {
        {"header beside the source",
         {{"src/main.bas", "// leading comment\n#include \"resource.h\"\n" + script},
          {"src/resource.h", "#ifndef RES\n#define RES\n#define ID_BMP_HERO 1000 // hero\n#endif\n"}},
         {}, "", "BEGIN main;\nSTART:\n  SHOW 1000;\n  RETURN;\nEND;\n", ""},
        {"the source's directory before -I, -I before -include-dir",
         {{"src/main.bas", "#include \"a.h\"\n#include \"b.h\"\n" + script},
          {"src/a.h", "#define ID_BMP_HERO 1\n"},
          {"inc/a.h", "#define ID_BMP_HERO 2\n"},
          {"inc/b.h", "#define X 1\n"},
          {"hdr/b.h", "#define ID_BMP_HERO 3\n"}},
         {"inc"}, "hdr", "BEGIN main;\nSTART:\n  SHOW 1;\n  RETURN;\nEND;\n", ""},
        {"-include-dir last",
         {{"src/main.bas", "#include \"resource.h\"\n" + script}, {"hdr/resource.h", "#define ID_BMP_HERO 3\n"}},
         {"inc"}, "hdr", "BEGIN main;\nSTART:\n  SHOW 3;\n  RETURN;\nEND;\n", ""},
        {"defines in the source, names inside quotes and longer names kept",
         {{"src/main.bas",
           "#define SPEED 4\n#define FAST SPEED\nBEGIN x;\nL: MOVE FAST \"FAST // no comment\" SPEEDY;\nEND;\n"}},
         {}, "", "BEGIN x;\nL: MOVE 4 \"FAST // no comment\" SPEEDY;\nEND;\n", ""},
        {"a define that names itself stops",
         {{"src/main.bas", "#define A A\nBEGIN x;\nL: A;\nEND;\n"}}, {}, "", "BEGIN x;\nL: A;\nEND;\n", ""},
        {"text after END; dropped, CR LF read",
         {{"src/main.bas", "BEGIN x;\r\nL: RETURN;\r\nEND;\r\ntrailing\r\n"}}, {}, "", "BEGIN x;\nL: RETURN;\nEND;\n",
         ""},
        {"missing include named with its place",
         {{"src/main.bas", "BEGIN x;\n\n#include \"gone.h\"\nEND;\n"}}, {}, "", "",
         "src/main.bas:3: error: cannot open include file 'gone.h'"},
        {"no BEGIN", {{"src/main.bas", "END;\n"}}, {}, "", "", "src/main.bas:1: error: the script has no BEGIN"},
        {"no END;", {{"src/main.bas", "BEGIN x;\nL: RETURN;\n"}}, {}, "", "",
         "src/main.bas:2: error: the script has no END;"},
        {"an include of itself ends",
         {{"src/main.bas", "#include \"main.bas\"\nBEGIN x;\nEND;\n"}}, {}, "", "",
         "includes nested too deeply at 'main.bas'"},
        {"a header that includes itself twice ends",
         {{"src/main.bas", "#include \"a.h\"\nBEGIN x;\nEND;\n"}, {"src/a.h", "#include \"a.h\"\n#include \"a.h\"\n"}},
         {}, "", "", "error: too many"},
        {"a device is not read", {{"src/main.bas", "#include \"/dev/zero\"\nBEGIN x;\nEND;\n"}}, {}, "", "",
         "cannot open include file '/dev/zero'"},
        {"defines that double at every level end", {{"src/main.bas", Doubling()}}, {}, "", "",
         "the defines expand the script beyond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A header left by an earlier case could satisfy a later include: src/resource.h of the
        // first case would be found before hdr/resource.h and give 1000 where 3 is expected.
        fs::remove_all(m_Dir / "t");
        for (const auto& [name, text] : c.files)
            Write("t/" + name, text);
        LexOptions options;
        options.m_Source = Path("t/src/main.bas");
        // The "-include-dir last" case names inc without putting a file there, so an include
        // directory that holds nothing to find must simply be passed over.
        for (const std::string& dir : c.includeDirs)
            options.m_IncludeDirs.push_back(Path("t/" + dir));
        // Left unset when the case names none, because Path("t/") would make the scratch tree
        // itself a header directory.
        if (!c.headerDir.empty())
            options.m_HeaderDir = Path("t/" + c.headerDir);
        std::vector<std::string> errors;
        std::string out = LexCompileSource(options, errors);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the check fails, and then errors has a
            // first entry.
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(out, c.output);
            // Matching text is not enough: the engine that runs scripts must accept it as well.
            QelScriptEngine engine;
            EXPECT_EQ(engine.CreateFromText(out), TAV_SUCCESS);
        } else {
            ASSERT_FALSE(errors.empty());
            // A substring is searched for because messages start with the full path of the scratch
            // file, while the cases hold only its end, as in "src/main.bas:3:". Further messages
            // beside the expected one are allowed here.
            bool found = std::any_of(errors.begin(), errors.end(),
                                     [&](const std::string& e) { return e.find(c.error) != std::string::npos; });
            EXPECT_TRUE(found) << errors.front();
        }
    }
}

// Oversized input is named for what it is: one line too long (in any text,
// as `rizuzida script` hands it over), or a whole file too large to read,
// with no second message about what the text then lacks.
TEST_F(PluginTest, LexbakeNamesOversizedLinesAndFiles)
{
    // 50 MiB are 52428800 bytes; the 10 characters before the text (L: PRINT and the opening
    // quote, with blanks) and the 2 after it make the 52428812 of the message.
    const std::string longLine(50u << 20, 'a');
    std::vector<std::string> errors;
    LexOptions options;
    EXPECT_EQ(LexCompileText("long.bas", "BEGIN x;\nL: PRINT \"" + longLine + "\";\nEND;\n", options, errors), "");
    // The whole vector is compared, so a second message, such as one about a missing END;, would
    // fail the test.
    EXPECT_EQ(errors, (std::vector<std::string>{"long.bas:2: error: the line is too long: 52428812 bytes, at most "
                                                "1048576"}));

    // At the limit a line is read; one byte more and it is refused.
    for (const size_t length : {size_t(1) << 20, (size_t(1) << 20) + 1}) {
        // The vector serves several compiles and is compared whole, so the message of the one
        // before must go first.
        errors.clear();
        // The 12 characters around the filler count towards the limit, so they are taken off to
        // give a line of exactly length bytes; the assertion below guards that count.
        const std::string line = "L: PRINT \"" + std::string(length - 12, 'b') + "\";";
        ASSERT_EQ(line.size(), length);
        const std::string out = LexCompileText("edge.bas", "BEGIN x;\n" + line + "\nEND;\n", options, errors);
        if (length == size_t(1) << 20) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            // The 15 further bytes are "BEGIN x;" with its newline (9), the newline of the long
            // line (1) and "END;" with its newline (5).
            EXPECT_EQ(out.size(), length + 15);
        } else {
            EXPECT_EQ(errors, (std::vector<std::string>{"edge.bas:2: error: the line is too long: 1048577 bytes, at "
                                                        "most 1048576"}));
        }
    }

    Write("big.bas", "BEGIN x;\n" + std::string(5u << 20, '\n') + "END;\n");
    options.m_Source = Path("big.bas");
    errors.clear();
    EXPECT_EQ(LexCompileSource(options, errors), "");
    EXPECT_EQ(errors, (std::vector<std::string>{Path("big.bas") + ":0: error: the source file is larger than 4194304 "
                                                                  "bytes"}));
}

// Every line of the result names the file and line it came from, across
// includes and the lines before BEGIN; names given beforehand are defined
// unless the source defines them again.
TEST_F(PluginTest, LexbakeLineOriginsAndGivenDefines)
{
    Write("t/src/main.bas", "// head\n#include \"a.h\"\nBEGIN x;\nL: SHOW ID_A ID_B;\n#include \"part.inc\"\nEND;\n");
    Write("t/src/a.h", "#define ID_B 2\n");
    Write("t/src/part.inc", "\n  RETURN;\n");
    LexOptions options;
    options.m_Source = Path("t/src/main.bas");
    // ID_A has its value only from here and gives 1; ID_B is defined again by a.h, so 2 replaces
    // the 99.
    options.m_Defines = {{"ID_A", "1"}, {"ID_B", "99"}};
    std::vector<std::string> errors;
    std::vector<LexSourceLine> lines;
    std::string out = LexCompileSource(options, errors, nullptr, &lines);
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(out, "BEGIN x;\nL: SHOW 1 2;\n\n  RETURN;\n\nEND;\n");
    const std::string main = Path("t/src/main.bas"), part = Path("t/src/part.inc");
    const std::vector<std::pair<std::string, int>> expected = {
        {main, 3}, {main, 4}, {part, 1}, {part, 2}, {main, 5}, {main, 6}};
    // Has to stop the test on a mismatch, since the loop indexes expected by the size of lines.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        EXPECT_EQ(lines[k].m_File, expected[k].first) << "line " << k + 1;
        EXPECT_EQ(lines[k].m_Line, expected[k].second) << "line " << k + 1;
    }
}

// The program with the command line the script type builds (two blanks,
// trailing blank), plus an error file.
TEST_F(PluginTest, LexbakeProgram)
{
    Write("main.bas", "BEGIN x;\nL: RETURN;\nEND;\n");
    Write("bad.bas", "BEGIN x;\n#include \"gone.h\"\nEND;\n");
    // Goes through SplitCommandLine so that the quotes and the doubled blank are taken apart
    // before LexMain sees the arguments, the program's name first.
    auto run = [&](const std::string& line) {
        std::vector<std::string> args = SplitCommandLine(line);
        return LexMain(args);
    };
    std::string bin = Path("out.bin");
    EXPECT_EQ(run("lexbake.exe -source \"" + Path("main.bas") + "\"  -bin \"" + bin + "\" -quiet "), 0);
    EXPECT_EQ(ReadAll(bin), "BEGIN x;\nL: RETURN;\nEND;\n");

    std::string bad = Path("bad.bin");
    EXPECT_EQ(run("lexbake.exe -source \"" + Path("bad.bas") + "\"  -bin \"" + bad + "\" -quiet -errors \"" +
                  Path("bad.err") + "\""),
              1);
    // The failed run must not create its binary, while the error file holds the message with the
    // script's path and line.
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(ReadAll(Path("bad.err")), Path("bad.bas") + ":2: error: cannot open include file 'gone.h'\n");
    // A missing -source and a -source without a value both end with status 1.
    EXPECT_EQ(run("lexbake.exe -bin x"), 1);
    EXPECT_EQ(run("lexbake.exe -source"), 1);
}

namespace {

// Every file below a directory with its text; links as the text they lead to
// ("->" and the target).
std::map<std::string, std::string> Listing(const fs::path& dir)
{
    // Keyed by the path relative to dir, so two listings can be compared with ==. Directories get
    // no entry, so a new empty one would go unnoticed.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = fs::relative(e.path(), dir).string();
        // Links are tested first because is_regular_file follows them: a link would be listed with
        // its target's text, and one replaced by a plain copy would look unchanged.
        if (fs::is_symlink(e.symlink_status()))
            files[name] = "->" + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
        {
            std::ifstream in(e.path(), std::ios::binary);
            files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

// What LexMain returned, and all it wrote to standard error while it ran.
struct LexRun {
    int status;
    std::string err;
};

LexRun RunLexbake(const std::vector<std::string>& args)
{
    ::testing::internal::CaptureStderr();
    // LexMain runs inside the test process, so the capture has to be open before the call. Reading
    // the captured text also ends the capture, which is why it is done once, after the status is
    // known.
    int status = LexMain(args);
    return {status, ::testing::internal::GetCapturedStderr()};
}

}  // namespace

// An output that names a file the compile reads (the source or a header,
// under any spelling or link), or the other output, is refused before
// anything is written.
TEST_F(PluginTest, LexbakeRefusesOutputsThatNameItsInputs)
{
    Write("main.bas", "#include \"resource.h\"\nBEGIN x;\nL: SHOW ID_X;\nEND;\n");
    Write("resource.h", "#define ID_X 7\n");
    fs::create_directories(m_Dir / "sub");
    fs::create_symlink("main.bas", m_Dir / "link.bas");
    // A hard link has no target path to resolve, so comparing names, even resolved ones, cannot
    // reveal it; only the identity of the file on disk can.
    fs::create_hard_link(m_Dir / "main.bas", m_Dir / "hard.bas");
    // An empty errors field means that the run gets no -errors option.
    struct Case {
        std::string bin;
        std::string errors;
        std::string message;
    };
    // The message keeps the output as it was spelled on the command line and names the input by
    // its own path, so for link.bas the two differ.
    auto isInput = [&](const std::string& output, const char* option, const std::string& input) {
        return "lexbake: the output file '" + Path(output) + "' of " + option + " is the input file '" + Path(input) +
               "' - nothing written\n";
    };
    // In the last case out.bin does not exist yet, as every run before it was refused, so the two
    // spellings must be recognised as one file without a file on disk to compare.
    const std::vector<Case> cases = {
        {"main.bas", "", isInput("main.bas", "-bin", "main.bas")},
        {"out.bin", "main.bas", isInput("main.bas", "-errors", "main.bas")},
        {"sub/../main.bas", "", isInput("sub/../main.bas", "-bin", "main.bas")},
        {"link.bas", "", isInput("link.bas", "-bin", "main.bas")},
        {"hard.bas", "", isInput("hard.bas", "-bin", "main.bas")},
        {"resource.h", "", isInput("resource.h", "-bin", "resource.h")},
        {"out.bin", "sub/../out.bin",
         "lexbake: the output files of -bin and -errors are one file '" + Path("out.bin") + "' - nothing written\n"},
    };
    // Taken once before the loop: each run has to leave the tree as it found it, so the same
    // listing holds for every case.
    const auto before = Listing(m_Dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bin + " " + c.errors);
        std::vector<std::string> args = {"lexbake", "-source", Path("main.bas"), "-bin", Path(c.bin), "-quiet"};
        if (!c.errors.empty())
            args.insert(args.end(), {"-errors", Path(c.errors)});
        LexRun run = RunLexbake(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(Listing(m_Dir), before);
    }
}

// A failed run exits 1 with the compiler's own message and leaves no binary,
// also none of an earlier run.
TEST_F(PluginTest, LexbakeFailureLeavesNoBinary)
{
    Write("missing.bas", "BEGIN x;\n\n#include \"resource.h\"\nEND;\n");
    Write("nobegin.bas", "END;\n");
    Write("good.bas", "BEGIN x;\nL: RETURN;\nEND;\n");
    // The last case has a sound script but an error file in a directory that does not exist, so it
    // fails for a reason outside the compile and must still leave no binary.
    struct Case {
        std::string source;
        std::string errors;  // -errors, when not empty
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing.bas", "", Path("missing.bas") + ":3: error: cannot open include file 'resource.h'\n"},
        {"nobegin.bas", "", Path("nobegin.bas") + ":1: error: the script has no BEGIN\n"},
        {"gone.bas", "", Path("gone.bas") + ":0: error: cannot open the source file\n"},
        {"good.bas", "nodir/x.err",
         "lexbake: cannot open error file '" + Path("nodir/x.err") + "': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Written again for each case, so that its absence afterwards is the work of this run and
        // not of the one before.
        Write("out.bin", "old binary");
        std::vector<std::string> args = {"lexbake", "-source", Path(c.source), "-bin", Path("out.bin"), "-quiet"};
        if (!c.errors.empty())
            args.insert(args.end(), {"-errors", Path(c.errors)});
        LexRun run = RunLexbake(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        EXPECT_FALSE(fs::exists(m_Dir / "out.bin"));
        // Looks for the prefix, not the exact name, so a partly written file named out.bin plus
        // some suffix counts as a leftover too.
        for (const auto& e : fs::directory_iterator(m_Dir))
            EXPECT_FALSE(e.path().filename().string().starts_with("out.bin")) << e.path();
    }
}

// What a run would stop at fails the compile, named by the line of the file
// that holds it (through a header of five lines included at line 2); the
// engine's hints are warnings and the text of a script that passes is the
// preprocessed text as before.
TEST_F(PluginTest, LexbakeChecksEveryStatement)
{
    const std::string head = "BEGIN x;\n#include \"five.h\"\nSTART:\n";  // the script's own lines 1 to 3
    Write("five.h", "// one\n// two\n#define ID_BMP_HERO 1000\n// four\n#define SUB_LABEL SUB\n");
    Write("bad.h", "// a header\nBAD:\n  IFEND\n");
    struct Case {
        const char* label;
        std::string body;  // lines 4 on
        std::string error;  // "" when it compiles
    };
    // Only the first message is compared. The GOSUB case lacks two labels, SUB and GONE, and
    // expects the first, named SUB because the define replaces SUB_LABEL before labels are looked
    // up. The unclosed strings and the open IF are reported where they begin. In the passing
    // script, *where is no label and the ID name in quotes has no define, yet neither is an error.
    const std::vector<Case> cases = {
        {"string not closed", "  PRINT \"bats beaten: bats;\n  RETURN;\nEND;\n", "main.bas:4: error: End-of-file in string constant"},
        {"string closed by a later line", "  PRINT \"oops;\n  PRINT \"b\";\n  RETURN;\nEND;\n",
         "main.bas:4: error: string constant not closed on its line"},
        {"IF without IFEND", "  IF a == 1 THEN\n    PRINT a;\n  RETURN;\nEND;\n", "main.bas:4: error: no IFELSE or IFEND after IF"},
        {"IFEND without IF", "  PRINT a;\n  IFEND\n  RETURN;\nEND;\n", "main.bas:5: error: encountered IFEND without IF"},
        {"IFELSE without IF", "  IFELSE\n  RETURN;\nEND;\n", "main.bas:4: error: encountered IFELSE without IF"},
        {"two IFELSE", "  IF a == 1 THEN\n  IFELSE\n  IFELSE\n  IFEND\n  RETURN;\nEND;\n",
         "main.bas:6: error: IFELSE after IFELSE without intermediate IF"},
        {"';' after IFEND", "  IF a == 1 THEN\n    PRINT a;\n  IFEND;\n  RETURN;\nEND;\n",
         "main.bas:6: error: you used a ';' after IFEND: the script ends there"},
        {"IF with a missing word", "  IF a == THEN\n  IFEND\n  RETURN;\nEND;\n", "main.bas:4: error: IF: invalid number of arguments"},
        {"GOTO to no label", "  x = 1;\n  y = 2;\n  z = 3;\n  GOTO NOWHERE;\nEND;\n", "main.bas:7: error: label 'NOWHERE' not found"},
        {"GOSUB and MULTIGOTO to no label", "  GOSUB SUB_LABEL;\n  MULTIGOTO 1 START GONE;\nEND;\n",
         "main.bas:4: error: label 'SUB' not found"},
        {"a label twice", "  RETURN;\nSTART:\n  RETURN;\nEND;\n", "main.bas:5: error: label 'START' is defined twice"},
        {"an ID name no define gives a value", "  SHOW ID_BMP_HERO 0 0;\n  SHOW ID_BMP_CURSOR 0 0;\n  RETURN;\nEND;\n",
         "main.bas:5: error: ID_BMP_CURSOR: no resource has this ID name"},
        {"an error in a header names the header's line", "  RETURN;\n#include \"bad.h\"\nEND;\n",
         "bad.h:3: error: encountered IFEND without IF"},
        {"the last statement without ';'", "  RETURN\nEND;\n", "main.bas:4: error: the statement before END has no ';'"},
        {"a passing script", "  IF a == 1 THEN\n    GOSUB SUB_LABEL;\n  IFELSE\n    *jump = 1;\n  IFEND\n  GOTO *where;\n"
         "  PRINT \"ID_BMP_NONE: fine in quotes\" ID_BMP_HERO;\n  RETURN;\nSUB:\n  RETURN;\nEND;\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Write("main.bas", head + c.body);
        LexOptions options;
        options.m_Source = Path("main.bas");
        std::vector<std::string> errors;
        std::string out = LexCompileSource(options, errors);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_NE(out.find("PRINT \"ID_BMP_NONE: fine in quotes\" 1000;"), std::string::npos) << out;
            continue;
        }
        ASSERT_FALSE(errors.empty());
        // Cuts at the first colon, which ends the file name: "bad.h:3: error" becomes the full
        // path of bad.h followed by ":3: error".
        EXPECT_EQ(errors.front(), Path(c.error.substr(0, c.error.find(':'))) + c.error.substr(c.error.find(':')));
    }

    // Through the program: a failure leaves no binary; warnings go to the
    // standard error stream and the error file, and the binary is written.
    Write("main.bas", head + "  PRINT \"x\";\n  IFEND\nEND;\n");
    LexRun failed = RunLexbake({"lexbake", "-source", Path("main.bas"), "-bin", Path("out.bin"), "-quiet"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, Path("main.bas") + ":5: error: encountered IFEND without IF\n");
    EXPECT_FALSE(fs::exists(m_Dir / "out.bin"));
    Write("main.bas", head + "  SET VIS 1;\n  RETURN;\nEND;\n");
    LexRun warned = RunLexbake(
        {"lexbake", "-source", Path("main.bas"), "-bin", Path("out.bin"), "-quiet", "-errors", Path("out.err")});
    EXPECT_EQ(warned.status, 0);
    const std::string warning = Path("main.bas") + ":4: warning: Did you mean 'SetVisibility' (without a blank)?\n";
    // With -quiet given, the warning still reaches standard error, and the error file gets the
    // same text; the status stays 0.
    EXPECT_EQ(warned.err, warning);
    EXPECT_EQ(ReadAll(Path("out.err")), warning);
    // The six empty lines are the five of five.h and the one of the include, which keeps a line in
    // the result for each line read after BEGIN.
    EXPECT_EQ(ReadAll(Path("out.bin")), "BEGIN x;\n\n\n\n\n\n\nSTART:\n  SET VIS 1;\n  RETURN;\nEND;\n");
    // Another plug-in's ID names are checked once the build names their form.
    Write("main.bas", head + "  PLAY ID_SND_DOOR;\n  RETURN;\nEND;\n");
    EXPECT_EQ(RunLexbake({"lexbake", "-source", Path("main.bas"), "-bin", Path("out.bin"), "-quiet"}).status, 0);
    // The same script passed just above without -idstub; naming the form ID_SND_ is what turns the
    // undefined name into an error.
    LexRun stub = RunLexbake(
        {"lexbake", "-source", Path("main.bas"), "-bin", Path("out.bin"), "-quiet", "-idstub", "ID_SND_"});
    EXPECT_EQ(stub.status, 1);
    EXPECT_EQ(stub.err, Path("main.bas") + ":4: error: ID_SND_DOOR: no resource has this ID name\n");
}
