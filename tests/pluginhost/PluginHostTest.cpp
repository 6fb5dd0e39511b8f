/*
 * Runs the application's plug-in loading against real shared libraries and checks what gets
 * registered, what is refused and what the user is told. The fixture copies built test plug-ins
 * into a scratch directory, points the application's host at it and then loads the whole directory
 * or one named file. Results are read back through the resource type list, the editor templates,
 * the class look-up by name, the boxes of the scripted interface and the collected trace text.
 */
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavRuntimeClass.h"
#include "TavScriptedUi.h"
#include "TavTrace.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// A scratch plug-in directory filled with copies of the built test plug-ins
// under chosen names, an application object and a scripted user interface.
// Traces are collected through a trace sink, whatever the environment says.
class PluginHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the application exists, so that traces from its construction are collected
        // too. The lambda holds this, which is why TearDown has to clear the sink before the
        // fixture is destroyed.
        TavSetTraceSink([this](const std::string& text) { m_Trace += text; });
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Process id and test name keep the directories of parallel runs and of different tests
        // apart.
        m_Dir = fs::temp_directory_path() / ("rz_pluginhost_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        m_App = std::make_unique<CTavApp>();
        m_App->GetPluginHost().SetPluginDirectory(m_Dir.string());
    }
    void TearDown() override
    {
        // The application goes first, while the trace sink still works and the plug-in files it
        // loaded are still in place.
        m_App.reset();
        TavSetTraceSink({});
        fs::remove_all(m_Dir);
    }

    // Copies the built plug-in called kind to name inside the scratch directory. The name may lead
    // into a subfolder, which must exist already; copy_file throws if the target is there, so a
    // name can be installed once per test.
    void Install(const char* kind, const std::string& name)
    {
        fs::copy_file(fs::path(RZ_TEST_PLUGIN_DIR) / (std::string(kind) + ".tav"), m_Dir / name);
    }
    std::string Preload()
    {
        m_Trace.clear();
        m_App->PreloadPlugins();
        return m_Trace;
    }
    // Loads one file and returns the traces of that load. The expected result is 0 for a
    // registered plug-in and 1 for a refused one; a mismatch is recorded without stopping the
    // test, so the trace still reaches the caller.
    std::string Load(const std::string& name, int expected)
    {
        m_Trace.clear();
        EXPECT_EQ(m_App->LoadPlugin(name), expected) << name;
        return m_Trace;
    }
    bool IsLoaded(const std::string& name)
    {
        // RTLD_NOLOAD maps nothing: it yields a handle only if the library is already in the
        // process. Such a handle counts as a further reference, so it must be closed again or the
        // check itself would keep the plug-in loaded.
        void* handle = dlopen((m_Dir / name).c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr)
            dlclose(handle);
        return handle != nullptr;
    }

    fs::path m_Dir;
    std::string m_Trace;
    CTavScriptedUi m_Ui;
    std::unique_ptr<CTavApp> m_App;
};

}  // namespace

TEST_F(PluginHost, LoadsInFileNameOrderAndAssignsIDs)
{
    Install("bitmap", "a_bitmap.tav");
    Install("binary", "b_binary.TAV");
    Install("script", "c_script.tav");
    // Expected to be passed over: the content is a valid plug-in, but the extension is not .tav.
    // The upper-case .TAV above does count.
    Install("bitmap", "d_ignored.dll");
    fs::create_directory(m_Dir / "bb_folder.tav");
    fs::create_directory_symlink(m_Dir / "bb_folder.tav", m_Dir / "bc_folder_link.tav");  // a folder too

    std::string trace = Preload();
    EXPECT_NE(trace.find("CTavApp::PreloadPlugins() from '" + m_Dir.string() + "/'\n"), std::string::npos);
    EXPECT_NE(trace.find("Plugin was initialized successfully: c_script.tav\n"), std::string::npos);
    EXPECT_NE(trace.find("registering plugin doc type CTestDoc_script"), std::string::npos);
    EXPECT_TRUE(m_Ui.Boxes().empty());

    ASSERT_EQ(m_App->GetResourceTypeCount(), 3);
    struct {
        const char* name;
        const char* file;
        const char* extension;
        const char* stub;
    } expected[] = {
        {"Bitmap", "a_bitmap.tav", "bmp", "ID_BMP_"},  // the C++ export, not the plain one
        {"Binary", "b_binary.TAV", "bin", "ID_BIN_"},  // found by its plain name
        {"BasicScript", "c_script.tav", "bas", "ID_BAS_"},
    };
    for (int i = 0; i < 3; ++i) {
        TavAppResType* type = m_App->GetResourceType(i);
        ASSERT_NE(type, nullptr);
        // IDs start at 1 while the index starts at 0, so the file sorted first, a_bitmap.tav, is
        // index 0 with ID 1.
        EXPECT_EQ(type->m_nID, i + 1);
        EXPECT_EQ(type->m_pResTypeName, expected[i].name);
        EXPECT_EQ(type->m_pPluginFile, expected[i].file);
        EXPECT_EQ(type->m_pFileExtension, expected[i].extension);
        EXPECT_EQ(type->m_pIDNameStub, expected[i].stub);
    }
    EXPECT_EQ(m_App->GetResourceType(3), nullptr);
    EXPECT_EQ(m_App->GetResourceType(-1), nullptr);
    EXPECT_EQ(m_App->GetResourceTypeByID(3), m_App->GetResourceType("BasicScript"));
    EXPECT_EQ(m_App->GetResourceType("binary"), nullptr);
    EXPECT_EQ(m_App->GetResourceType("Bitmap")->m_pFileFilter,
              "QelBitmap files (*.gif;*.bmp)|*.gif; *.bmp|Compuserve GIF files (*.gif)|*.gif|"
              "Windows bitmap files (*.bmp)|*.bmp|All files (*.*)|*.*||");
    EXPECT_EQ(m_App->GetResourceType("Bitmap")->m_pInfoClass, TavFindClass("CTestInfo_bitmap"));

    // Only the script type has an editor template.
    const auto& templates = m_App->GetPluginHost().GetDocTemplates();
    ASSERT_EQ(templates.size(), 1u);
    EXPECT_EQ(templates[0].m_nIDResource, 301u);
    EXPECT_EQ(templates[0].m_ResTypeName, "BasicScript");
    EXPECT_EQ(templates[0].m_pViewClass, TavFindClass("CTestView_script"));

    // The plug-ins' classes are created by name while the application lives.
    std::unique_ptr<CTavObject> object(TavCreateObject("CTestFile_script"));
    EXPECT_NE(object, nullptr);
    m_App.reset();
    EXPECT_EQ(TavFindClass("CTestFile_script"), nullptr);
    EXPECT_EQ(TavGetResTypeRegistry().GetResourceTypeCount(), 0);
}

TEST_F(PluginHost, EmptyDirectory)
{
    EXPECT_NE(Preload().find("No plug-ins found.\n"), std::string::npos);
    EXPECT_EQ(m_App->GetResourceTypeCount(), 0);
    EXPECT_TRUE(m_Ui.Boxes().empty());
}

TEST_F(PluginHost, RefusalsAreReportedAndUnloaded)
{
    std::ofstream(m_Dir / "text.tav") << "not a library\n";
    Install("noexport", "noexport.tav");
    Install("nameonly", "nameonly.tav");
    Install("wrongkind", "wrongkind.tav");
    Install("throwearly", "throwearly.tav");

    struct {
        const char* file;
        const char* box;    // null: refused without a message box
        const char* trace;
    } cases[] = {
        {"text.tav", "Plugin installation failed: cannot load text.tav",
         "Plugin installation failed: cannot load text.tav\n"},
        {"missing.tav", "Plugin installation failed: cannot load missing.tav",
         "Plugin installation failed: cannot load missing.tav\n"},
        {"noexport.tav", "Plugin installation failed: noexport.tav is invalid",
         "Plugin installation failed: noexport.tav is invalid\n"},
        {"nameonly.tav", nullptr,
         "Error: trying to register resource type 'NameOnly' without file or document class\n"
         "Plugin installation failed: nameonly.tav\n"},
        {"wrongkind.tav", nullptr,
         "Error: trying to register resource type 'WrongKind' with class 'CTestOther_wrongkind' not derived "
         "from CDObFile\nPlugin installation failed: wrongkind.tav\n"},
        {"throwearly.tav", "Plug-in 'throwearly.tav' is corrupt: unhandled exception while loading.",
         "Error: trying to register resource type without specifying resource name\n"
         "Plugin installation failed: throwearly.tav\n"},
    };
    // Boxes appear where the library cannot be loaded, lacks the export or throws; a type turned
    // down for its classes leaves only trace lines. For throwearly.tav the trace tells of the
    // refused registration, yet the box reports the exception.
    for (const auto& c : cases) {
        m_Ui.Clear();
        std::string trace = Load(c.file, 1);
        EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
        if (c.box != nullptr)
            EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{c.box}) << c.file;
        else
            EXPECT_TRUE(m_Ui.Boxes().empty()) << c.file;
        EXPECT_FALSE(IsLoaded(c.file)) << c.file;
    }
    EXPECT_EQ(m_App->GetResourceTypeCount(), 0);
    // What the refused plug-ins registered went with them.
    for (const char* name : {"CTestFile_nameonly", "CTestOther_wrongkind", "CTestFile_throwearly"})
        EXPECT_EQ(TavFindClass(name), nullptr) << name;
}

TEST_F(PluginHost, DefaultsAndALateExceptionStillRegister)
{
    Install("nullfields", "nullfields.tav");
    Install("throwing", "throwing.tav");
    std::string trace = Preload();

    EXPECT_NE(trace.find("Warning: trying to register resource type 'Defaults' without dynamic creation support "
                         "(use DECLARE_DYNCREATE and IMPLEMENT_DYNCREATE)!\n"),
              std::string::npos);
    TavAppResType* defaults = m_App->GetResourceType("Defaults");
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->m_pFileExtension, ".res");
    EXPECT_EQ(defaults->m_pIDNameStub, "ID_.RES_");
    EXPECT_EQ(defaults->m_pFileFilter, "*.* (All files)");

    EXPECT_EQ(m_Ui.BoxTexts(), std::vector<std::string>{
                               "Plug-in 'throwing.tav' is corrupt: unhandled exception while loading."});
    TavAppResType* throwing = m_App->GetResourceType("Throwing");
    ASSERT_NE(throwing, nullptr);
    // nullfields.tav sorts before throwing.tav and takes ID 1. Unlike throwearly.tav above, this
    // plug-in got its type registered before the exception, so the type counts and the library has
    // to stay loaded.
    EXPECT_EQ(throwing->m_nID, 2);
    EXPECT_TRUE(IsLoaded("throwing.tav"));
}

TEST_F(PluginHost, RegisterPluginChecksAndWritesDefaultsBack)
{
    // Static storage keeps the descriptors valid until TearDown destroys the application, after
    // this body's locals are gone. The two bases are the test's own objects that merely carry the
    // names CDObFile and CTavPluginDoc, so the types below are accepted by the names in their base
    // chain.
    static constinit const CTavRuntimeClass fileBase{"CDObFile", &CTavObject::classCTavObject, nullptr};
    static constinit const CTavRuntimeClass docBase{"CTavPluginDoc", &CTavObject::classCTavObject, nullptr};
    static constinit const CTavRuntimeClass file{"CHostFile", &fileBase, nullptr};
    static constinit const CTavRuntimeClass doc{"CHostDoc", &docBase, nullptr};

    TavPluginInfo info{};
    // The same structure is filled step by step: no name gives 1, a name without a class gives 1,
    // and a name with a document class gives 0.
    EXPECT_EQ(m_App->RegisterPlugin(&info, "x.tav"), 1);
    info.m_pResTypeName = "DocOnly";
    EXPECT_EQ(m_App->RegisterPlugin(&info, "x.tav"), 1);
    info.m_pDocClass = &doc;  // a type with an editor but no file objects
    EXPECT_EQ(m_App->RegisterPlugin(&info, "x.tav"), 0);
    EXPECT_STREQ(info.m_pFileExtension, ".res");
    EXPECT_STREQ(info.m_pFileFilter, "*.* (All files)");
    // Without frame and view there is no editor template.
    EXPECT_TRUE(m_App->GetPluginHost().GetDocTemplates().empty());

    // The same name twice gives two entries; look-up by name finds the first.
    TavPluginInfo again{};
    again.m_pResTypeName = "DocOnly";
    again.m_pFileClass = &file;
    EXPECT_EQ(m_App->RegisterPlugin(&again, "y.tav"), 0);
    EXPECT_EQ(m_App->GetResourceTypeCount(), 2);
    EXPECT_EQ(m_App->GetResourceType("DocOnly")->m_pPluginFile, "x.tav");
    EXPECT_EQ(m_App->GetResourceTypeByID(2)->m_pPluginFile, "y.tav");
}

TEST_F(PluginHost, ExceptionWhileLoadingOneFileDoesNotStopTheOthers)
{
    Install("bitmap", "a.tav");
    Install("binary", "b.tav");
    // The exception comes from the host's own status callback, before a.tav has registered
    // anything, and the box says invalid where an exception out of a plug-in says corrupt. b.tav
    // is then loaded as usual and becomes the sole entry.
    m_App->GetPluginHost().SetStatusSink([](const std::string& status) {
        if (status == "Loading plug-in a.tav")
            throw std::runtime_error("status line gone");
    });
    Preload();
    EXPECT_EQ(m_Ui.BoxTexts(),
              std::vector<std::string>{"Plug-in 'a.tav' is invalid: unhandled exception while loading."});
    ASSERT_EQ(m_App->GetResourceTypeCount(), 1);
    EXPECT_EQ(m_App->GetResourceType(0)->m_pResTypeName, "Binary");
}

TEST(PluginHostDirectory, DefaultsToTheExecutablesDirectory)
{
    // Needs no fixture: a bare host is asked before a directory is set. Both answers end in a
    // slash, even though the path passed in did not.
    CTavPluginHost host;
    std::string dir = host.GetPluginDirectory();
    EXPECT_EQ(dir, std::string(RZ_BIN_DIR) + "/");
    host.SetPluginDirectory("/opt/plugins");
    EXPECT_EQ(host.GetPluginDirectory(), "/opt/plugins/");
}

TEST_F(PluginHost, LoadsByFullPathFromAnywhere)
{
    fs::create_directory(m_Dir / "elsewhere");
    Install("binary", "elsewhere/binary.tav");
    const std::string path = (m_Dir / "elsewhere" / "binary.tav").string();
    Load(path, 0);
    ASSERT_EQ(m_App->GetResourceTypeCount(), 1);
    // The entry keeps the path as it was passed, whereas a file found in the plug-in directory is
    // recorded under its bare name.
    EXPECT_EQ(m_App->GetResourceType(0)->m_pPluginFile, path);
    EXPECT_NE(Preload().find("No plug-ins found.\n"), std::string::npos);  // the directory itself is empty
}

TEST_F(PluginHost, APluginCallingEveryServiceFunctionLoadsAndGetsTheNeutralAnswers)
{
    Install("serviceapi", "serviceapi.tav");
    Load("serviceapi.tav", 0);
    ASSERT_EQ(m_App->GetResourceTypeCount(), 1);
    // Fetches a handle to the copy the application has already loaded, without loading a second
    // one. It holds an extra reference until the dlclose below.
    void* handle = dlopen((m_Dir / "serviceapi.tav").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    // dlsym checks no types: the export must have this unmangled name and this signature, and both
    // sides must share one std::string layout, since the plug-in fills the test's string.
    auto* call = reinterpret_cast<void (*)(std::string*)>(dlsym(handle, "TestPluginCallServiceApi"));
    ASSERT_NE(call, nullptr);
    // A sound image the module lacks is looked for in the program too; one
    // it has that is no WAVE image does not load.
    m_Trace.clear();
    EXPECT_EQ(TavPlaySoundRes(8, handle), TAV_FAILURE);
    EXPECT_EQ(TavPlaySoundRes(9, handle), TAV_FAILURE);
    const std::string traces = m_Trace;
    // This text goes on after the function name, while the next one ends right there, so neither
    // search can be satisfied by the other line.
    EXPECT_NE(traces.find("Unable to FindResource(8) in TavPlaySoundRes: error "), std::string::npos) << traces;
    EXPECT_NE(traces.find("Unable to FindResource(8) in TavPlaySoundRes\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find("Unable to LoadResource(9) in TavPlaySoundRes\n"), std::string::npos) << traces;

    std::string answers;
    // The scripted interface stands for no message view here, as the
    // desktop's does while no project is open.
    m_Ui.SetStandsForMessageView(false);
    call(&answers);
    dlclose(handle);
    // No project is open: null, 0 or failure everywhere, and the message
    // functions reach nobody.
    EXPECT_EQ(answers,
              "QelGetResourceManager=0\nQelGetDiskArchive=0\nQelGetPhysicalTimer=0\nTavGetProjectDoc=0\n"
              "TavGetProjectRoot=0\nTavIsCompiling=0\nTavGetResource=0\nTavGetResource(time)=0\n"
              "TavGetIDFromIDName=0\nTavGetIDNameFromID=0\nTavGetObjectFromID=0\nTavCompileAndLink=1\n"
              "TavMoveProjectFrame=1\nTavPlaySound(id)=1\nTavPlaySound(file)=1\nTavPlaySoundRes=1\n"
              "TavFilenameRelToAbs=1\n");
    EXPECT_TRUE(m_Ui.Messages().empty()) << m_Ui.Messages();
    // The status line is the user interface's: the scripted one keeps it.
    EXPECT_EQ(m_Ui.StatusLog(), std::vector<std::string>{"status from a plug-in"});
}
