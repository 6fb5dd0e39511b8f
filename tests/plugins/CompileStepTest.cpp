// The compile step all three resource types share: what it refuses before it
// runs anything, whatever the type.
#include "Extprog/CommandLine.h"
#include "PluginFixture.h"
#include "ProjView/CompileInfo.h"
#include "ProjView/DObFile.h"
#include "RawdockTypes.h"

namespace {

// The types, each with a program that compiles it (a binary file's compiler
// is set on its record; without one it is copied).
constexpr const char* kTypes[] = {"Bitmap", "BasicScript", "Binary"};

CDObFile* AddCompiledFile(CDObGroup* group, const char* name)
{
    auto* file = dynamic_cast<CDObFile*>(group->CreateFileBelow());
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return nullptr;
    file->SetName(name);
    if (auto* info = dynamic_cast<CDObInfoBinary*>(file->GetInfo()))
        info->m_CompilerExe = "framer";
    return file;
}

}  // namespace

// A source that is its own binary would be deleted or overwritten by its
// compile: refused before anything is touched, for pictures and scripts as
// for binary files (BinaryTest).
TEST_F(PluginTest, PicturesAndScriptsRefuseASourceThatIsItsOwnBinary)
{
    for (const char* type : {"Bitmap", "BasicScript"}) {
        SCOPED_TRACE(type);
        CDObFile* file = AddCompiledFile(Group(type), "self");
        ASSERT_NE(file, nullptr);
        const std::string binary = file->GetBinaryFilename();
        const std::string relative = fs::relative(binary, m_Dir).string();
        file->SetPath(("$SOURCEDIR1/" + relative).c_str());
        Write(relative, "precious");
        m_Ui.Clear();
        CCompileInfo rebuild;
        EXPECT_EQ(file->Compile(rebuild), TAV_FAILURE);
        EXPECT_EQ(ReadAll(binary), "precious");
        EXPECT_NE(Messages().find("  Error: self: the source file '" + binary +
                                  "' is its own binary file - not compiled\n"),
                  std::string::npos)
            << Messages();
        fs::remove(binary);
    }
    EXPECT_TRUE(m_Linked.empty());
}

// A name holding '"' cannot stand in the command line: the source's name, or
// the build directory's that the binary's name begins with.
TEST_F(PluginTest, EveryTypeRefusesQuotesInTheNamesOfItsCommandLine)
{
    for (const bool inBuildDir : {false, true}) {
        for (const char* type : kTypes) {
            SCOPED_TRACE(std::string(type) + (inBuildDir ? " (build directory)" : " (source)"));
            Write("q\"uote.src", "x");
            Write("plain.src", "x");
            fs::create_directories(m_Dir / "b\"uild");
            m_pRoot->m_BuildDir = (m_Dir / (inBuildDir ? "b\"uild/" : "build/")).string();
            CDObFile* file = AddCompiledFile(Group(type), "quoted");
            ASSERT_NE(file, nullptr);
            file->SetPath(inBuildDir ? "$SOURCEDIR1/plain.src" : "$SOURCEDIR1/q\"uote.src");
            const std::string named = inBuildDir ? file->GetTargetFilename() : file->GetAbsolutePath();
            m_Ui.Clear();
            CCompileInfo rebuild;
            EXPECT_EQ(file->Compile(rebuild), TAV_FAILURE);
            const std::string messages = Messages();
            EXPECT_NE(messages.find(std::string("  quoted (") + type + ")"), std::string::npos) << messages;
            EXPECT_NE(messages.find(QuotedNameRefusal(named)), std::string::npos) << messages;
        }
    }
    EXPECT_TRUE(m_Linked.empty());
}
