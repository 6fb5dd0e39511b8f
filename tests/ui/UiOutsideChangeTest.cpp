// The desktop and the command line on one project at once: a change the
// command line makes while the desktop has the project open is never written
// back over silently. With no edit pending the desktop reloads quietly; with
// one it asks "Reload / Keep Mine", and a save over the changed file asks
// first, naming what changed. The desktop holds the project's lock only while
// it saves. A script open in its editor is watched the same way.
#include "Edits/SettingEdits.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "RzCommandIds.h"
#include "RzMainFrame.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzScriptEditor.h"
#include "TavApp/TavApp.h"
#include "TavFileLock.h"
#include "TavProjectSettings.h"
#include "TavScriptedUi.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/TavTextDoc.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UiOutsideChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiApp();
        m_Dir = UiCopyDemo("outside");
        m_OldDir = fs::current_path();
        TavSetUserInterface(&m_Ui);
        // Opening the demo offers to create its archives: yes.
        RzSetModalHook([](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog))
                if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                    yes->click();
                    return;
                }
            dialog.reject();
        });
        m_pApp = std::make_unique<CTavApp>();
        m_pApp->InitInstance();
        m_pFrame = std::make_unique<RzMainFrame>(*m_pApp, m_Ui);
        ASSERT_TRUE(m_pFrame->OpenProject(Project().string()));
        QCoreApplication::processEvents();
        // From here every question goes to the script.
        m_pScripted = std::make_unique<CTavScriptedUi>();
    }
    void TearDown() override
    {
        m_pScripted.reset();
        RzSetModalHook({});
        m_pFrame.reset();
        m_pApp.reset();
        TavSetUserInterface(nullptr);
        fs::current_path(m_OldDir);
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }

    fs::path Project() const { return m_Dir / "demo.pro"; }
    RzProjectDocument& Document() { return *m_pFrame->GetProjectFrame()->GetProjectDocument(); }
    CDObRoot& Root() { return *Document().GetDoc()->GetRoot(); }
    CTavScriptedUi& Ui() { return *m_pScripted; }

    // The real command line in the project's folder; its status.
    int Cli(const QStringList& args)
    {
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(m_Dir.string()));
        process.start(QString(RZ_BIN_DIR) + "/rizuzida", args);
        if (!process.waitForFinished(60000))
            return -1;
        m_CliErrors = process.readAllStandardError().toStdString();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    // The project file's settings as they are on disk.
    TavProjectSettings OnDisk()
    {
        TavProjectSettings settings;
        std::string error;
        EXPECT_TRUE(TavReadProjectSettings(Project().string(), &settings, &error)) << error;
        return settings;
    }
    // An edit in the desktop, pending until saved.
    void EditInDesktop(const std::string& iniFile)
    {
        ASSERT_TRUE(Document().GetEdits().Push(
            std::make_unique<CTavSetKeyEdit>(Root(), &Root(), "ServerIniFile", iniFile), "busy"));
        ASSERT_TRUE(Document().GetEdits().IsModified());
    }
    bool WaitForBoxes(size_t count) { return UiWaitFor([&] { return Ui().Boxes().size() >= count; }, 20000); }
    // Lets the watch report whatever it has (its quiet time is 100 ms).
    void Settle() { QTest::qWait(400); }
    bool StatusSays(const std::string& text) const
    {
        for (const std::string& line : m_pScripted->StatusLog())
            if (line == text)
                return true;
        return false;
    }

    fs::path m_Dir, m_OldDir;
    CRzQtUi m_Ui;
    std::unique_ptr<CTavApp> m_pApp;
    std::unique_ptr<RzMainFrame> m_pFrame;
    std::unique_ptr<CTavScriptedUi> m_pScripted;
    std::string m_CliErrors;
};

TEST_F(UiOutsideChangeTest, ACommandLineChangeIsNotSavedOverSilently)
{
    EditInDesktop("desk.ini");
    // The desktop does not hold the project's lock while it is open.
    Ui().Answer(TavAnswer::No);  // Keep Mine
    ASSERT_EQ(Cli({"set", "demo.pro", "ServerArgs", "target/b.wad"}), 0) << m_CliErrors;
    ASSERT_TRUE(WaitForBoxes(1));
    const TavQuestion& asked = Ui().Boxes()[0].question;
    EXPECT_NE(asked.text.find("'demo.pro' was changed by another program (the setting ServerArgs)"), std::string::npos)
        << asked.text;
    EXPECT_EQ(asked.yesText, "Reload");
    EXPECT_EQ(asked.noText, "Keep Mine");
    EXPECT_EQ(asked.safeDefault, TavAnswer::No);
    // Kept: the desktop's project as it was, and no second question about
    // the same change.
    EXPECT_EQ(Root().m_ServerIniFile, "desk.ini");
    EXPECT_EQ(Root().m_ServerArgs, "target/demo2.wad");
    Settle();
    EXPECT_EQ(Ui().Boxes().size(), 1u);

    // File > Save asks first, naming the change; Don't Save writes nothing.
    Ui().Answer(TavAnswer::No);
    m_pFrame->ExecuteCommand(RzCmd::FileSave);
    ASSERT_EQ(Ui().Boxes().size(), 2u);
    const TavQuestion& save = Ui().Boxes()[1].question;
    EXPECT_NE(save.text.find("'demo.pro' was changed by another program since it was read (the setting ServerArgs)"),
              std::string::npos)
        << save.text;
    EXPECT_EQ(save.yesText, "Overwrite");
    EXPECT_EQ(save.safeDefault, TavAnswer::No);
    EXPECT_EQ(OnDisk().m_ServerArgs, "target/b.wad");
    EXPECT_TRUE(Document().GetEdits().IsModified());

    // Overwrite: the user's choice, and the desktop's own save asks nothing after.
    Ui().Answer(TavAnswer::Yes);
    m_pFrame->ExecuteCommand(RzCmd::FileSave);
    ASSERT_EQ(Ui().Boxes().size(), 3u);
    EXPECT_EQ(OnDisk().m_ServerArgs, "target/demo2.wad");
    EXPECT_EQ(OnDisk().m_ServerIniFile, "desk.ini");
    EXPECT_FALSE(Document().GetEdits().IsModified());
    Settle();
    EXPECT_EQ(Ui().Boxes().size(), 3u);
    EXPECT_EQ(Ui().UnscriptedQuestions(), 0);
}

// On the screen the question's buttons say what they do, and the one that
// Return and Escape take keeps the user's edits.
TEST_F(UiOutsideChangeTest, TheQuestionOnTheScreenOffersReloadAndKeepMine)
{
    EditInDesktop("desk.ini");
    m_pScripted.reset();
    QStringList buttons;
    QString escape;
    RzSetModalHook([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        ASSERT_NE(box, nullptr);
        UiShot(*box, "outside_change_question");
        for (QAbstractButton* button : box->buttons())
            buttons << button->text();
        escape = box->escapeButton() != nullptr ? box->escapeButton()->text() : QString();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Keep Mine")
                button->click();
    });
    ASSERT_EQ(Cli({"set", "demo.pro", "ServerArgs", "target/b.wad"}), 0) << m_CliErrors;
    ASSERT_TRUE(UiWaitFor([&] { return !buttons.isEmpty(); }, 20000));
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Keep Mine", "Reload"}));
    EXPECT_EQ(escape, "Keep Mine");
    EXPECT_EQ(Root().m_ServerIniFile, "desk.ini");
    EXPECT_EQ(Root().m_ServerArgs, "target/demo2.wad");
}

TEST_F(UiOutsideChangeTest, ReloadGivesTheDesktopsEditUpForTheFile)
{
    EditInDesktop("desk.ini");
    Ui().Answer(TavAnswer::Yes);  // Reload
    ASSERT_EQ(Cli({"rename", "demo.pro", "ID_BMP_HERO", "knight"}), 0) << m_CliErrors;
    ASSERT_TRUE(WaitForBoxes(1));
    EXPECT_NE(Ui().Boxes()[0].question.text.find("(changed: Bitmap/sprites/knight)"), std::string::npos)
        << Ui().Boxes()[0].question.text;
    EXPECT_EQ(Root().m_ServerIniFile, "");
    EXPECT_FALSE(Document().GetEdits().IsModified());
    EXPECT_FALSE(Document().GetEdits().Stack().canUndo());
    // The tree shows the file's objects.
    RzProjectTreeView& tree = *m_pFrame->GetProjectFrame()->GetTree();
    ASSERT_TRUE(tree.SelectByName("knight"));
    EXPECT_EQ(tree.GetSelectedObject()->GetIDName(), "ID_BMP_HERO");
    EXPECT_FALSE(tree.SelectByName("hero"));
}

TEST_F(UiOutsideChangeTest, WithNoEditPendingTheProjectReloadsQuietlyEachTime)
{
    // Each command-line save replaces the file by a rename: the watch
    // follows the name to the new file every time.
    const char* values[] = {"target/b.wad", "target/c.wad"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Cli({"set", "demo.pro", "ServerArgs", value}), 0) << m_CliErrors;
        ASSERT_TRUE(UiWaitFor([&] { return Root().m_ServerArgs == value; }, 20000));
        EXPECT_TRUE(StatusSays("demo.pro was changed by another program and reloaded (the setting ServerArgs)"));
    }
    EXPECT_TRUE(Ui().Boxes().empty());
    EXPECT_FALSE(Document().GetEdits().IsModified());

    // An edit and a save of the desktop's own is no outside change.
    EditInDesktop("desk.ini");
    const size_t statusBefore = Ui().StatusLog().size();
    ASSERT_TRUE(Document().Save(false));
    Settle();
    EXPECT_TRUE(Ui().Boxes().empty());
    EXPECT_EQ(Ui().StatusLog().size(), statusBefore);
    EXPECT_EQ(OnDisk().m_ServerArgs, "target/c.wad");
    EXPECT_EQ(OnDisk().m_ServerIniFile, "desk.ini");

    // A file that no longer reads as a project is not taken in.
    const std::string saved = ReadAll(Project());
    std::ofstream(Project(), std::ios::binary) << saved.substr(0, saved.size() / 2);
    ASSERT_TRUE(UiWaitFor([&] { return Ui().StatusLog().size() > statusBefore; }, 20000));
    EXPECT_NE(Ui().StatusLog().back().find("does not read as a project"), std::string::npos) << Ui().StatusLog().back();
    EXPECT_EQ(Root().m_ServerIniFile, "desk.ini");
    EXPECT_TRUE(Ui().Boxes().empty());
}

// Another program that wrote the same project in its other form changed
// nothing the desktop's edits could lose: no question, now or at the save.
TEST_F(UiOutsideChangeTest, TheSameProjectInTheOtherFormIsNoChange)
{
    EditInDesktop("desk.ini");
    const std::string verbose = ReadAll(Project());
    const std::string compact = std::regex_replace(verbose, std::regex("\n *[A-Za-z0-9_]+ = "), " ");
    ASSERT_LT(compact.size(), verbose.size());
    std::ofstream(Project().string() + ".new", std::ios::binary) << compact;
    ASSERT_EQ(std::rename((Project().string() + ".new").c_str(), Project().c_str()), 0);
    Settle();
    EXPECT_TRUE(Ui().Boxes().empty());
    ASSERT_TRUE(Document().Save(false));
    EXPECT_TRUE(Ui().Boxes().empty());
    EXPECT_EQ(OnDisk().m_ServerIniFile, "desk.ini");
}

TEST_F(UiOutsideChangeTest, ASaveWhileTheCommandLineHoldsTheLockIsRefusedNamingIt)
{
    EditInDesktop("desk.ini");
    const std::string before = ReadAll(Project());
    {
        CTavFileLock held;
        std::string error;
        ASSERT_TRUE(held.Acquire(Project().string(), "edited", &error)) << error;
        EXPECT_FALSE(Document().Save(false));
        ASSERT_EQ(Ui().Boxes().size(), 1u);
        const std::string& refusal = Ui().Boxes()[0].question.text;
        EXPECT_NE(refusal.find("The project was not saved: " + Project().string() +
                               " is being edited by another process (pid " + std::to_string(getpid()) + ")"),
                  std::string::npos)
            << refusal;
        EXPECT_EQ(ReadAll(Project()), before);
    }
    EXPECT_TRUE(Document().Save(false));
    EXPECT_EQ(OnDisk().m_ServerIniFile, "desk.ini");
    // The lock went with the save: the command line edits again.
    EXPECT_FALSE(fs::exists(CTavFileLock::LockPathFor(Project().string())));
    EXPECT_EQ(Cli({"set", "demo.pro", "ServerArgs", "target/b.wad"}), 0) << m_CliErrors;
}

TEST_F(UiOutsideChangeTest, AScriptChangedOutsideReloadsOrAsks)
{
    const fs::path file = m_Dir / "scripts/intro.bas";
    RzScriptFrame* frame = m_pFrame->OpenEditor(file.string(), 1014);
    ASSERT_NE(frame, nullptr);
    RzScriptDocument& script = *frame->GetScriptDocument();
    const std::string original = ReadAll(file);
    auto replace = [&](const std::string& text) {
        std::ofstream(file.string() + ".new", std::ios::binary) << text;
        ASSERT_EQ(std::rename((file.string() + ".new").c_str(), file.c_str()), 0);
    };

    // No edit of its own: the editor shows the new text at once.
    replace("REM one\n" + original);
    ASSERT_TRUE(UiWaitFor([&] { return frame->GetEditor()->toPlainText().startsWith("REM one\n"); }, 20000));
    EXPECT_TRUE(StatusSays("intro.bas was changed by another program and reloaded (from line 1 on)"));
    EXPECT_EQ(script.GetDoc()->IsModified(), 0);
    EXPECT_TRUE(Ui().Boxes().empty());

    // With an edit: Keep Mine, then a save asks before it overwrites.
    frame->GetEditor()->moveCursor(QTextCursor::End);
    frame->GetEditor()->insertPlainText("\nREM mine");
    ASSERT_NE(script.GetDoc()->IsModified(), 0);
    Ui().Answer({TavAnswer::No, TavAnswer::No});
    replace("REM two\n" + original);
    ASSERT_TRUE(WaitForBoxes(1));
    EXPECT_EQ(Ui().Boxes()[0].question.yesText, "Reload");
    EXPECT_TRUE(frame->GetEditor()->toPlainText().endsWith("REM mine"));
    EXPECT_FALSE(script.Save());
    ASSERT_EQ(Ui().Boxes().size(), 2u);
    EXPECT_NE(Ui().Boxes()[1].question.text.find("'intro.bas' was changed by another program since it was read"),
              std::string::npos);
    EXPECT_EQ(ReadAll(file), "REM two\n" + original);

    // Changed again, and Reload this time.
    Ui().Answer(TavAnswer::Yes);
    replace("REM three\n" + original);
    ASSERT_TRUE(WaitForBoxes(3));
    EXPECT_TRUE(frame->GetEditor()->toPlainText().startsWith("REM three\n"));
    EXPECT_FALSE(frame->GetEditor()->toPlainText().contains("REM mine"));
    EXPECT_EQ(script.GetDoc()->IsModified(), 0);
    EXPECT_EQ(Ui().UnscriptedQuestions(), 0);
}

TEST_F(UiOutsideChangeTest, AScriptsOwnSaveIsNoChangeAndOneSeenDuringACompileWaitsForItsEnd)
{
    const fs::path file = m_Dir / "scripts/intro.bas";
    RzScriptFrame* frame = m_pFrame->OpenEditor(file.string(), 1014);
    ASSERT_NE(frame, nullptr);
    RzScriptDocument& script = *frame->GetScriptDocument();
    RzScriptView& editor = *frame->GetEditor();

    // Just saved, then typed on: the watch's report of the save (here at
    // once, however late it comes) finds nothing to take in.
    editor.moveCursor(QTextCursor::End);
    editor.insertPlainText("\nREM saved");
    ASSERT_TRUE(script.Save());
    const std::string saved = ReadAll(file);
    editor.insertPlainText("\nREM typed after the save");
    EXPECT_FALSE(script.CheckOutsideChange());
    EXPECT_TRUE(editor.toPlainText().endsWith("REM typed after the save"));
    EXPECT_NE(script.GetDoc()->IsModified(), 0);
    ASSERT_TRUE(script.Save());

    // A compile lets events through: a change seen meanwhile waits for its
    // end, then reloads.
    const std::string before = ReadAll(file);
    std::ofstream(file.string() + ".new", std::ios::binary) << "REM outside\n" << before;
    ASSERT_EQ(std::rename((file.string() + ".new").c_str(), file.c_str()), 0);
    CProjectDoc& project = *Document().GetDoc();
    project.SetCompiling(1);
    EXPECT_FALSE(script.CheckOutsideChange());
    Settle();
    EXPECT_FALSE(editor.toPlainText().startsWith("REM outside"));
    project.SetCompiling(0);
    ASSERT_TRUE(UiWaitFor([&] { return editor.toPlainText().startsWith("REM outside\n"); }, 20000));
    EXPECT_EQ(script.GetDoc()->IsModified(), 0);
    EXPECT_NE(saved, before);
    EXPECT_EQ(Ui().UnscriptedQuestions(), 0);
    EXPECT_TRUE(Ui().Boxes().empty());
}

}  // namespace
