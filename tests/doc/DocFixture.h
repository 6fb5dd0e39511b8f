// An application with the stand-in resource type, a scripted user whose event
// processing can press Stop, and a temporary directory with a project's
// directories.
#pragma once

#include "Diskarch/QelDiskArchive.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "StandinType.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavScriptedUi.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

TAV_IMPLEMENT_DYNCREATE(CDObFileStandin, CDObFile)

// The scripted user whose event loop runs a hook (pressing Stop, say).
class CHookedUi : public CTavScriptedUi {
public:
    // The count rises before the hook runs, so the first call passes 1. An empty std::function
    // would throw if called, hence the test.
    void ProcessEvents() override
    {
        ++m_Events;
        if (m_Hook)
            m_Hook(m_Events);
    }
    std::function<void(int)> m_Hook;
    int m_Events = 0;
};

class DocTest : public ::testing::Test {
protected:
    // Test name and process ID keep parallel runs apart, and leftovers under the same name are
    // removed first. The type registry and the launch seam outlive a single test, so they are
    // reset here.
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Dir = fs::temp_directory_path() / ("rz_doc_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        for (const char* sub : {"src", "build", "target", "central", "headers"})
            fs::create_directories(m_Dir / sub);
        m_App.SetProfilePath((m_Dir / "profile.ini").string());
        m_App.SetUserName("TESTER");
        TavGetResTypeRegistry().Clear();
        TavGetResTypeRegistry().Add(StandinPluginInfo(), "standin.tav");
        SetLaunchProgramSeam({});
    }
    // The document goes first, because closing a project still writes to the log in the central
    // directory. Deleting null is harmless for tests that closed it themselves.
    void TearDown() override
    {
        delete m_pDoc;
        m_pDoc = nullptr;
        SetProjectLinkSeam({});
        TavGetResTypeRegistry().Clear();
        fs::remove_all(m_Dir);
    }

    std::string Path(const std::string& name) const { return (m_Dir / name).string() + (name.back() == '/' ? "" : ""); }
    // The trailing slash lets callers append a file name directly, as in Dir("target") +
    // "one.wad".
    std::string Dir(const std::string& name) const { return (m_Dir / name).string() + "/"; }
    static std::string Compiler() { return std::string(RZ_BIN_DIR) + "/standin_compiler"; }

    // A new project over the temporary directories; archive 1 is "one.wad".
    CProjectDoc* NewProject(bool withTarget = true)
    {
        // The old pointer is overwritten, not deleted, so a test ends any earlier document before
        // calling this again.
        m_pDoc = new CProjectDoc;
        bool ok = m_pDoc->OnNewDocument([&](CDObRoot& root) {
            root.m_SourceDir[0] = Dir("src");
            root.m_BuildDir = Dir("build");
            root.m_TargetDir = withTarget ? Dir("target") : std::string();
            root.m_CentralDir = Dir("central");
            root.m_HeaderDir = Dir("headers");
            root.m_Archives[0].m_Name = "one.wad";
            root.m_LexbakeExecutable = Compiler();
            root.m_LexbakeCommandArgs = "";
            root.GetInfo()->SetArchiveIndex(1);
        });
        // ASSERT_TRUE would not compile in a function that returns a value, so the document is
        // returned even when its creation failed.
        EXPECT_TRUE(ok);
        return m_pDoc;
    }
    CDObGroup* Group() const
    {
        // The cast relies on the type name alone. Null comes back if the root has no such child.
        for (CDOb* child : m_pDoc->GetRoot()->GetChildList())
            if (child->GetFileTypeName() == "Standin")
                return static_cast<CDObGroup*>(child);
        return nullptr;
    }
    CDObFile* AddSource(CDOb* parent, const std::string& name, const std::string& content = "text\n")
    {
        std::string path = (m_Dir / "src" / name).string();
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before the file is dropped on the parent.
        std::ofstream(path) << content;
        EXPECT_EQ(parent->AcceptDroppedFile(path.c_str()), 1);
        // Relies on the dropped file being appended as the parent's last child.
        return static_cast<CDObFile*>(parent->GetChildList().back());
    }
    static std::string ReadAll(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string, so a missing file and an empty
        // one look alike to callers.
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path m_Dir;
    CHookedUi m_Ui;
    CTavApp m_App;
    CProjectDoc* m_pDoc = nullptr;
};
