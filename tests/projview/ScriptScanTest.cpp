// One script source and the headers it includes, scanned for ID-form names:
// which headers are found, which are read, and where the reading stops.
#include "ProjView/ScriptScan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each test writes a small tree of scripts and headers into its own temporary folder, runs
// ScanScriptSource on scripts/main.bas and compares the reported names with an expected list. A
// name that a header defines drops out of the result once that header is read, so the lists show
// indirectly which headers were found. Files stay on disk between Scan calls within one test, so a
// test that scans several trees has to clear the folder itself.
class ScriptScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string and m_Dir
        // can take it only after the call.
        std::string pattern = (fs::temp_directory_path() / "rz-scriptscan-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_Dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_Dir); }

    // Writes the files (path below the folder -> text) and scans "scripts/main.bas".
    std::vector<std::string> Scan(const std::map<std::string, std::string>& files,
                                  const std::set<std::string>& skipped = {})
    {
        for (const auto& [name, text] : files) {
            fs::create_directories((m_Dir / name).parent_path());
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before the scan. Binary mode keeps the "\r\n" of a case as written.
            std::ofstream(m_Dir / name, std::ios::binary) << text;
        }
        std::set<std::string> skippedPaths;
        for (const std::string& name : skipped)
            skippedPaths.insert(fs::weakly_canonical(m_Dir / name).string());
        const std::string script = (m_Dir / "scripts/main.bas").string();
        std::vector<std::string> words;
        // Results become "line:name" in the order returned, so the comparisons check order as
        // well.
        for (const CScriptReference& reference : ScanScriptSource(script, {"ID_BMP_"}, skippedPaths)) {
            EXPECT_EQ(reference.m_File, script);
            words.push_back(std::to_string(reference.m_Line) + ":" + reference.m_IDName);
        }
        return words;
    }

    fs::path m_Dir;
};

TEST_F(ScriptScanTest, HeadersAreFoundBesideTheIncluderThenBesideTheScriptAndReadOnce)
{
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"a header in a folder finds its neighbour there, the next one beside the script",
         {{"scripts/main.bas", "#include \"inc/a.h\"\nID_BMP_A ID_BMP_B ID_BMP_C\n"},
          {"scripts/inc/a.h", "#include \"b.h\"\n#define ID_BMP_A\n"},
          {"scripts/inc/b.h", "#include \"c.h\"\n#define ID_BMP_B 2\n"},
          {"scripts/c.h", "#define ID_BMP_C ID_BMP_A\n"}},
         {}},
        {"the includer's folder wins over the script's",
         {{"scripts/main.bas", "#include \"inc/a.h\"\nID_BMP_NEAR ID_BMP_FAR\n"},
          {"scripts/inc/a.h", "#include \"b.h\"\n"},
          {"scripts/inc/b.h", "#define ID_BMP_NEAR\n"},
          {"scripts/b.h", "#define ID_BMP_FAR\n"}},
         {"2:ID_BMP_FAR"}},
        {"headers that include themselves, each other and the script end",
         {{"scripts/main.bas", "#include \"a.h\"\n#include \"main.bas\"\nID_BMP_A ID_BMP_B ID_BMP_X\n"},
          {"scripts/a.h", "#include \"a.h\"\n#include \"./b.h\"\n#define ID_BMP_A\n"},
          {"scripts/b.h", "#include \"a.h\"\n#include \"main.bas\"\n#define ID_BMP_B\n"}},
         {"3:ID_BMP_X"}},
        {"missing, empty, unclosed and folder includes are passed over",
         {{"scripts/main.bas", "#include \"gone.h\"\n#include \"\"\n#include \"a.h\n#include <\n#include \"inc\"\n"
                               "#include\nID_BMP_A"},
          {"scripts/inc/x.h", "#define ID_BMP_A\n"}},
         {"7:ID_BMP_A"}},
        {"comments, strings and the name behind BEGIN are no uses",
         {{"scripts/main.bas", "BEGIN ID_BMP_NAME;\n  SHOW \"ID_BMP_Q\" ID_BMP_USE // ID_BMP_COMMENT\n"
                               "  \"open ID_BMP_OPEN\n  ID_BMP_NEXT\r\nID_BMP_\n"}},
         {"2:ID_BMP_USE", "4:ID_BMP_NEXT"}},
    };
    for (const Case& c : cases) {
        // Without this, a b.h left by an earlier case could satisfy an include in a later one.
        fs::remove_all(m_Dir / "scripts");
        EXPECT_EQ(Scan(c.files), c.words) << c.what;
    }
}

TEST_F(ScriptScanTest, NestingStopsAtTheCompilersDepthAndSkippedHeadersAreNotRead)
{
    // h1 includes h2 and so on, each defining its own name: the 32 the
    // compiler reads define theirs, the deeper ones do not.
    std::map<std::string, std::string> files = {{"scripts/main.bas", "#include \"h1.h\"\n#include \"gen.h\"\n"
                                                                     "ID_BMP_D1 ID_BMP_D32 ID_BMP_D33 ID_BMP_GEN\n"},
                                                {"scripts/gen.h", "#define ID_BMP_GEN\n"}};
    for (int n = 1; n <= 40; ++n)
        files["scripts/h" + std::to_string(n) + ".h"] =
            "#include \"h" + std::to_string(n + 1) + ".h\"\n#define ID_BMP_D" + std::to_string(n) + "\n";
    // D1 and D32 are defined within the depth limit, but h33.h lies beyond it. gen.h exists and
    // defines its name, yet being skipped it leaves ID_BMP_GEN reported.
    EXPECT_EQ(Scan(files, {"scripts/gen.h"}), (std::vector<std::string>{"3:ID_BMP_D33", "3:ID_BMP_GEN"}));
}

TEST_F(ScriptScanTest, AnUnreadableSourceGivesNothing)
{
    // With no files written, main.bas does not exist at first; next, a folder takes its name, so
    // the path exists but has no text to read.
    EXPECT_TRUE(Scan({}).empty());
    fs::create_directories(m_Dir / "scripts/main.bas");
    EXPECT_TRUE(Scan({}).empty());
}

}  // namespace
