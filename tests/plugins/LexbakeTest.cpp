#include "Extprog/CommandLine.h"
#include "LexBake.h"
#include "PluginFixture.h"
#include "ScrEngin/QelScriptEngine.h"

#include <algorithm>

namespace {

// "#define D0 D1 D1 ... D1" and so on for 16 levels: 2^64 names if nothing stops it.
std::string Doubling()
{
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
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;
        std::vector<std::string> includeDirs;
        std::string headerDir;
        std::string output;  // empty: an error is expected
        std::string error;
    };
    const std::string script = "BEGIN main;\nSTART:\n  SHOW ID_BMP_HERO;\n  RETURN;\nEND;\n";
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
        fs::remove_all(m_Dir / "t");
        for (const auto& [name, text] : c.files)
            Write("t/" + name, text);
        LexOptions options;
        options.m_Source = Path("t/src/main.bas");
        for (const std::string& dir : c.includeDirs)
            options.m_IncludeDirs.push_back(Path("t/" + dir));
        if (!c.headerDir.empty())
            options.m_HeaderDir = Path("t/" + c.headerDir);
        std::vector<std::string> errors;
        std::string out = LexCompileSource(options, errors);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty()) << errors.front();
            EXPECT_EQ(out, c.output);
            QelScriptEngine engine;
            EXPECT_EQ(engine.CreateFromText(out), TAV_SUCCESS);
        } else {
            ASSERT_FALSE(errors.empty());
            bool found = std::any_of(errors.begin(), errors.end(),
                                     [&](const std::string& e) { return e.find(c.error) != std::string::npos; });
            EXPECT_TRUE(found) << errors.front();
        }
    }
}

// The program with the command line the script type builds (two blanks,
// trailing blank), plus an error file.
TEST_F(PluginTest, LexbakeProgram)
{
    Write("main.bas", "BEGIN x;\nL: RETURN;\nEND;\n");
    Write("bad.bas", "BEGIN x;\n#include \"gone.h\"\nEND;\n");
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
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(ReadAll(Path("bad.err")), Path("bad.bas") + ":2: error: cannot open include file 'gone.h'\n");
    EXPECT_EQ(run("lexbake.exe -bin x"), 1);
    EXPECT_EQ(run("lexbake.exe -source"), 1);
}
