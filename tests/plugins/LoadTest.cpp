// The real plug-in modules, found beside the host program.
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObGroup.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "TavApp/TavPluginHost.h"
#include "TavScriptedUi.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Checks first what each module put in its registry entry, then that the file class named there
// makes a real file object.
TEST(PluginLoad, TheThreeTypesRegister)
{
    // The registry outlives the host object, so types left by another test would upset the count
    // and the IDs; it is emptied here and again at the end.
    TavGetResTypeRegistry().Clear();
    CTavPluginHost host;
    host.SetPluginDirectory(RZ_BIN_DIR "/");
    host.PreloadPlugins();
    // A null infoClass means that the type must have no info class.
    struct Expected {
        const char* name;
        const char* plugin;
        const char* ext;
        const char* stub;
        const char* fileClass;
        const char* infoClass;
        const char* groupClass;
        uint32_t resource;
    };
    // The rows stand in the order of the module names, and row i expects the ID i + 1, so Bitmap
    // is 1, Binary 2 and BasicScript 3.
    const Expected expected[] = {
        {"Bitmap", "Pictor.tav", "bmp", "ID_BMP_", "CDObFileBitmap", "CDObInfoBitmap", "CDObGroupBitmap", 0},
        {"Binary", "Rawdock.tav", "bin", "ID_BIN_", "CDObFileBinary", "CDObInfoBinary", "CDObGroupBinary", 0},
        {"BasicScript", "Scriba.tav", "bas", "ID_BAS_", "CDObFileBasic", nullptr, "CDObGroupBasic", 301},
    };
    CTavResTypeRegistry& registry = host.Registry();
    ASSERT_EQ(registry.GetResourceTypeCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        TavAppResType* type = registry.GetResourceType(e.name);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->m_nID, i + 1);
        EXPECT_EQ(type->m_pPluginFile, e.plugin);
        EXPECT_EQ(type->m_pFileExtension, e.ext);
        EXPECT_EQ(type->m_pIDNameStub, e.stub);
        EXPECT_STREQ(type->m_pFileClass->m_lpszClassName, e.fileClass);
        EXPECT_STREQ(type->m_pGroupClass->m_lpszClassName, e.groupClass);
        if (e.infoClass != nullptr)
            EXPECT_STREQ(type->m_pInfoClass->m_lpszClassName, e.infoClass);
        else
            EXPECT_EQ(type->m_pInfoClass, nullptr);
        EXPECT_EQ(type->m_nIDResource, e.resource);
        // The class name alone could belong to any record, so an object is made and cast to
        // CDObFile. Its own ID name stub must agree with the registry's, and the test deletes it
        // as its owner.
        CTavObject* file = type->m_pFileClass->CreateObject();
        ASSERT_NE(dynamic_cast<CDObFile*>(file), nullptr);
        EXPECT_EQ(dynamic_cast<CDObFile*>(file)->GetIDNameStub(), e.stub);
        delete file;
    }
    EXPECT_EQ(registry.GetResourceType("Bitmap")->m_pFileFilter,
              "QelBitmap files (*.gif;*.bmp;*.png)|*.gif; *.bmp; *.png|Compuserve GIF files (*.gif)|*.gif|Windows bitmap "
              "files (*.bmp)|*.bmp|PNG pictures (*.png)|*.png|All files (*.*)|*.*||");
    EXPECT_EQ(registry.GetResourceType("BasicScript")->m_pFileFilter,
              "Basic script files (*.bas)|*.bas|All files (*.*)|*.*||");
    EXPECT_EQ(registry.GetResourceType("Binary")->m_pFileFilter, "Binary files (*.bin)|*.bin|All files (*.*)|*.*||");
    registry.Clear();
}

// A project with bitmaps opened where the bitmap plug-in is missing: the
// message, then the question; Yes drops the group and its files.
TEST(PluginLoad, ProjectWhosePluginIsMissing)
{
    // Holds the stored project, written while all three plug-ins are loaded and read back after
    // one of them is gone.
    std::string text;
    {
        TavGetResTypeRegistry().Clear();
        CTavPluginHost host;
        host.SetPluginDirectory(RZ_BIN_DIR "/");
        host.PreloadPlugins();
        CDObRoot root(nullptr);
        root.NewTree();
        for (CDOb* group : root.GetChildList()) {
            // Each file is named after its group's type, such as "a Bitmap", so the names kept at
            // the end tell which groups survived.
            auto* file = dynamic_cast<CDObFile*>(group->CreateFileBelow());
            ASSERT_NE(file, nullptr);
            file->SetName(("a " + group->GetFileTypeName()).c_str());
        }
        // Given a pointer to the string, the archive writes into it; the loads further down pass
        // the string itself and read from it.
        CTavArchive archive(&text);
        CArchiveBuffer ar(&archive);
        CDObRoot::StoreProjectFile(ar, root);
        // Bitmap must be forgotten here, or the second host would still find the type registered.
        TavGetResTypeRegistry().Clear();
    }
    // The process ID keeps test runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("rz_plugins_missing_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Pictor.tav is the one left out, so that two types remain.
    for (const char* plugin : {"Rawdock.tav", "Scriba.tav"})
        fs::copy_file(fs::path(RZ_BIN_DIR) / plugin, dir / plugin, fs::copy_options::overwrite_existing);
    CTavPluginHost host;
    host.SetPluginDirectory(dir.string() + "/");
    host.PreloadPlugins();
    ASSERT_EQ(host.Registry().GetResourceTypeCount(), 2);
    for (TavAnswer answer : {TavAnswer::No, TavAnswer::Yes}) {
        SCOPED_TRACE(answer == TavAnswer::Yes ? "Yes" : "No");
        CTavScriptedUi ui;
        // The answer is queued before the load, which asks its question while it runs.
        ui.Answer(answer);
        CTavArchive archive(text);
        CArchiveBuffer ar(&archive);
        std::unique_ptr<CDObRoot> root;
        try {
            // If the load throws, reset is not reached and root stays null, so a refusal by
            // exception and one by a null result look the same to the checks below.
            root.reset(CDObRoot::LoadProjectFile(ar, nullptr));
        } catch (CArchiveException&) {
        }
        // Stops the round before boxes 0 and 1 are read if fewer were shown; more than two are
        // allowed.
        ASSERT_GE(ui.Boxes().size(), 2u);
        EXPECT_EQ(ui.BoxTexts()[0],
                  "Error: the project file contains resources of type Bitmap, for which no plug-in is installed.");
        EXPECT_EQ(ui.Boxes()[1].question.buttons, TavButtons::YesNo);
        EXPECT_EQ(root != nullptr, answer == TavAnswer::Yes);
        if (root != nullptr) {
            std::vector<std::string> kept;
            for (CDOb* group : root->GetChildList())
                for (CDOb* file : group->GetChildList())
                    kept.push_back(file->GetName());
            EXPECT_EQ(kept, (std::vector<std::string>{"a Binary", "a BasicScript"}));
        }
        // Cleared while this round's tree still exists, so no project root set during the load can
        // point to it after it is destroyed.
        TavSetProjectRoot(nullptr);
    }
    TavGetResTypeRegistry().Clear();
    fs::remove_all(dir);
}
