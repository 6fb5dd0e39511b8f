/*
 * Builds the surroundings for each plug-in test and takes them down again. SetUp fills the type
 * registry straight from the plug-ins' fill functions, then opens a new project whose directories
 * lie in a scratch directory. TearDown resets the global hooks that point into the fixture. The
 * helpers work on that project and directory; RecordedArgs reads what a script from
 * MakeStandinCompiler left behind.
 */
#include "PluginFixture.h"

#include "PictorTypes.h"
#include "RawdockTypes.h"
#include "ScribaTypes.h"
#include "TavApp/TavPluginHost.h"
#include "TavResType.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

void PluginTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_Dir = fs::temp_directory_path() / ("rz_plugins_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::remove_all(m_Dir);
    fs::create_directories(m_Dir / "build");

    // Set before the tree is made, because groups read their settings from the profile when they
    // are created.
    DObSetProfile(&m_Profile);
    SetBuildHost(&m_Host);
    TavGetResTypeRegistry().Clear();
    CTavPluginHost host;
    for (void (*fill)(TavPluginInfo*) : {&PictorFillPluginInfo, &RawdockFillPluginInfo, &ScribaFillPluginInfo}) {
        TavPluginInfo record{};
        fill(&record);
        ASSERT_EQ(host.RegisterPlugin(&record, "test"), 0);
    }
    SetRegisterLinkSeam([this](CDOb* object) { m_Linked.push_back(object); });
    SetToolDirectory(RZ_BIN_DIR "/");

    m_pRoot = new CDObRoot(nullptr);
    m_pRoot->NewTree();
    m_pRoot->m_SourceDir[0] = m_Dir.string() + "/";
    m_pRoot->m_BuildDir = (m_Dir / "build").string() + "/";
    m_pRoot->m_HeaderDir = m_Dir.string() + "/";
    TavSetProjectRoot(m_pRoot);
}

void PluginTest::TearDown()
{
    // Pending messages are delivered while the project still exists.
    TavDrainAsyncMessages();
    TavSetProjectRoot(nullptr);
    // Must come before the profile is taken away, as groups write their settings back when
    // destroyed. If SetUp stopped early, the pointer is still null and this does nothing.
    delete m_pRoot;
    SetRegisterLinkSeam(nullptr);
    SetToolDirectory("");
    SetBuildHost(nullptr);
    DObSetProfile(nullptr);
    TavGetResTypeRegistry().Clear();
    std::error_code ignored;
    fs::remove_all(m_Dir, ignored);
}

CDObGroup* PluginTest::Group(const char* type)
{
    for (CDOb* child : m_pRoot->GetChildList())
        if (child->GetFileTypeName() == type)
            return dynamic_cast<CDObGroup*>(child);
    return nullptr;
}

CDObFolder* PluginTest::AddFolder(CDOb* parent, const char* name)
{
    auto* folder = dynamic_cast<CDObFolder*>(parent->CreateFolderBelow());
    if (folder != nullptr)
        folder->SetName(name);
    return folder;
}

void PluginTest::Write(const std::string& name, const std::string& text)
{
    fs::create_directories(fs::path(Path(name)).parent_path());
    std::ofstream(Path(name), std::ios::binary) << text;
}

std::string PluginTest::ReadAll(const std::string& path)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string PluginTest::Messages()
{
    TavDrainAsyncMessages();
    return m_Ui.Messages();
}

std::string PluginTest::MakeStandinCompiler(const std::string& name, bool fails)
{
    std::string path = Path(name);
    std::ofstream out(path);
    // The loop remembers the previous argument, so for "-bin x.bin" out becomes x.bin. Each run
    // overwrites the .args file.
    out << "#!/bin/sh\n"
           "out=\n"
           "for a in \"$@\"; do if [ \"$prev\" = -bin ]; then out=\"$a\"; fi; prev=\"$a\"; done\n"
           "printf '%s\\n' \"$@\" > \"$0.args\"\n";
    if (!fails)
        out << "printf 'payload' > \"$out\"\n";
    out.close();
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

std::vector<std::string> PluginTest::RecordedArgs(const std::string& script)
{
    std::vector<std::string> args;
    std::istringstream in(ReadAll(script + ".args"));
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    return args;
}
