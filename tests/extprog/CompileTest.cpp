#include "Extprog/CompileResource.h"
#include "Extprog/LinkHeader.h"
#include "ExtprogFixture.h"

#include <cstring>

namespace {

// The bytes a compiled binary must hold: header, then the compiler's output.
std::string Linked(uint32_t id, const std::string& name, const std::string& payload)
{
    CLinkHeader header(id, static_cast<int32_t>(payload.size()), name);
    uint8_t bytes[CLinkHeader::SIZE];
    header.Store(bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes) + payload;
}

}  // namespace

using CompileTest = ExtprogTest;

// Inline ("Multithreaded" off) the caller gets the job's own result.
TEST_F(CompileTest, InlineJobReportsItsRealResult)
{
    struct Case {
        const char* name;
        bool compilerMissing;
        std::string options;
        enumOK result;
        std::string content;   // of the target afterwards; "" = absent
        std::string messages;  // %T stands for the target, %C for the compiler
    };
    const Case cases[] = {
        {"writes", false, "--text payload", TAV_SUCCESS, Linked(1042, "BMP_HERO", "payload"), ""},
        // The exit status is not examined: what was written is stamped.
        {"part", false, "--text payload", TAV_SUCCESS, Linked(1042, "BMP_HERO", "pay"), ""},
        {"nothing", false, "--nothing", TAV_FAILURE, "",
         "    File %T does not exist.\n    Could not add link-header to '%T'\n"},
        {"missing", true, "", TAV_FAILURE, "", "Cannot launch %C: file not found.\n"},
    };
    for (const Case& c : cases) {
        m_Ui.Clear();
        // Three levels of build directory that do not exist yet, and an old
        // binary where the job puts the new one.
        const std::string target = Path(std::string(c.name) + "/02/BMP01042.bin");
        fs::create_directories(fs::path(target).parent_path());
        WriteAll(target, "stale binary");
        const std::string compiler = c.compilerMissing ? Path("nowhere/pixbake.exe") : Compiler();
        std::string options = c.options;
        if (std::strcmp(c.name, "part") == 0)
            options += " --part";
        const std::string line = compiler + " " + options + " " + target;
        EXPECT_EQ(CompileResource(compiler, line, Path("x.err"), target, 1042, "BMP_HERO"), c.result) << c.name;

        std::string expected = c.messages;
        for (auto [key, value] : {std::pair{"%T", target}, std::pair{"%C", compiler}})
            for (size_t at; (at = expected.find(key)) != std::string::npos;)
                expected.replace(at, 2, value);
        EXPECT_EQ(Messages(), expected) << c.name;
        if (c.content.empty()) {
            EXPECT_FALSE(fs::exists(target)) << c.name;
        } else {
            EXPECT_EQ(ReadAll(target), c.content) << c.name;
        }
        // The compiler's temporary output never outlives the job.
        const fs::path dir = fs::path(target).parent_path();
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.content.empty() ? 0 : 1)
            << c.name;
    }
    EXPECT_EQ(m_Host.m_Counters.GetStarted(), 0);
}

TEST_F(CompileTest, MissingBuildDirectoryIsCreatedAndAnUndeletableTargetStopsTheJob)
{
    const std::string target = Path("build/15/BMP01999.bin");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " " + target, "", target, 1999, "X"), TAV_SUCCESS);
    EXPECT_EQ(ReadAll(target), Linked(1999, "X", "compiled\n"));

    // A directory where the binary belongs cannot be deleted: the compiler
    // never runs.
    const std::string blocked = Path("build/15/BMP01015.bin");
    fs::create_directories(fs::path(blocked) / "inside");
    const std::string record = Path("record.txt");
    EXPECT_EQ(CompileResource(Compiler(), Compiler() + " --record " + record + " " + blocked, "", blocked, 1015, "Y"),
              TAV_FAILURE);
    EXPECT_EQ(Messages(), "  Could not delete '" + blocked + "': Is a directory\n");
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(CompileTest, FileNamesWithQuotesAreRefused)
{
    const std::string record = Path("record.txt");
    const std::string names[] = {Path("say \"hi\".bin"), Compiler() + "\""};
    for (const std::string& name : names) {
        m_Ui.Clear();
        bool isCompiler = name.rfind(Compiler(), 0) == 0;
        std::string target = isCompiler ? Path("ok.bin") : name;
        std::string compiler = isCompiler ? name : Compiler();
        EXPECT_EQ(CompileResource(compiler, Compiler() + " --record " + record + " x", "", target, 1, "N"),
                  TAV_FAILURE);
        EXPECT_EQ(Messages(), "  Error: the file name '" + name + "' contains '\"' and cannot be passed to a program.\n");
        EXPECT_FALSE(fs::exists(record));
    }
}
