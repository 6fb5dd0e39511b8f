// Opening a project in the desktop user interface from another folder: its
// relative target folder lies beside the project file, so archives that
// exist there are opened, not offered anew; a file that is no project is
// named with what is wrong with it.
#include "Diskarch/QelDiskArchive.h"
#include "RzMainFrame.h"
#include "RzQtUi.h"
#include "TavApp/TavApp.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Opening a project depends on process-wide state: the working folder, the installed user
// interface and the modal hook. SetUp changes all three and TearDown puts them back, so one test
// cannot leak into the next.
class UiOpenProjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiApp();
        m_Dir = UiCopyDemo("open");
        m_OldDir = fs::current_path();
        fs::create_directories(m_Dir / "elsewhere");
        // From here "../demo.pro" reaches the project, while a relative "target" resolved against
        // the working folder would land in elsewhere/target instead of beside the project file.
        fs::current_path(m_Dir / "elsewhere");
        TavSetUserInterface(&m_Ui);
        // Every box is recorded and answered No (or OK).
        RzSetModalHook([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                m_Boxes.push_back(box->text().toStdString());
                // No is looked up first, so a Yes/No question is declined and an offer to create
                // something is not taken up; a plain notice has no such button and falls through
                // to OK.
                if (QAbstractButton* no = box->button(QMessageBox::No))
                    no->click();
                else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                return;
            }
            dialog.reject();
        });
        m_pApp = std::make_unique<CTavApp>();
        m_pApp->InitInstance();
        m_pFrame = std::make_unique<RzMainFrame>(*m_pApp, m_Ui);
    }
    void TearDown() override
    {
        // The frame was built on *m_pApp and m_Ui, so it goes first. The hook captures this and
        // must be cleared before the fixture dies.
        m_pFrame.reset();
        m_pApp.reset();
        RzSetModalHook({});
        TavSetUserInterface(nullptr);
        // Leave the folder before deleting it, as the working folder lies inside m_Dir.
        fs::current_path(m_OldDir);
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }
    std::string AllBoxes() const
    {
        std::string all;
        for (const std::string& b : m_Boxes)
            all += b + "\n";
        return all;
    }

    fs::path m_Dir, m_OldDir;
    CRzQtUi m_Ui;
    std::unique_ptr<CTavApp> m_pApp;
    std::unique_ptr<RzMainFrame> m_pFrame;
    std::vector<std::string> m_Boxes;
};

TEST_F(UiOpenProjectTest, FilesThatAreNoProjectAreNamedWithTheReason)
{
    const std::string demo = [this] {
        std::ifstream in(m_Dir / "demo.pro", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream(m_Dir / "empty.pro").close();
    // The temporary stream closes at the end of the statement, so the half file is fully on disk
    // before it is opened.
    std::ofstream(m_Dir / "cut.pro", std::ios::binary) << demo.substr(0, demo.size() / 2);
    fs::create_directories(m_Dir / "folder.pro");
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"empty.pro", "the file is empty"},
        {"cut.pro", "the file ends before the project does (it was cut short)"},
        {"folder.pro", "it is a directory"},
    };
    for (const Case& c : cases) {
        // Without this, a message from an earlier case could satisfy the search.
        m_Boxes.clear();
        EXPECT_FALSE(m_pFrame->OpenProject("../" + std::string(c.file)));
        // The file is opened as "../empty.pro" but must be named by its path under m_Dir, without
        // the "..".
        const std::string named = "cannot read project '" + (m_Dir / c.file).string() + "': " + c.reason;
        EXPECT_NE(AllBoxes().find(named), std::string::npos) << AllBoxes();
    }
    EXPECT_EQ(fs::current_path(), m_Dir / "elsewhere");
}

TEST_F(UiOpenProjectTest, ArchivesBesideTheProjectOpenWithoutAQuestion)
{
    fs::create_directories(m_Dir / "target");
    for (const char* name : {"demo1.wad", "demo2.wad"}) {
        std::string error;
        ASSERT_EQ(QelCreateEmptyDiskArchive((m_Dir / "target" / name).string(), &error), TAV_SUCCESS) << error;
    }
    {
        // The inner scope destroys this archive before the project opens the same file.
        QelDiskArchive archive;
        ASSERT_NE(archive.Open((m_Dir / "target/demo1.wad").string(), DISKARCHIVE_FLAG_READWRITE), 0u);
        archive.Lock(0);
        // Block 4242 is a marker: finding it later through global_pDiskArchive shows that this
        // very archive was opened, not a new empty one.
        ASSERT_EQ(archive.UpdateBlock(4242, "mark", 4, 0), TAV_SUCCESS);
        archive.Unlock(0);
        ASSERT_EQ(archive.WriteBack(), TAV_SUCCESS);
    }
    ASSERT_TRUE(m_pFrame->OpenProject("../demo.pro"));
    // The hook would answer a question unseen, so the recorded texts are searched for it.
    EXPECT_EQ(AllBoxes().find("does not exist"), std::string::npos) << AllBoxes();
    EXPECT_FALSE(fs::exists(m_Dir / "elsewhere/target"));
    ASSERT_NE(global_pDiskArchive, nullptr);
    QelDiskArchiveHandle handle;
    EXPECT_EQ(global_pDiskArchive->GetHandle(4242, &handle), TAV_SUCCESS);
}

}  // namespace
