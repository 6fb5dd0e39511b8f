// The script editor: the text rules (labels, preloads, macros), loading and
// saving the text, and on the demo project the editor opened from the tree
// with its macros, preload table, stamp, lock files, find and replace, the
// compiler's errors, its right-click menu, and compile and link from the
// editor with the status line after the build.
#include "Diskarch/QelDiskArchive.h"
#include "Extprog/LinkHeader.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "ProjView/DObSeams.h"
#include "RzCommandIds.h"
#include "RzMainFrame.h"
#include "RzPrinting.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzMessageView.h"
#include "RzScriptEditor.h"
#include "RzTreeView.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "TavUserInterface.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/TavTextDoc.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QMenuBar>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <map>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Plain tests check the script text rules on strings and a temporary file, and the fixture's tests
// drive the editor on a fresh copy of the demo project. A script goes from the tree's Edit command
// into a script frame, is changed by key presses and frame commands, and returns to disk, where
// the tests compare the source, its .fix lock file, the compiled binary and the archive entry. A
// hook answers message boxes from m_Answer and gathers their texts in m_Boxes, so the answer must
// be set before the step that raises a box. Closing an editor matters too: it releases the lock
// and writes the settings to the profile.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened adds nothing here and gives an empty string instead of an
    // exception.
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file. The temporary stream closes at the end of the statement, so the text is
// on disk before the next step looks at it.
void WriteAll(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// ---- the text rules --------------------------------------------------------------

TEST(ScriptTextRules, LabelsAreListedWithTheirIcons)
{
    const std::string text = "BEGIN x;\r\nOnClick:\r\nAfterBegin:\r\nGoOn2: A: AB:\r\nSubMove:\r\n"
                             "DoorHotspot:\r\nBefore_Walk:\r\nMsgDialogYes:\r\nplain:\r\n"
                             "// Hidden: a comment\r\nPRINT \"x\"; //Late:\r\nEND;\r\n";
    // A: and AB: behind GoOn2: on the same line give no entry, and neither do the colons inside
    // comments. GoOn2 gets icon 7 and not the 1 of OnClick although it contains \"On\", and a name
    // that fits no pattern gets 0.
    const std::vector<std::pair<std::string, int>> expected = {
        {"OnClick", 1}, {"AfterBegin", 2}, {"GoOn2", 7},        {"SubMove", 4},
        {"DoorHotspot", 5}, {"Before_Walk", 6}, {"MsgDialogYes", 8}, {"plain", 0}};
    std::vector<std::pair<std::string, int>> got;
    for (const RzScriptLabel& label : RzScanScriptLabels(text))
        got.emplace_back(label.name, label.icon);
    EXPECT_EQ(got, expected);
}

TEST(ScriptTextRules, PreloadTableNamesEachUsedId)
{
    // The kind in the ID picks the call: ID_FTB_ gives PreloadFTbl and ID_BMP_ gives Preload.
    // ID_SCR_MAIN, ID_LOC_A, MY_ID_X and the bare ID_ give no line and are not counted, which
    // leaves 2.
    EXPECT_EQ(RzGeneratePreloads("SHOW ID_FTB_WALK; SHOW ID_BMP_TREE; LOAD ID_SCR_MAIN; MY_ID_X ID_ x ID_LOC_A"),
              "\r\nAfter_BeforeBegin:\r\n\tPreloadFTbl( ID_FTB_WALK );\r\n\tPreload( ID_BMP_TREE );\r\n"
              "\t// 2 IDs generated into preload table\r\n\tReturn;\r\n\r\n");
    // Repeats repeat; a text without IDs gives nothing; an ID at the very
    // start is skipped.
    EXPECT_EQ(RzGeneratePreloads("ID_BMP_A ID_BMP_B\r\nID_BMP_B"),
              "\r\nAfter_BeforeBegin:\r\n\tPreload( ID_BMP_B );\r\n\tPreload( ID_BMP_B );\r\n"
              "\t// 2 IDs generated into preload table\r\n\tReturn;\r\n\r\n");
    EXPECT_EQ(RzGeneratePreloads("no ids here, ID_ alone"), "");
}

TEST(ScriptTextRules, MacrosAndCommentLines)
{
    // A macro is matched at the end of the typed keys, so X#D expands like #D. The expansion holds
    // only what follows the typed characters, and the asterisk in the include macro marks where
    // the caret goes. A null expansion means no match.
    const struct {
        std::string buffer;
        const char* expansion;
    } cases[] = {{"X#D", "efine "}, {"#d", "efine "}, {"#I", "nclude \"*\""}, {"LABEL:", "\r\n\t"},
                 {"A;", "\r\n\t"},  {"#", nullptr},    {"AB", nullptr}};
    for (const auto& c : cases) {
        const char* got = RzFindScriptMacro(c.buffer);
        // Null is mapped to a text on both sides, because a std::string cannot be made from a null
        // pointer.
        EXPECT_EQ(got == nullptr ? std::string("(none)") : got, c.expansion == nullptr ? "(none)" : c.expansion)
            << c.buffer;
    }
    std::string buffer;
    // Keys are stored in upper case, so macros match however they are typed.
    for (char c : std::string(25, 'a'))
        RzAddTypedKey(buffer, c);
    EXPECT_EQ(buffer, std::string(20, 'A'));  // cut to 16 at 21, then 4 more
    EXPECT_TRUE(RzCaretOnCommentLine("x\n// note:\ny", 9));
    EXPECT_TRUE(RzCaretOnCommentLine("x\n// note:", 10));  // the caret at the end of the text
    // Offset 10 lies on the second line, which starts at offset 5. The comment on the line before
    // must not count.
    EXPECT_FALSE(RzCaretOnCommentLine("// a\nlabel:", 10));
}

TEST(ScriptTextRules, LoadingInPiecesNeverDoublesCarriageReturns)
{
    const std::string file = "a\nb\r\nc\r\n\nd";
    // Small pieces make a carriage return and its line feed fall into different reads: with 2, the
    // return at offset 3 ends one piece and the line feed at offset 4 begins the next. With 4096
    // the whole file comes in one read.
    for (size_t piece : {1, 2, 3, 4096}) {
        std::FILE* in = std::tmpfile();
        std::fwrite(file.data(), 1, file.size(), in);
        // A stream must be repositioned between writing and reading.
        std::rewind(in);
        const std::string text = CTavTextDoc::ReadText(in, piece);
        std::fclose(in);
        EXPECT_EQ(text, "a\r\nb\r\nc\r\n\r\nd") << piece;
        // Storing drops the carriage returns, so a file with mixed line ends comes back with line
        // feeds alone and not byte for byte as it was.
        EXPECT_EQ(CTavTextDoc::StoreText(text), "a\nb\nc\n\nd");
    }
}

// ---- the editor on the demo project ---------------------------------------------

class UiScriptEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiApp();
        m_Dir = UiCopyDemo("script");
        m_OldDir = fs::current_path();
        // A profile of this test's own: the font test writes to it.
        if (const char* home = std::getenv("XDG_CONFIG_HOME"))
            m_OldConfig = home;
        setenv("XDG_CONFIG_HOME", (m_Dir / "config").c_str(), 1);
        fs::current_path(m_Dir);
        TavSetUserInterface(&m_Ui);
        // Every message box's text is kept; questions get m_Answer.
        RzSetModalHook([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                m_Boxes.push_back(box->text());
                if (!m_Press.isEmpty()) {
                    Press(*box, m_Press);
                    return;
                }
                for (QMessageBox::StandardButton b : {m_Answer, QMessageBox::Yes, QMessageBox::Ok})
                    if (QAbstractButton* button = box->button(b)) {
                        button->click();
                        return;
                    }
            }
            dialog.reject();
        });
        m_pApp = std::make_unique<CTavApp>();
        m_pApp->InitInstance();
        m_pFrame = std::make_unique<RzMainFrame>(*m_pApp, m_Ui);
        m_pFrame->show();
        ASSERT_TRUE(m_pFrame->OpenProject((m_Dir / "demo.pro").string()));
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        m_pFrame.reset();
        RzSetModalHook({});
        m_pApp.reset();
        TavSetUserInterface(nullptr);
        fs::current_path(m_OldDir);
        if (m_OldConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_OldConfig.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }
    // Opens the script through the tree's Edit command.
    RzScriptFrame* Edit(const char* name)
    {
        RzProjectTreeView& tree = *m_pFrame->GetProjectFrame()->GetTree();
        EXPECT_TRUE(tree.SelectByName(name)) << name;
        m_pFrame->GetMdiArea()->setActiveSubWindow(m_pFrame->GetMdiArea()->subWindowList().front());
        m_pFrame->ExecuteCommand(RzCmd::EditObject);
        QCoreApplication::processEvents();
        // The editor window open (a closed one may wait for its deletion).
        for (QMdiSubWindow* window : m_pFrame->GetMdiArea()->subWindowList())
            if (auto* frame = dynamic_cast<RzScriptFrame*>(window->widget()); frame != nullptr && window->isVisible()) {
                // The commands below take the active window's route.
                m_pFrame->GetMdiArea()->setActiveSubWindow(window);
                return frame;
            }
        return nullptr;
    }
    void Close(RzScriptFrame* frame)
    {
        frame->parentWidget()->close();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QStringList Labels(RzScriptFrame* frame)
    {
        QStringList names;
        for (int i = 0; i < frame->GetLabelList()->count(); ++i)
            names << frame->GetLabelList()->item(i)->text();
        return names;
    }
    void TypeAtEnd(RzScriptView* editor, const char* keys)
    {
        editor->moveCursor(QTextCursor::End);
        const QStringList lines = QString(keys).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(editor, Qt::Key_Return);
            QTest::keyClicks(editor, lines[i]);
        }
    }
    std::string User() { return m_pApp->GetUserName(); }
    // The compiled binary of the file, without its link header.
    static std::vector<uint8_t> Binary(CDObFile& file)
    {
        CLinkedBinary binary;
        EXPECT_EQ(ReadLinkedBinary(file.GetBinaryFilename(), &binary), LinkedBinaryStatus::ok);
        return binary.m_Payload;
    }
    // The file's entry in the archive it links into; empty when there is none.
    static std::vector<uint8_t> ArchiveEntry(CDObFile& file)
    {
        const int index = file.GetInfo()->GetActiveArchiveIndex(&file);
        QelDiskArchive archive;
        QelDiskArchiveHandle handle;
        if (index < 1 || archive.Open(TavGetProjectRoot()->GetCompleteArchiveName(index - 1),
                                      DISKARCHIVE_FLAG_READONLY) == 0 ||
            archive.GetHandle(file.GetID(), &handle) != TAV_SUCCESS)
            return {};
        const std::unique_ptr<uint8_t[]> data(archive.Load(&handle));
        return data == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(data.get(), data.get() + handle.m_BlockSize);
    }
    QString Status() const { return m_pFrame->statusBar()->currentMessage(); }
    QString Log() const { return m_pFrame->GetProjectFrame()->GetMessageView()->toPlainText(); }

    fs::path m_Dir, m_OldDir;
    std::string m_OldConfig;
    CRzQtUi m_Ui;
    std::unique_ptr<CTavApp> m_pApp;
    std::unique_ptr<RzMainFrame> m_pFrame;
    QStringList m_Boxes;
    QMessageBox::StandardButton m_Answer = QMessageBox::Ok;
    // When set, how questions are answered instead: "Escape", "Close" (the
    // window's close button) or a button's text.
    QString m_Press;
    static void Press(QMessageBox& box, const QString& how)
    {
        if (how == "Escape") {
            QTest::keyClick(&box, Qt::Key_Escape);
            return;
        }
        if (how == "Close") {
            box.close();
            return;
        }
        for (QAbstractButton* button : box.buttons())
            if (button->text().remove('&') == how) {
                button->click();
                return;
            }
        ADD_FAILURE() << "no button " << how.toStdString();
    }
};

TEST_F(UiScriptEditorTest, TypesMacrosGeneratesPreloadsSavesOnceStampedAndReloads)
{
    const fs::path file = m_Dir / "scripts/intro.bas";
    const std::string original = ReadAll(file);
    m_Boxes.clear();
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    RzScriptView* editor = frame->GetEditor();
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    // The editor gives its text with carriage returns and line feeds, so it is compared with the
    // loaded form of the file and not with the raw bytes.
    EXPECT_EQ(editor->GetScriptText(), CTavTextDoc::ReadText(in));
    std::fclose(in);
    EXPECT_EQ(Labels(frame), QStringList({"START", "SHOP"}));
    EXPECT_EQ(frame->GetScriptDocument()->GetDoc()->GetResourceID(), 1014u);
    // While the script is open for writing, its lock file holds the name of the user.
    EXPECT_EQ(ReadAll(m_Dir / "scripts/intro.fix"), User());

    // The macros, at the end of the text.
    TypeAtEnd(editor, "\n#d");
    // The two typed characters stay and the macro adds the rest, \"efine \" with its trailing
    // space.
    EXPECT_TRUE(editor->toPlainText().endsWith("\n#define "));
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size());
    TypeAtEnd(editor, "X\n#i");
    EXPECT_TRUE(editor->toPlainText().endsWith("\n#include \"\""));
    // The caret stands between the quotes, one position before the end, ready for the file name.
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size() - 1);
    TypeAtEnd(editor, "\nOnClick:");
    EXPECT_TRUE(editor->toPlainText().endsWith("\nOnClick:\n\t"));
    // The label list follows the typing, without a save.
    EXPECT_EQ(Labels(frame), QStringList({"START", "SHOP", "OnClick"}));
    EXPECT_EQ(frame->GetLabelList()->item(2)->data(Qt::UserRole).toInt(), 1);
    TypeAtEnd(editor, "\n// no:");  // a comment line: no expansion
    EXPECT_TRUE(editor->toPlainText().endsWith("\n// no:"));
    // The command is a switch: the first call turns expansion off, and the one after the check
    // turns it on again for the steps that follow.
    m_pFrame->ExecuteCommand(RzCmd::ExpandMacros);
    TypeAtEnd(editor, "\nx;");  // expansion off
    EXPECT_TRUE(editor->toPlainText().endsWith("\nx;"));
    m_pFrame->ExecuteCommand(RzCmd::ExpandMacros);

    // The preload table replaces the selection.
    editor->moveCursor(QTextCursor::End);
    // Moving the caret to the end has dropped any selection, so the table is inserted there and
    // replaces nothing.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::GeneratePreloads));
    EXPECT_TRUE(editor->toPlainText().endsWith(
        "After_BeforeBegin:\n\tPreload( ID_BAS_INTRO );\n\tPreload( ID_BMP_SKY );\n\tPreload( ID_BMP_HERO );\n\tPreload( ID_BIN_SPARKLE );\n"
        "\tPreload( ID_BAS_SHOP );\n\t// 5 IDs generated into preload table\n\tReturn;\n\n"))
        << editor->toPlainText().toStdString();
    UiShot(*frame, "ui_script_editor");

    // Two saves, one stamp; the file has line feeds alone.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::FileSave));
    // Taken between the two saves, so the comparison with the file below shows that the second
    // save left the text and its stamp as they were.
    const std::string text = frame->GetScriptDocument()->GetDoc()->GetText();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::FileSave));
    const std::string saved = ReadAll(file);
    EXPECT_EQ(saved, CTavTextDoc::StoreText(text));
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    const std::string stamp = "\n// " + User() + " saved on ";
    ASSERT_NE(saved.rfind(stamp), std::string::npos);
    // The first and the last occurrence are the same one, so there is exactly one stamp.
    EXPECT_EQ(saved.find(stamp), saved.rfind(stamp));
    EXPECT_EQ(saved.compare(0, original.size() - 5, original, 0, original.size() - 5), 0);  // the text kept
    EXPECT_EQ(Labels(frame).back(), "After_BeforeBegin");

    // Closing releases the lock; opening again reads the same text back.
    Close(frame);
    EXPECT_FALSE(fs::exists(m_Dir / "scripts/intro.fix"));
    frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetEditor()->GetScriptText(), text);
    // Loading must not count as a change, or closing would ask whether to save.
    EXPECT_EQ(frame->GetScriptDocument()->GetDoc()->IsModified(), 0);
    Close(frame);
    EXPECT_EQ(ReadAll(file), saved);
    // Neither the saves nor the closings asked anything.
    EXPECT_TRUE(m_Boxes.isEmpty()) << m_Boxes.join("|").toStdString();
}

TEST_F(UiScriptEditorTest, LockOfAnotherUser)
{
    const fs::path lock = m_Dir / "scripts/intro.fix";
    const fs::path file = m_Dir / "scripts/intro.bas";
    const std::string original = ReadAll(file);
    // The locked dialog's buttons are OK and Override; Escape and the close
    // button mean OK, never Override.
    const struct {
        long long ageSeconds;
        const char* answer;
        bool readOnly;
        const char* box;
    } cases[] = {
        {3600, "OK", true, "is currently locked by user otheruser, opening it read-only."},
        {3600, "Override", false, "is currently locked by user otheruser, opening it read-only."},
        {3600, "Escape", true, "is currently locked by user otheruser, opening it read-only."},
        {3600, "Close", true, "is currently locked by user otheruser, opening it read-only."},
        {2 * 86400, "No", true, "held by user 'otheruser' expired. Do you want to become owner"},
        {2 * 86400, "Escape", true, "held by user 'otheruser' expired. Do you want to become owner"},
        {2 * 86400, "Yes", false, "held by user 'otheruser' expired. Do you want to become owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.box) + " " + c.answer);
        WriteAll(lock, "otheruser");
        const struct timeval times[2] = {{static_cast<time_t>(time(nullptr) - c.ageSeconds), 0},
                                         {static_cast<time_t>(time(nullptr) - c.ageSeconds), 0}};
        ASSERT_EQ(utimes(lock.c_str(), times), 0);
        m_Boxes.clear();
        m_Press = c.answer;
        RzScriptFrame* frame = Edit("intro");
        m_Press.clear();
        ASSERT_NE(frame, nullptr) << m_Boxes.join("|").toStdString();
        ASSERT_FALSE(m_Boxes.isEmpty());
        EXPECT_TRUE(m_Boxes.front().contains(c.box)) << m_Boxes.front().toStdString();
        EXPECT_EQ(frame->GetScriptDocument()->GetDoc()->IsReadOnly() != 0, c.readOnly);
        EXPECT_EQ(frame->GetEditor()->isReadOnly(), c.readOnly);
        EXPECT_EQ(ReadAll(lock), c.readOnly ? "otheruser" : User());
        m_Boxes.clear();
        m_Answer = QMessageBox::Ok;
        m_pFrame->ExecuteCommand(RzCmd::FileSave);
        if (c.readOnly) {
            ASSERT_EQ(m_Boxes.size(), 1);
            EXPECT_EQ(m_Boxes.front(), "The file is currently locked by someone else.Use 'Save As..' to save your "
                                       "changes.");
            EXPECT_EQ(ReadAll(file), original);
        }
        Close(frame);
        // A read-only document leaves the other user's lock in place.
        EXPECT_EQ(fs::exists(lock), c.readOnly);
        if (c.readOnly) {
            EXPECT_EQ(ReadAll(lock), "otheruser");
        }
        fs::remove(lock);
        WriteAll(file, original);
    }
}

TEST_F(UiScriptEditorTest, LockFileIsNeverFollowedAndSaveAsKeepsASharedLock)
{
    const fs::path lock = m_Dir / "scripts/intro.fix";
    const fs::path victim = m_Dir / "victim.txt";
    WriteAll(victim, "keep me");
    // The lock's name starts as a link to another file. Opening must replace the link itself with
    // a regular file; writing through it would overwrite the text of victim.txt.
    fs::create_symlink(victim, lock);
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(ReadAll(victim), "keep me");
    EXPECT_FALSE(fs::is_symlink(lock));
    EXPECT_EQ(ReadAll(lock), User());

    // Save As to a name with the same lock keeps it; to another name moves it.
    ASSERT_TRUE(frame->GetScriptDocument()->SaveAs((m_Dir / "scripts/intro.txt").string()));
    EXPECT_EQ(ReadAll(lock), User());
    // intro2.bas has a lock of its own, so intro.fix must go and intro2.fix must appear.
    ASSERT_TRUE(frame->GetScriptDocument()->SaveAs((m_Dir / "scripts/intro2.bas").string()));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(ReadAll(m_Dir / "scripts/intro2.fix"), User());
    // Save As onto a name another user holds: refused, the text stays put.
    WriteAll(m_Dir / "scripts/other.fix", "otheruser");
    m_Answer = QMessageBox::Ok;
    // The refused call must change neither the disk nor the document's path. The document still
    // belongs to intro2.bas, as the close below shows by removing intro2.fix and leaving
    // other.fix.
    EXPECT_FALSE(frame->GetScriptDocument()->SaveAs((m_Dir / "scripts/other.bas").string()));
    EXPECT_FALSE(fs::exists(m_Dir / "scripts/other.bas"));
    EXPECT_EQ(m_Boxes.back(), "The file is currently locked by someone else.Use a different filename to save your "
                              "changes.");
    Close(frame);
    EXPECT_FALSE(fs::exists(m_Dir / "scripts/intro2.fix"));
    EXPECT_EQ(ReadAll(m_Dir / "scripts/other.fix"), "otheruser");
    // An empty path takes no lock.
    EXPECT_EQ(CTavPluginDoc::LockFileName(""), "");
}

TEST_F(UiScriptEditorTest, FindReplaceLabelsFontAndCompileErrors)
{
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    RzScriptView* editor = frame->GetEditor();
    editor->moveCursor(QTextCursor::Start);
    EXPECT_FALSE(editor->FindNext(""));
    EXPECT_EQ(editor->FindAndReplace("", "x", [] { return 1; }), 0);
    EXPECT_TRUE(editor->FindNext("return"));
    EXPECT_EQ(editor->textCursor().selectedText(), "RETURN");
    // Yes, Skip, then All for the rest: three RETURNs, the second kept.
    editor->moveCursor(QTextCursor::Start);
    int asked = 0;
    EXPECT_EQ(editor->FindAndReplace("return", "Back", [&asked] { return ++asked == 1 ? 0 : 2; }), 1);
    editor->moveCursor(QTextCursor::Start);
    EXPECT_EQ(editor->FindAndReplace("RETURN", "Back", [] { return 1; }), 1);
    EXPECT_EQ(editor->toPlainText().count("Back;"), 2);
    EXPECT_EQ(editor->toPlainText().count("RETURN"), 0);
    EXPECT_TRUE(m_Boxes.contains("No occurrences after the current position found"));

    EXPECT_TRUE(editor->JumpToLabel("SHOP"));
    EXPECT_EQ(editor->textCursor().selectedText(), "SHOP");
    EXPECT_EQ(editor->textCursor().blockNumber(), 14);
    EXPECT_FALSE(editor->JumpToLabel("Nowhere"));
    EXPECT_EQ(m_Boxes.back(), "Label Nowhere not found");

    // An unclosed string is an error of its line, not "No errors."; it is
    // taken out again. (An empty header stands in for the project's.)
    std::ofstream(m_Dir / "scripts/resource.h") << "// no IDs\n";
    editor->moveCursor(QTextCursor::Start);
    editor->moveCursor(QTextCursor::Down);
    editor->textCursor().insertText("  PRINT \"oops;\n");
    EXPECT_FALSE(frame->CompileNow());
    ASSERT_GE(frame->GetErrorList()->count(), 1);
    EXPECT_TRUE(frame->GetErrorList()->item(0)->text().endsWith(":2: error: string constant not closed on its line"))
        << frame->GetErrorList()->item(0)->text().toStdString();
    editor->moveCursor(QTextCursor::Start);
    editor->moveCursor(QTextCursor::Down);
    QTextCursor inserted = editor->textCursor();
    inserted.movePosition(QTextCursor::Down, QTextCursor::KeepAnchor);
    inserted.removeSelectedText();
    fs::remove(m_Dir / "scripts/resource.h");

    // A missing header is an error with its line; activating it goes there.
    editor->moveCursor(QTextCursor::Start);
    editor->moveCursor(QTextCursor::Down);
    editor->textCursor().insertText("#include \"missing.h\"\n");
    EXPECT_FALSE(frame->CompileNow());
    ASSERT_GE(frame->GetErrorList()->count(), 1);
    QListWidgetItem* error = frame->GetErrorList()->item(0);
    EXPECT_TRUE(error->text().contains("missing.h")) << error->text().toStdString();
    EXPECT_EQ(error->data(Qt::UserRole).toInt(), 2);
    editor->moveCursor(QTextCursor::End);
    emit frame->GetErrorList()->itemActivated(error);
    EXPECT_EQ(editor->textCursor().blockNumber(), 1);
    EXPECT_EQ(editor->textCursor().selectedText(), "#include \"missing.h\"");

    // The font and the macro switch go to the profile when the view closes;
    // the quality is only read.
    editor->Settings().height = 22;
    editor->Settings().faceName = std::string(40, 'F');
    editor->Settings().quality = 3;
    editor->Settings().expandMacros = 0;
    m_Answer = QMessageBox::No;  // do not save the changes
    Close(frame);
    EXPECT_EQ(DObGetProfile().GetInt("ScriptEditFont", "lfHeight", 0), 22);
    EXPECT_EQ(DObGetProfile().GetString("ScriptEditFont", "FaceName", ""), std::string(31, 'F'));
    EXPECT_EQ(DObGetProfile().GetInt("ScriptEditFont", "lfQuality", -1), -1);
    EXPECT_EQ(DObGetProfile().GetInt("Macros", "ExpandMacros", 1), 0);
    const RzScriptEditorSettings again = RzScriptEditorSettings::Load();
    EXPECT_EQ(again.height, 22);
    EXPECT_EQ(again.expandMacros, 0);
}

TEST_F(UiScriptEditorTest, PrintWritesTheScriptOnThePrinter)
{
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    const fs::path pdf = m_Dir / "intro.pdf";
    QStringList dialogs;
    // Replaces the fixture's hook. The print dialog comes up inside the command, before anything
    // is printed, and that is the moment to send the shared printer's output to a file.
    RzSetModalHook([&](QDialog& dialog) {
        dialogs.push_back(dialog.windowTitle());
        RzPrinter().setOutputFormat(QPrinter::PdfFormat);
        RzPrinter().setOutputFileName(QString::fromStdString(pdf.string()));
        dialog.done(QDialog::Accepted);
    });
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Print));
    // The printer object is shared, so the file name and the format are put back for whatever
    // prints next.
    RzPrinter().setOutputFileName({});
    RzPrinter().setOutputFormat(QPrinter::NativeFormat);
    EXPECT_EQ(dialogs, QStringList{"Print"});
    std::ifstream in(pdf, std::ios::binary);
    // A PDF file begins with these four characters. The size check below rules out a file with
    // little more than a header.
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
    EXPECT_GT(fs::file_size(pdf), 1000u);
}

TEST_F(UiScriptEditorTest, RightClickShowsTheBasicPopupWhoseOpenIsNotYetImplemented)
{
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    RzScriptView* editor = frame->GetEditor();
    const std::string text = editor->GetScriptText();
    m_Boxes.clear();
    // A right click on the eighth line, behind its text.
    const QPoint at = editor->cursorRect(QTextCursor(editor->document()->findBlockByNumber(7))).center() + QPoint(60, 0);
    // The event carries the position both in the viewport and on the screen. The popup is later
    // expected exactly at the screen position.
    const QPoint global = editor->viewport()->mapToGlobal(at);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, global, {});
    QApplication::sendEvent(editor->viewport(), &click);
    // The event has already returned here, so the popup is shown without blocking and can be
    // looked up by its object name.
    QMenu* menu = editor->findChild<QMenu*>("menu305");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(UiWaitFor([menu] { return menu->isVisible(); }, 10000));
    // The popup itself, at the pointer, with its single item.
    EXPECT_EQ(menu->title(), "Basic");
    ASSERT_EQ(menu->actions().size(), 1);
    QAction* open = menu->actions().front();
    EXPECT_EQ(open->text(), "Open");
    EXPECT_EQ(open->data().toInt(), RzCmd::ScriptOpen);
    EXPECT_TRUE(open->isEnabled());
    EXPECT_EQ(menu->pos(), global);

    // The window with the menu where it shows.
    QPixmap shot = m_pFrame->grab();
    {
        // Grabbing the frame does not include the popup, which is a window of its own, so it is
        // painted in at its place. The inner block ends the painter before the picture is saved.
        QPainter painter(&shot);
        painter.drawPixmap(m_pFrame->mapFromGlobal(menu->pos()), menu->grab());
    }
    const char* dir = std::getenv("RZ_SCREENSHOTS");
    const QString folder = dir != nullptr ? dir : RZ_SHOT_DIR;
    QDir().mkpath(folder);
    EXPECT_TRUE(shot.save(folder + "/ui_script_context_menu.png"));

    // Choosing Open says so and changes nothing.
    menu->setActiveAction(open);
    QTest::keyClick(menu, Qt::Key_Return);
    // The list was cleared before the click, so equality also shows that no other box came up.
    EXPECT_EQ(m_Boxes, QStringList({"Sorry, not yet implemented"}));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(editor->GetScriptText(), text);
    EXPECT_EQ(frame->GetScriptDocument()->GetDoc()->IsModified(), 0);
    Close(frame);
}

TEST_F(UiScriptEditorTest, CompileAndLinkFromTheEditorSavesCompilesAndLinksTheScript)
{
    // The compile jobs run on workers, so a build waits for them.
    m_pApp->SetMultithreaded(1);
    QStringList statuses;
    QObject::connect(m_pFrame->statusBar(), &QStatusBar::messageChanged,
                     [&statuses](const QString& text) { statuses << text; });
    RzProjectDocument* project = m_pFrame->GetProjectFrame()->GetProjectDocument();
    // The archives first: the project's build, on its own thread.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Build));
    ASSERT_TRUE(UiWaitFor([project] { return !project->IsBuildRunning(); }));
    // The build's texts (the files' names, the wait for the workers) give
    // way to the idle text.
    ASSERT_TRUE(UiWaitFor([this] { return Status() == RzIdleStatusText; }, 10000)) << statuses.join("|").toStdString();

    const fs::path source = m_Dir / "scripts/intro.bas";
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    auto* intro = dynamic_cast<CDObFile*>(TavGetObjectFromID(1014));
    ASSERT_NE(intro, nullptr);
    const std::vector<uint8_t> built = Binary(*intro);
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(ArchiveEntry(*intro), built);

    // An edit, then the frame's Compile and Link: saved first, compiled, linked.
    RzScriptView* editor = frame->GetEditor();
    QTextCursor greeting = editor->document()->find("\"Welcome\"");
    ASSERT_FALSE(greeting.isNull());
    greeting.insertText("\"Welcome back\"");
    statuses.clear();
    ASSERT_TRUE(m_pFrame->GetCommandState(RzCmd::CompileAndLink).enabled);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::CompileAndLink));
    EXPECT_EQ(frame->GetScriptDocument()->GetDoc()->IsModified(), 0);
    const std::string saved = ReadAll(source);
    EXPECT_NE(saved.find("\tPRINT \"Welcome back\";\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\n// " + User() + " saved on "), std::string::npos) << saved;
    const std::vector<uint8_t> compiled = Binary(*intro);
    EXPECT_NE(compiled, built);
    const std::string back = "Welcome back";
    EXPECT_NE(std::search(compiled.begin(), compiled.end(), back.begin(), back.end()), compiled.end());
    EXPECT_EQ(ArchiveEntry(*intro), compiled);
    m_pFrame->GetProjectFrame()->GetMessageView()->Flush();
    EXPECT_TRUE(Log().startsWith("Compiling non-incrementally...")) << Log().toStdString();
    EXPECT_TRUE(Log().endsWith("...done.\n")) << Log().toStdString();
    // Once the command is over the idle text returns.
    ASSERT_TRUE(UiWaitFor([this] { return Status() == RzIdleStatusText; }, 10000)) << statuses.join("|").toStdString();
    UiShot(*m_pFrame, "ui_status_after_compile_and_link");

    // A compile error: the message view names the script and the line; the
    // archive keeps the last good entry.
    QTextCursor line(editor->document()->findBlockByNumber(8));
    line.insertText("#include \"missing.h\"\n");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::CompileAndLink));
    m_pFrame->GetProjectFrame()->GetMessageView()->Flush();
    EXPECT_NE(ReadAll(source).find("\n#include \"missing.h\"\n"), std::string::npos);
    // The compiler names the script by its whole path, which the message
    // view may wrap onto the next indented line.
    QString joined = Log();
    joined.replace("\n    ", "");
    EXPECT_TRUE(joined.contains(QString::fromStdString((m_Dir / "scripts/intro.bas").string() +
                                                               ":9: error: cannot open include file 'missing.h'")))
        << Log().toStdString();
    EXPECT_EQ(ArchiveEntry(*intro), compiled);
    ASSERT_TRUE(UiWaitFor([this] { return Status() == RzIdleStatusText; }, 10000)) << Status().toStdString();
    m_Answer = QMessageBox::No;
    Close(frame);
}

TEST_F(UiScriptEditorTest, TheBuildsLastStatusTextGivesWayAndAUsersTextStays)
{
    RzProjectDocument* project = m_pFrame->GetProjectFrame()->GetProjectDocument();
    // The build's thread shows a text as its very last act: it reaches the
    // status line after the build's flag is down.
    ASSERT_TRUE(project->StartBuild(
        [] { TavGetUserInterface().SetStatusText("Waiting for compilations to complete..."); }));
    ASSERT_TRUE(UiWaitFor([project] { return !project->IsBuildRunning(); }));
    // The build's text may arrive after the flag has dropped, so the test waits for the idle text
    // to replace it instead of checking once.
    ASSERT_TRUE(UiWaitFor([this] { return Status() == RzIdleStatusText; }, 10000)) << Status().toStdString();
    // A text shown while nothing runs (the tree's selection) stays at idle.
    ASSERT_TRUE(m_pFrame->GetProjectFrame()->GetTree()->SelectByName("intro"));
    const QString selected = Status();
    EXPECT_TRUE(selected.contains("ID_BAS_INTRO")) << selected.toStdString();
    // Called directly to bring on the idle step at once. The selection's text must survive it,
    // unlike the text the build left behind.
    m_pFrame->UpdateIdleStatus();
    EXPECT_EQ(Status(), selected);
    // Without a project the hint to open one.
    m_pFrame->CloseProject();
    m_pFrame->UpdateIdleStatus();
    EXPECT_EQ(Status(), "Use \"Open Project\" to open a project file");
}

}  // namespace

TEST_F(UiScriptEditorTest, TheProjectStaysOpenWhileAnEditorOfItIs)
{
    const fs::path file = m_Dir / "scripts/intro.bas";
    const std::string original = ReadAll(file);
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    TypeAtEnd(frame->GetEditor(), "\nREM changed");
    ASSERT_NE(frame->GetScriptDocument()->GetDoc()->IsModified(), 0);

    // With the project window active, File > Close waits for the editor;
    // asked anyway, the project says why.
    m_pFrame->GetMdiArea()->setActiveSubWindow(m_pFrame->GetMdiArea()->subWindowList().front());
    ASSERT_EQ(m_pFrame->GetMdiArea()->activeSubWindow()->widget(), m_pFrame->GetProjectFrame());
    EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::FileClose).enabled);
    m_Boxes.clear();
    EXPECT_FALSE(m_pFrame->QueryCloseProject());
    EXPECT_EQ(m_Boxes, QStringList{"Close all other documents first."});
    ASSERT_NE(m_pFrame->GetProjectFrame(), nullptr);

    // Exit asks for the editor first; its Cancel keeps everything open.
    m_Boxes.clear();
    m_Press = "Cancel";
    EXPECT_FALSE(m_pFrame->close());
    EXPECT_EQ(m_Boxes, QStringList{"Save changes to intro.bas?"});
    EXPECT_NE(m_pFrame->GetProjectFrame(), nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(TavGetProjectRoot() != nullptr, true);

    // No gives the editor's change up; the unchanged project then closes too.
    m_Boxes.clear();
    m_Press = "No";
    EXPECT_TRUE(m_pFrame->close());
    m_Press.clear();
    EXPECT_EQ(m_Boxes, QStringList{"Save changes to intro.bas?"});
    EXPECT_EQ(m_pFrame->GetProjectFrame(), nullptr);
    EXPECT_EQ(ReadAll(file), original);
}

TEST_F(UiScriptEditorTest, FindAndReplaceAsksYesAllSkipOrAbortForEachMatch)
{
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    RzScriptView* editor = frame->GetEditor();
    const QString before = editor->toPlainText();
    const qsizetype matches = before.count("ID_", Qt::CaseInsensitive);
    ASSERT_GE(matches, 3);
    // The dialog takes both texts; each match asks, in turn: Skip, Yes, All.
    QStringList answers = {"answer2", "answer0", "answer1"};
    QStringList questions;
    RzSetModalHook([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            box->button(box->button(QMessageBox::No) != nullptr ? QMessageBox::No : QMessageBox::Ok)->click();
            return;
        }
        if (dialog.objectName() == "dialog179") {
            EXPECT_EQ(dialog.windowTitle(), "Find & Replace");
            dialog.findChild<QLineEdit*>("edit1163")->setText("id_");
            dialog.findChild<QLineEdit*>("edit1164")->setText("XX_");
            UiShot(dialog, "dialog_find_replace");
            dialog.accept();
            return;
        }
        ASSERT_EQ(dialog.objectName(), "dialog180");
        QStringList texts;
        for (QPushButton* button : dialog.findChildren<QPushButton*>())
            texts << button->text().remove('&');
        questions << texts.join("|");
        if (questions.size() == 1)
            UiShot(dialog, "dialog_replace_question");
        if (answers.isEmpty()) {
            QTest::keyClick(&dialog, Qt::Key_Escape);  // Abort
            return;
        }
        dialog.findChild<QPushButton*>(answers.takeFirst())->click();
    });
    editor->moveCursor(QTextCursor::Start);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Replace));
    // Asked three times (All asks no more); the skipped match stays.
    EXPECT_EQ(questions, QStringList(3, "Yes|All|Skip|Abort"));
    const QString after = editor->toPlainText();
    EXPECT_EQ(after.count("XX_"), matches - 1);
    EXPECT_EQ(after.count("ID_", Qt::CaseInsensitive), 1);
    EXPECT_EQ(after.indexOf("ID_"), before.indexOf("ID_"));
    // Escape at the first question replaces nothing.
    editor->moveCursor(QTextCursor::Start);
    questions.clear();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Replace));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(editor->toPlainText(), after);
}

TEST_F(UiScriptEditorTest, EditorMenusOpenCutCopyPasteAndArrange)
{
    RzScriptFrame* frame = Edit("intro");
    ASSERT_NE(frame, nullptr);
    QMdiSubWindow* introWindow = m_pFrame->GetMdiArea()->activeSubWindow();
    m_pFrame->UpdateCommands();
    // Each menu's items by number (0 a separator), as the menus show them.
    std::map<QString, std::vector<int>> menus;
    for (QAction* top : m_pFrame->menuBar()->actions())
        for (QAction* item : top->menu()->actions())
            menus[top->text()].push_back(item->isSeparator() ? 0 : item->data().toInt());
    using namespace RzCmd;
    EXPECT_EQ(std::vector<int>(menus["&File"].begin(), menus["&File"].begin() + 3),
              (std::vector<int>{FileNew, FileOpen, FileClose}));
    EXPECT_EQ(menus["&Edit"], (std::vector<int>{EditUndo, EditRedo, 0, EditCut, EditCopy, EditPaste, 0, Find, Replace,
                                                SelectAll}));
    EXPECT_EQ(menus["&Window"], (std::vector<int>{WindowNew, WindowCascade, WindowTile, WindowArrange, WindowSplit}));
    ASSERT_FALSE(menus["&Help"].empty());
    EXPECT_EQ(menus["&Help"].front(), TipOfTheDay);
    // New Window and Split are there, grayed; so is the tip (no tips here).
    for (int id : {WindowNew, WindowSplit, TipOfTheDay})
        EXPECT_FALSE(m_pFrame->GetAction(id)->isEnabled()) << id;
    for (QAction* top : m_pFrame->menuBar()->actions()) {
        const QString name = top->text().remove('&').toLower();
        if (name != "file" && name != "edit" && name != "window" && name != "help")
            continue;
        top->menu()->popup(m_pFrame->mapToGlobal(QPoint(0, 0)));
        UiShot(*top->menu(), "editor_menu_" + name);
        top->menu()->hide();
    }

    // Cut, Copy and Paste from the menu work on the editor's selection.
    RzScriptView* editor = frame->GetEditor();
    editor->setPlainText("alpha beta\n");
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(5, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
    m_pFrame->UpdateCommands();
    ASSERT_TRUE(m_pFrame->GetAction(EditCut)->isEnabled());
    m_pFrame->GetAction(EditCut)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "alpha");
    EXPECT_EQ(editor->toPlainText(), " beta\n");
    editor->moveCursor(QTextCursor::End);
    m_pFrame->UpdateCommands();
    ASSERT_TRUE(m_pFrame->GetAction(EditPaste)->isEnabled());
    m_pFrame->GetAction(EditPaste)->trigger();
    EXPECT_EQ(editor->toPlainText(), " beta\nalpha");
    editor->selectAll();
    m_pFrame->UpdateCommands();
    m_pFrame->GetAction(EditCopy)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), " beta\nalpha");
    // Without a selection Cut and Copy have nothing to take.
    editor->moveCursor(QTextCursor::End);
    m_pFrame->UpdateCommands();
    EXPECT_FALSE(m_pFrame->GetAction(EditCut)->isEnabled());
    EXPECT_FALSE(m_pFrame->GetAction(EditCopy)->isEnabled());

    // Open... opens a script of the project in a second editor.
    std::vector<TavFileDialog> asked;
    m_Ui.SetFileHook([&](const TavFileDialog& request) {
        asked.push_back(request);
        return std::optional<std::vector<std::string>>({(m_Dir / "scripts/shop.bas").string()});
    });
    m_pFrame->GetAction(FileOpen)->trigger();
    m_Ui.SetFileHook({});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].open);
    QMdiSubWindow* active = m_pFrame->GetMdiArea()->activeSubWindow();
    auto* shop = active != nullptr ? dynamic_cast<RzScriptFrame*>(active->widget()) : nullptr;
    ASSERT_NE(shop, nullptr);
    EXPECT_EQ(fs::path(shop->GetScriptDocument()->GetDoc()->GetPathName()).filename(), "shop.bas");

    // Arrange Icons lines the minimised windows up along the bottom.
    introWindow->showMinimized();
    active->showMinimized();
    QCoreApplication::processEvents();
    introWindow->move(300, 10);
    m_pFrame->GetAction(WindowArrange)->trigger();
    const int bottom = m_pFrame->GetMdiArea()->viewport()->height();
    for (QMdiSubWindow* window : {introWindow, active})
        EXPECT_EQ(window->geometry().bottom() + 1, bottom);
    EXPECT_NE(introWindow->x(), active->x());
    m_Answer = QMessageBox::No;  // the changed intro is not saved
}
