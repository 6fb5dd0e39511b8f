/*
 * Builds the surroundings of the project tests: a registry of fake resource types, one open
 * project held both by the fixture and as the application's root, and helpers that save or load it
 * as text. Opening a project in either way closes the current one first, and tearing down deletes
 * the project before the types it was built from are cleared.
 */
#include "ProjFixture.h"

#include "ProjView/DObSeams.h"

#include <map>

TAV_IMPLEMENT_DYNCREATE(CDObInfoFake, CDObInfo)
TAV_IMPLEMENT_DYNCREATE(CDObFileFake, CDObFile)
TAV_IMPLEMENT_DYNCREATE(CDObFileThrows, CDObFile)

void RegisterFakeTypes()
{
    CTavResTypeRegistry& registry = TavGetResTypeRegistry();
    // Clearing first lets this run before each test without piling up duplicates. The order of the
    // calls below matters, as a test expects Script to have type ID 2.
    registry.Clear();
    auto add = [&registry](const char* name, const CTavRuntimeClass* file, const CTavRuntimeClass* info,
                           const char* ext, const char* filter) {
        TavPluginInfo record{};
        record.m_pResTypeName = name;
        record.m_pFileClass = file;
        record.m_pInfoClass = info;
        record.m_pFileExtension = ext;
        record.m_pFileFilter = filter;
        registry.Add(record, std::string(name) + ".tav");
    };
    add("Bitmap", TAV_RUNTIME_CLASS(CDObFileFake), TAV_RUNTIME_CLASS(CDObInfoFake), "bmp",
        "Bitmap files (*.bmp;*.gif)|*.BMP;*.GIF|All files (*.*)|*.*||");
    add("Script", TAV_RUNTIME_CLASS(CDObFile), nullptr, "bas", "Scripts (*.bas)|*.BAS||");
    add("Binary", TAV_RUNTIME_CLASS(CDObFile), nullptr, "bin", "Binary files (*.bin;*.bmp;*.txt)|*.BIN;*.BMP;*.TXT||");
    // Without a file class the type gets no group, which is why a new project has three.
    add("Palette", nullptr, nullptr, "pal", "*.PAL");
}

std::string NormaliseMarks(const std::string& text)
{
    static const std::regex mark("<@([+-])([0-9]+)>");
    std::map<std::string, int> numbers;
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), mark);
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        out += text.substr(last, it->position() - last);
        // A number seen before keeps its first replacement, as emplace does not overwrite: marks
        // 7, 9, 9, 7 become 1, 2, 2, 1.
        auto [pos, added] = numbers.emplace((*it)[2].str(), static_cast<int>(numbers.size()) + 1);
        out += "<@" + (*it)[1].str() + std::to_string(pos->second) + ">";
        last = it->position() + it->length();
    }
    return out + text.substr(last);
}

std::string StoreToString(CDObRoot& root, int verbose)
{
    std::string out;
    CTavArchive archive(&out);
    CArchiveBuffer ar(&archive);
    ar.SetVerbose(verbose);
    CDObRoot::StoreProjectFile(ar, root);
    return out;
}

void ProjectTest::SetUp()
{
    RegisterFakeTypes();
    TavSetProjectRoot(nullptr);
}

void ProjectTest::TearDown()
{
    CloseProject();
    TavGetResTypeRegistry().Clear();
    // The hook may hold references to locals of the test body that has just ended.
    SetLaunchProgramSeam(nullptr);
}

void ProjectTest::NewProject()
{
    CloseProject();
    m_pRoot = new CDObRoot(nullptr);
    m_pRoot->NewTree();
    TavSetProjectRoot(m_pRoot);
}

CDObRoot* ProjectTest::LoadFromString(const std::string& text)
{
    // LoadProjectFile refuses to run while another project is open. It also sets the application's
    // root itself, so that is not done here.
    CloseProject();
    CTavArchive archive(text);
    CArchiveBuffer ar(&archive);
    try {
        m_pRoot = CDObRoot::LoadProjectFile(ar, nullptr);
    } catch (CArchiveException&) {
        m_pRoot = nullptr;
    }
    return m_pRoot;
}

void ProjectTest::CloseProject()
{
    delete m_pRoot;
    m_pRoot = nullptr;
    TavSetProjectRoot(nullptr);
}

CDObGroup* ProjectTest::Group(const char* type)
{
    for (CDOb* child : m_pRoot->GetChildList())
        if (child->GetFileTypeName() == type)
            return static_cast<CDObGroup*>(child);
    return nullptr;
}

CDObFile* ProjectTest::AddFile(CDOb* parent, const char* name, const char* path)
{
    auto* file = dynamic_cast<CDObFile*>(parent->CreateFileBelow());
    if (file != nullptr) {
        file->SetName(name);
        file->SetPath(path);
    }
    return file;
}

CDObFolder* ProjectTest::AddFolder(CDOb* parent, const char* name)
{
    auto* folder = dynamic_cast<CDObFolder*>(parent->CreateFolderBelow());
    if (folder != nullptr)
        folder->SetName(name);
    return folder;
}
