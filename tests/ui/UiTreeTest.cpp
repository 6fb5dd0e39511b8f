// The project tree on the demo project: renaming, new folders and files (one
// and many), new groups, deleting, removing and deleting files on disk,
// dragging objects and files in, files dropped to open, the drag tokens, the
// delayed preview, refusals while compiling, and undo and redo of every edit
// with the tree's expansion and selection kept.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObInfo.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"
#include "RzArchiveView.h"
#include "RzCommandIds.h"
#include "RzMainFrame.h"
#include "RzMessageView.h"
#include "RzPrinting.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzScriptEditor.h"
#include "RzTreeView.h"
#include "RzUndo.h"
#include "TavApp/TavApp.h"
#include "Tavdoc/TavTextDoc.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPrinter>
#include <QStatusBar>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Readable texts in the failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Opens a fresh copy of the demo project in a real main window and drives it with commands, tree
// calls and hand-made Qt events. A modal hook answers the dialogs and keeps box texts in m_Boxes
// and other dialogs' titles in m_Dialogs. The tests share one piece of hidden state, the tree's
// selection: Find moves it and the next command acts on it. Results are judged by the saved
// project text, the undo stack's step count and the texts shown. An undone edit must give the same
// saved text as before it.
class UiTreeTest : public ::testing::Test {
protected:
    // The order matters: the QApplication before any widget, the old folder noted before leaving
    // it, and the modal hook set before the program starts, so that a dialog shown while opening
    // is answered too. A failing ASSERT here makes gtest skip the test's body, but TearDown still
    // runs.
    void SetUp() override
    {
        UiApp();
        m_Dir = UiCopyDemo("tree");
        // Taken before the change of folder below; TearDown returns to it and the screenshots go
        // there.
        m_OldDir = fs::current_path();
        // The screenshots stay in the test's build folder.
        setenv("RZ_SCREENSHOTS", m_OldDir.c_str(), 0);
        // Relative names now resolve inside the copy; a later test opens plain "demo.pro" this
        // way.
        fs::current_path(m_Dir);
        TavSetUserInterface(&m_Ui);
        // Questions are answered Yes; every message box's text is kept.
        RzSetModalHook([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                m_Boxes.push_back(box->text());
                // With m_Press set only the button of that text is clicked, after the mnemonic's
                // '&' is taken out, so "&No" matches "No". A box without such a button gets no
                // answer here, as the return skips the Yes and OK fallback.
                if (!m_Press.isEmpty()) {
                    for (QAbstractButton* button : box->buttons())
                        if (button->text().remove('&') == m_Press)
                            button->click();
                    return;
                }
                // Yes comes before OK. Message boxes that only inform have no Yes button and are
                // closed with OK.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                // Leaves before the titles are recorded, so m_Dialogs holds no message boxes and
                // tests can compare the whole list.
                return;
            }
            // The title is recorded before the handler runs, so a cancelled dialog is listed as
            // well.
            m_Dialogs.push_back(dialog.windowTitle());
            if (m_OnDialog)
                m_OnDialog(dialog);
            else
                dialog.reject();
        });
        m_pApp = std::make_unique<CTavApp>();
        m_pApp->InitInstance();
        // The window gets references to the application object and to m_Ui, so both have to exist
        // before it and outlive it.
        m_pFrame = std::make_unique<RzMainFrame>(*m_pApp, m_Ui);
        m_pFrame->show();
        ASSERT_TRUE(m_pFrame->OpenProject((m_Dir / "demo.pro").string()));
        QCoreApplication::processEvents();
        // In manual mode the two preview delays are ended by a test calling Fire(), so no preview
        // depends on how fast the machine runs.
        Tree().GetPreviewStart().SetManual(true);
        Tree().GetPreviewEnd().SetManual(true);
    }
    // Takes down in the reverse order of SetUp. The hook goes first because it captures this
    // fixture, the window before the application object it refers to, and the current folder is
    // left before the copy is removed.
    void TearDown() override
    {
        RzSetModalHook({});
        m_pFrame.reset();
        m_pApp.reset();
        TavSetUserInterface(nullptr);
        fs::current_path(m_OldDir);
        // The overload with an error code does not throw on a file system error, so leftovers in
        // the temporary folder cannot fail a test.
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }
    // Valid only while a project is open, since the pointer is dereferenced unchecked. Tests that
    // close the project ask m_pFrame->GetProjectFrame() for null instead.
    RzProjectFrame& Project() { return *m_pFrame->GetProjectFrame(); }
    RzProjectTreeView& Tree() { return *Project().GetTree(); }
    CProjectDoc& Doc() { return *Project().GetProjectDocument()->GetDoc(); }
    RzEditStack& Edits() { return Project().GetProjectDocument()->GetEdits(); }
    // Selects as well as finds, and takes a label ("sprites") or an ID name ("ID_BMP_HERO"). Many
    // tests drop the result and call it only to choose what the next command works on. A missing
    // name is a non-fatal failure, and the object then selected is returned, which may be another
    // one or null.
    CDOb* Find(const char* name)
    {
        EXPECT_TRUE(Tree().SelectByName(name)) << name;
        return Tree().GetSelectedObject();
    }
    // The project file as the Save command writes it, without the per-save
    // record numbers.
    std::string Saved()
    {
        // Written beside demo.pro under another name, so the project file that was opened keeps
        // its contents.
        const std::string path = (m_Dir / "saved.pro").string();
        EXPECT_TRUE(Doc().OnSaveDocument(path));
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return RzEditStack::Comparable(text.str());
    }
    // Drags `data` over `target` and drops it, as the desktop delivers it.
    Qt::DropAction Drop(const QMimeData& data, CDOb* target, Qt::KeyboardModifiers modifiers = {})
    {
        // Without a target the drop lands near the lower left corner, 2 pixels above the
        // viewport's edge. This counts as empty space only while the tree's items do not reach
        // that far down.
        QPoint at(5, Tree().viewport()->height() - 2);
        if (target != nullptr) {
            // An item in a collapsed folder has no usable rectangle, so the target is selected and
            // pending events run before its centre is read. The selection therefore changes with a
            // drop, and the drag data has to be made beforehand.
            Tree().SelectObject(target);
            QCoreApplication::processEvents();
            at = Tree().visualItemRect(Tree().ItemOf(target)).center();
        }
        // Enter, move and drop are sent in the order a real drag brings them, and to the viewport,
        // because that is the widget under the pointer in a Qt item view. All three actions are
        // offered, so the tree's choice shows in the result.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(Tree().viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(Tree().viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(Tree().viewport(), &drop);
        QCoreApplication::processEvents();
        // A refused drop event can still carry an action, so acceptance is looked at first and a
        // refusal comes back as IgnoreAction.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    // The action's text is brought up to date by UpdateCommands, so that has to run before reading
    // it. The result includes the mnemonic and, after a tab, the shortcut.
    QString UndoText()
    {
        m_pFrame->UpdateCommands();
        return m_pFrame->GetAction(RzCmd::EditUndo)->text();
    }

    fs::path m_Dir, m_OldDir;
    // Declared before the application and the window, so it is destroyed after them: members go in
    // reverse order of declaration.
    CRzQtUi m_Ui;
    std::unique_ptr<CTavApp> m_pApp;
    std::unique_ptr<RzMainFrame> m_pFrame;
    // The texts of the message boxes in the order they appeared. It grows through the whole test,
    // so tests clear it before a step whose boxes they count.
    QStringList m_Boxes;
    // The titles of the other dialogs shown, and what answers them (none:
    // they are cancelled).
    QStringList m_Dialogs;
    // Runs inside the dialog's modal call, so it has to end the dialog itself with accept(),
    // reject() or done(). Handlers that capture a test's locals must not be called after those are
    // gone.
    std::function<void(QDialog&)> m_OnDialog;
    // When set, the text of the button that answers every message box.
    QString m_Press;
};

// Reads a dialog field by its control number: 1129 is looked up as the line edit named "edit1129".
// A missing field is a failure and gives an empty text; EXPECT is used because ASSERT cannot
// return from a function with a result.
QString EditText(QDialog& dialog, int id)
{
    QLineEdit* edit = dialog.findChild<QLineEdit*>(QString("edit%1").arg(id));
    EXPECT_NE(edit, nullptr) << id;
    return edit != nullptr ? edit->text() : QString();
}

// Fills in a field found the same way. A missing field is recorded as a failure without stopping
// the caller, so a dialog handler still reaches its accept() and the modal loop ends.
void SetEditText(QDialog& dialog, int id, const QString& text)
{
    if (QLineEdit* edit = dialog.findChild<QLineEdit*>(QString("edit%1").arg(id)))
        edit->setText(text);
    else
        ADD_FAILURE() << id;
}

// The names in list order, so comparing two results checks the children's places as well as their
// names.
std::vector<std::string> ChildNames(CDOb* node)
{
    std::vector<std::string> names;
    for (CDOb* child : node->GetChildList())
        names.push_back(child->GetName());
    return names;
}

// As an int, which lets the tests add to it and compare it without mixing signed and unsigned
// values.
int ChildCount(CDOb* node)
{
    return static_cast<int>(node->GetChildList().size());
}

// Strings together edits of different kinds, checks each one's effect, then undoes all of them and
// redoes them. The saved text before the first and after the last edit are the two fixed points,
// so a step that restores too little shows up even where no single check looks.
TEST_F(UiTreeTest, EveryEditUndoesToTheSavedFileAndRedoes)
{
    const std::string before = Saved();
    CDObRoot* root = Doc().GetRoot();

    // Rename in place; a sibling's name is refused and the label goes back.
    CDOb* hero = Find("ID_BMP_HERO");
    // Changing the item's text is what an in-place editor does when it closes, so this goes
    // through the tree's own rename handling and not through RenameObject.
    Tree().ItemOf(hero)->setText(0, "champion");
    QCoreApplication::processEvents();
    EXPECT_EQ(hero->GetName(), "champion");
    EXPECT_EQ(UndoText(), "&Undo Rename 'hero' to 'champion'\tCtrl+Z");
    Tree().ItemOf(hero)->setText(0, "villain");
    QCoreApplication::processEvents();
    EXPECT_EQ(hero->GetName(), "champion");
    EXPECT_EQ(Tree().ItemOf(hero)->text(0), "champion");
    ASSERT_FALSE(m_Boxes.isEmpty());
    EXPECT_EQ(m_Boxes.back(), "'Demo/Bitmap/sprites' holds an object named 'villain' already");

    // New folder (a unique name) and new file (ID name from the folder's index).
    CDOb* sprites = Find("sprites");
    // Emptied so that the comparison below sees just the dialogs NewFolder brings up.
    m_Dialogs.clear();
    CDOb* folder = Tree().NewFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetParent(), sprites);
    // Its property sheet came first (cancelled here), then the rename.
    EXPECT_EQ(m_Dialogs, QStringList{"Properties"});
    EXPECT_TRUE(Tree().IsRenaming());
    // Closes the editor without typing, so the folder keeps its generated name and no rename step
    // joins the undo stack; the count of steps below relies on that.
    Tree().closePersistentEditor(Tree().ItemOf(folder));
    Find("sprites");
    CDOb* file = Tree().NewFile("Tree7", (m_Dir / "pictures").string().c_str());
    ASSERT_NE(file, nullptr);
    // Built from the group's prefix, the folder's index and the name in capitals: index 1 and
    // "Tree7" give ID_BMP_1_TREE7. A folder with index 12 gives ID_BMP_12_TREE7 in a later test.
    // The path gets the extension .bmp, which the name did not have.
    EXPECT_EQ(file->GetIDName(), "ID_BMP_1_TREE7");
    EXPECT_EQ(static_cast<CDObFile*>(file)->GetAbsolutePath(), (m_Dir / "pictures/Tree7.bmp").string());
    // A name a header could not hold gives an ID name it can, as 'add' makes it.
    Find("sprites");
    CDOb* odd = Tree().NewFile("my tree-8", (m_Dir / "pictures").string().c_str());
    ASSERT_NE(odd, nullptr);
    // The space and the hyphen each become an underscore: "my tree-8" turns into MY_TREE_8.
    EXPECT_EQ(odd->GetIDName(), "ID_BMP_1_MY_TREE_8");

    // Delete a folder: the scripts that show its pictures are named first
    // (answered Yes here); its files leave the registry; undo brings them back.
    CDOb* backgrounds = Find("backgrounds");
    m_Boxes.clear();
    // A true result says only that the command was run. Refused and cancelled commands return true
    // in other tests too, so the effect has to be checked separately.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::DeleteObject));
    ASSERT_EQ(m_Boxes.size(), 2);  // then the folder's own question
    EXPECT_TRUE(m_Boxes.front().contains("scripts/intro.bas:8: ID_BMP_SKY\n")) << m_Boxes.front().toStdString();
    EXPECT_TRUE(m_Boxes.front().endsWith("Delete 'backgrounds' anyway?")) << m_Boxes.front().toStdString();
    // An ID of 0 means the name is not registered. The undo below has to bring back the very
    // number 1007, since other parts of a project can refer to an object by its ID.
    EXPECT_EQ(root->RetrieveResourceID("ID_BMP_SKY"), 0u);
    EXPECT_EQ(UndoText(), "&Undo Delete 'backgrounds'\tCtrl+Z");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(root->RetrieveResourceID("ID_BMP_SKY"), 1007u);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditRedo));
    EXPECT_EQ(root->RetrieveResourceID("ID_BMP_SKY"), 0u);
    (void)backgrounds;

    // Drag a file into another folder (move), then Ctrl-drag it (copy).
    CDOb* icons = Find("icons");
    CDOb* gem = Find("ID_BMP_GEM");
    // The caller owns the data that MakeDragData returns.
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(gem));
    EXPECT_EQ(data->text(), "ID_BMP_GEM");
    EXPECT_EQ(data->urls().value(0).toLocalFile().toStdString(), (m_Dir / "pictures/sprites/gem.bmp").string());
    EXPECT_EQ(Drop(*data, icons), Qt::MoveAction);
    icons = Find("icons");
    // The folder starts with two files, star and heart; the moved gem is the third.
    EXPECT_EQ(ChildCount(icons), 3);
    gem = Find("ID_BMP_GEM");
    EXPECT_EQ(gem->GetParent(), icons);
    data.reset(Tree().MakeDragData(gem));
    CDOb* sprites2 = Find("sprites");
    // The Control key turns the same drag from a move into a copy. The data was made again after
    // the move, so it describes the gem in its new place.
    EXPECT_EQ(Drop(*data, sprites2, Qt::ControlModifier), Qt::CopyAction);
    gem = Find("ID_BMP_GEM");
    EXPECT_EQ(UndoText(), "&Undo Copy 'gem' to 'sprites'\tCtrl+Z");

    // Files dropped from outside join the folder they land on.
    std::ofstream(m_Dir / "pictures/extra.bmp") << "BM";
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile((m_Dir / "pictures/extra.bmp").string().c_str())});
    // Files from outside answer with LinkAction, which tells the source to leave them where they
    // are.
    EXPECT_EQ(Drop(files, Find("icons")), Qt::LinkAction);
    CDOb* extra = Find("extra.bmp");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->GetParent()->GetName(), "icons");
    // Kept as a string because the checks after the undo need the name when the object is no
    // longer in the project.
    const std::string extraIDName = extra->GetIDName();
    EXPECT_EQ(root->RetrieveResourceID(extraIDName), extra->GetID());

    const std::string after = Saved();
    const int steps = Edits().Stack().count();
    // The steps are the rename, the new folder, two new files, the deletion, the move, the copy
    // and the dropped file. The refused rename adds none, and the undo and redo of the deletion
    // leave the count as it was.
    EXPECT_EQ(steps, 8);
    for (int i = 0; i < steps; ++i)
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    // With Undo disabled the start of the stack is reached, so the comparison that follows is with
    // the project before any edit.
    EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::EditUndo).enabled);
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(root->RetrieveResourceID("ID_BMP_SKY"), 1007u);
    EXPECT_EQ(root->RetrieveResourceID(extraIDName), 0u);
    for (int i = 0; i < steps; ++i)
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditRedo));
    EXPECT_EQ(Saved(), after);
}

// A new ID name on the General page that the scripts still use asks, with
// their lines; No keeps the old ID name and the sheet's other changes, Yes
// gives the new one. Either is one edit that undoes to the file as it was.
TEST_F(UiTreeTest, TheGeneralPageAsksBeforeTakingAnIDNameFromTheScripts)
{
    const std::string before = Saved();
    // Field 1169 takes the new ID name and 1175 the archive index. Both are changed so that the
    // answer No still leaves one change to keep and to undo.
    m_OnDialog = [](QDialog& dialog) {
        SetEditText(dialog, 1169, "ID_BMP_JEWEL");
        SetEditText(dialog, 1175, "2");
        dialog.accept();
    };
    // Both answers start from the same state, because each round ends with an undo that is
    // compared with the saved text.
    for (const QString press : {"No", "Yes"}) {
        SCOPED_TRACE(press.toStdString());
        CDOb* gem = Find("ID_BMP_GEM");
        ASSERT_NE(gem, nullptr);
        m_Press = press;
        m_Boxes.clear();
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Properties));
        ASSERT_EQ(m_Boxes.size(), 1);
        const std::string asked = m_Boxes.front().toStdString();
        const std::string shop = (m_Dir / "scripts/shop.bas").string();
        // The question lists each use as path, line number and name. The two lines of shop.bas are
        // searched for as one text, so their order and the line breaks are checked as well.
        EXPECT_NE(asked.find("  " + shop + ":8: ID_BMP_GEM\n  " + shop + ":9: ID_BMP_GEM\n"), std::string::npos)
            << asked;
        EXPECT_NE(asked.find("Properties of 'gem' anyway?"), std::string::npos) << asked;
        EXPECT_EQ(gem->GetIDName(), press == "Yes" ? "ID_BMP_JEWEL" : "ID_BMP_GEM");
        // The index is taken with either answer: only the ID name depends on the question.
        EXPECT_EQ(gem->GetInfo()->GetArchiveIndex(), 2);
        EXPECT_EQ(UndoText(), "&Undo Properties of 'gem'\tCtrl+Z");
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
        EXPECT_EQ(Saved(), before);
    }
    // A page that keeps the ID name asks nothing.
    m_OnDialog = [](QDialog& dialog) {
        SetEditText(dialog, 1175, "2");
        dialog.accept();
    };
    Find("ID_BMP_GEM");
    m_Boxes.clear();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Properties));
    EXPECT_TRUE(m_Boxes.isEmpty());
    m_OnDialog = {};
    m_Press.clear();
}

// A dragged object travels as a token, not as a pointer. ResolveDragData turns it back into the
// object only if instance and tree still match, and otherwise gives null and a reason.
TEST_F(UiTreeTest, DragTokensOfOtherInstancesStaleOrWrongTypesAreRefused)
{
    CDOb* hero = Find("ID_BMP_HERO");
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(hero));
    QString reason;
    EXPECT_EQ(Tree().ResolveDragData(data.get(), &reason), hero);
    // A bitmap does not go into the script group.
    CDOb* scripts = Find("ID_BAS_INTRO")->GetParent();
    // Asks for the drop's action without sending events, so the type check is seen apart from the
    // handling of a drop.
    EXPECT_EQ(Tree().DropActionFor(data.get(), scripts, false), Qt::IgnoreAction);

    QMimeData foreign;
    // The token has parts separated by a space. Replacing the first and keeping the second makes
    // data that differs from a good token only in the instance it names.
    const QList<QByteArray> parts = data->data(RzTreeItemMime).split(' ');
    foreign.setData(RzTreeItemMime, "1234abcd " + parts[1]);
    QMimeData damaged;
    damaged.setData(RzTreeItemMime, "zz");
    const struct {
        const QMimeData* data;
        const char* reason;
    } cases[] = {{&foreign, "a tree item of another instance"}, {&damaged, "a damaged tree item"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Tree().ResolveDragData(c.data, &reason), nullptr);
        EXPECT_EQ(reason, c.reason);
    }

    // Once the tree is built again the token is stale: the drop does nothing.
    const std::string before = RzEditStack::Comparable(Saved());
    Tree().Rebuild();
    EXPECT_EQ(Tree().ResolveDragData(data.get(), &reason), nullptr);
    EXPECT_EQ(reason, "a stale tree item");
    // The same refusal seen from the user's side: the stale data is dropped on a folder that would
    // take a bitmap.
    EXPECT_EQ(Drop(*data, Find("icons")), Qt::IgnoreAction);
    EXPECT_EQ(Find("ID_BMP_HERO")->GetParent()->GetName(), "sprites");
    // A refused drop must not leave an empty step behind, or Undo would appear to do nothing.
    EXPECT_EQ(Edits().Stack().count(), 0);
}

// Selecting an object starts a 250 ms delay, its end starts the preview, and a second delay of 900
// ms ends the preview. Fire() stands for the passing of time, so the test does not wait.
TEST_F(UiTreeTest, PreviewStartsAfterTheDelayAndEndsAfterItsLength)
{
    CDOb* hero = Find("ID_BMP_HERO");
    RzDelay& start = Tree().GetPreviewStart();
    RzDelay& end = Tree().GetPreviewEnd();
    ASSERT_TRUE(start.IsRunning());
    EXPECT_EQ(start.Interval(), 250);
    // Another selection before the delay: no preview of the first.
    CDOb* sea = Find("ID_BMP_SEA");
    // Nothing is shown yet although two objects were selected in turn. When the delay ends, the
    // preview is of the last one, not of the one that started the delay first.
    EXPECT_EQ(Tree().GetPreviewedObject(), nullptr);
    start.Fire();
    EXPECT_EQ(Tree().GetPreviewedObject(), sea);
    EXPECT_TRUE(end.IsRunning());
    EXPECT_EQ(end.Interval(), 900);
    end.Fire();
    EXPECT_EQ(Tree().GetPreviewedObject(), nullptr);
    // After a right click the delayed preview does not start.
    Tree().SelectObject(hero);
    // The context menu event needs the place twice, in the viewport's and in the screen's
    // coordinates.
    const QPoint at = Tree().visualItemRect(Tree().ItemOf(hero)).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, Tree().viewport()->mapToGlobal(at), {});
    QApplication::sendEvent(Tree().viewport(), &menu);
    // Ending the delay after the right click must do nothing, or a preview would come up over the
    // open menu.
    start.Fire();
    EXPECT_EQ(Tree().GetPreviewedObject(), nullptr);
    // The menus are told apart by object name; menu138 is the one for a file.
    QMenu* popup = Tree().findChild<QMenu*>("menu138");
    ASSERT_NE(popup, nullptr);
    QStringList texts;
    for (QAction* action : popup->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts.join("|").toStdString(),
              "&Edit|Preview|&Compile|Compile &and Link\tF4|&Incr. Compile and Link\tF3|Incr. Compile, &always "
              "Link\tF2|Startup Resource|&Delete|De&lete File|&Remove|&Recursive Filter...|&Properties...");
    popup->close();
}

// Shows two kinds of refusal. While a name is being edited the Delete key belongs to the text, and
// while a build runs the edits stop with a message and leave the project and the undo stack alone.
TEST_F(UiTreeTest, EditsAreRefusedWhileCompilingAndDeleteWaitsForTheRename)
{
    CDOb* hero = Find("ID_BMP_HERO");
    CDOb* sprites = hero->GetParent();
    // Delete while the name is being edited deletes nothing.
    Tree().editItem(Tree().ItemOf(hero), 0);
    ASSERT_TRUE(Tree().IsRenaming());
    // The key has to go to the editor inside the viewport, where a user's key press would arrive.
    // The tree itself gets it only if no editor has the focus.
    QTest::keyClick(Tree().viewport()->focusWidget() ? Tree().viewport()->focusWidget() : &Tree(), Qt::Key_Delete);
    EXPECT_EQ(ChildCount(sprites), 4);
    Tree().closePersistentEditor(Tree().ItemOf(hero));
    Tree().setFocus();
    Tree().SelectObject(hero);
    QCoreApplication::processEvents();

    // Only the state is set and no build runs, so the refusals can be checked one after another.
    // It has to be set back at the end of the test.
    Doc().SetCompiling(1);
    // Made while compiling: starting a drag is allowed, and the refusal comes with the drop.
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(hero));
    const struct {
        std::function<void()> edit;
        const char* message;
    } cases[] = {
        {[&] { m_pFrame->ExecuteCommand(RzCmd::DeleteObject); }, "You cannot delete an item while compiling or linking"},
        {[&] { m_pFrame->ExecuteCommand(RzCmd::Properties); },
         "You cannot edit an item's properties while compiling or linking"},
        {[&] { Tree().RenameObject(hero, "champion"); }, "You cannot rename an item while compiling or linking"},
        {[&] { Drop(*data, Find("icons")); }, "You cannot use drag & drop while compiling or linking"},
    };
    for (const auto& c : cases) {
        m_Boxes.clear();
        c.edit();
        ASSERT_FALSE(m_Boxes.isEmpty()) << c.message;
        EXPECT_EQ(m_Boxes.front(), c.message);
    }
    EXPECT_EQ(hero->GetName(), "hero");
    EXPECT_EQ(hero->GetParent(), sprites);
    EXPECT_EQ(Edits().Stack().count(), 0);
    // Leaving the program, closing or replacing the project wait for the
    // build; so does the main window's close button.
    for (int id : {RzCmd::Exit, RzCmd::OpenProject, RzCmd::FileClose, RzCmd::RecentFile1})
        EXPECT_FALSE(m_pFrame->GetCommandState(id).enabled) << id;
    // close() returns false when the window refuses the close event, and the project must still be
    // there afterwards.
    EXPECT_FALSE(m_pFrame->close());
    EXPECT_NE(m_pFrame->GetProjectFrame(), nullptr);
    Doc().SetCompiling(0);
    EXPECT_TRUE(m_pFrame->GetCommandState(RzCmd::Exit).enabled);
    EXPECT_TRUE(m_pFrame->GetCommandState(RzCmd::OpenProject).enabled);
}

// Sends the enter and move events of a drag but no drop, so the drag is still open when the
// picture is taken. The leave event at the end has to clear the marked target.
TEST_F(UiTreeTest, ScreenshotOfTheTreeWithADragInProgress)
{
    CDOb* gem = Find("ID_BMP_GEM");
    Find("icons");
    Find("ID_BAS_INTRO");
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(gem));
    CDOb* icons = Find("icons");
    // The selection goes back to the dragged gem, so the folder under the pointer is marked as the
    // drop target and not as the selection.
    Tree().SelectObject(gem);
    QCoreApplication::processEvents();
    const QPoint at = Tree().visualItemRect(Tree().ItemOf(icons)).center();
    QDragEnterEvent enter(at, Qt::MoveAction | Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(Tree().viewport(), &enter);
    QDragMoveEvent move(at, Qt::MoveAction | Qt::CopyAction, data.get(), Qt::LeftButton, {});
    QApplication::sendEvent(Tree().viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(Tree().GetDropTarget(), Tree().ItemOf(icons));
    Tree().resize(260, 480);
    UiShot(Tree(), "tree_drag");
    QDragLeaveEvent leave;
    QApplication::sendEvent(Tree().viewport(), &leave);
    EXPECT_EQ(Tree().GetDropTarget(), nullptr);
}

// Checks the folder menu's entries, then makes several folders through the dialog. All folders of
// one dialog form a single step, so one undo has to bring back the saved text.
TEST_F(UiTreeTest, ManyFoldersAreNumberedFromTheStartAndAreOneEdit)
{
    const std::string before = Saved();
    CDOb* icons = Find("icons");
    // The folder's menu offers one or many of each.
    QMenu* menu = Tree().MakeContextMenu(icons);
    for (const char* id : {"menu32775", "menu32796"}) {
        auto* sub = menu->findChild<QMenu*>(id);
        ASSERT_NE(sub, nullptr) << id;
        QStringList texts;
        // A disabled entry gets a suffix, so it fails the comparison below and the failure says
        // why.
        for (QAction* action : sub->actions())
            texts << action->text() + (action->isEnabled() ? "" : " (disabled)");
        EXPECT_EQ(texts, (QStringList{"One...", "Many..."})) << id;
    }
    UiShot(*menu, "tree_folder_menu");
    menu->findChild<QMenu*>("menu32775")->popup(menu->geometry().topRight());
    UiShot(*menu->findChild<QMenu*>("menu32775"), "tree_folder_menu_new_folder");
    // Takes the submenus along, since they were found among its descendants.
    delete menu;
    m_OnDialog = [](QDialog& dialog) {
        // The dialog starts with one folder named Folder, from 0.
        EXPECT_EQ(EditText(dialog, 1007), "1");
        // The fields are the count (1007), the name (1129) and the first number (1008). With 3,
        // "Level" and 7 the folders become Level 007, Level 008 and Level 009.
        EXPECT_EQ(EditText(dialog, 1129), "Folder");
        EXPECT_EQ(EditText(dialog, 1008), "0");
        SetEditText(dialog, 1007, "3");
        SetEditText(dialog, 1129, "Level");
        SetEditText(dialog, 1008, "7");
        UiShot(dialog, "tree_many_folders");
        dialog.accept();
    };
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewFolders));
    EXPECT_EQ(m_Dialogs, QStringList{"Create Multiple Folders"});
    icons = Find("icons");
    // The new folders come after the two files that were there, with the number padded to three
    // digits.
    EXPECT_EQ(ChildNames(icons), (std::vector<std::string>{"star", "heart", "Level 007", "Level 008", "Level 009"}));
    const std::string text = Saved();
    for (const char* name : {"<Level 007>", "<Level 008>", "<Level 009>"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    Tree().SelectObject(icons);
    EXPECT_TRUE(Tree().ItemOf(icons)->isExpanded());
    EXPECT_EQ(UndoText(), "&Undo New 3 folders\tCtrl+Z");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(Saved(), before);

    // Cancelled: nothing.
    m_OnDialog = {};
    Find("icons");
    // With no handler set the hook rejects the dialog. The command still returns true, and the
    // unchanged saved text is the proof that nothing was made.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewFolders));
    EXPECT_EQ(Saved(), before);
}

// Goes through the three shapes the file dialog's answer can have and checks name, ID name, path
// and registration for every file. The files are made on disk first, with a name of two dots among
// them.
TEST_F(UiTreeTest, ManyFilesTakeNamesPathsAndIDNamesFromTheChosenFiles)
{
    const std::string before = Saved();
    const std::string dir = (m_Dir / "pictures/new").string();
    fs::create_directories(dir);
    for (const char* name : {"ant.bmp", "bee.gif", "big.cat.bmp"})
        std::ofstream(dir + "/" + name) << "BM";
    // The dialog's answers: one full path; a directory and the names chosen
    // in it; full paths of several files (the desktop dialog's form).
    const struct {
        std::vector<std::string> answer;
        // The ID names depend on the shape of the answer: big.cat.bmp chosen alone gives BIG_CAT,
        // but with a directory before it only BIG. The folder's index is padded to five digits
        // here, and a .gif keeps the prefix of the bitmap group.
        std::vector<std::string> names, idNames, paths;
    } cases[] = {
        {{dir + "/big.cat.bmp"}, {"big.cat.bmp"}, {"ID_BMP_00003_BIG_CAT"}, {dir + "/big.cat.bmp"}},
        {{dir, "big.cat.bmp", "ant.bmp"},
         {"big.cat.bmp", "ant.bmp"},
         {"ID_BMP_00003_BIG", "ID_BMP_00003_ANT"},
         {dir + "/big.cat.bmp", dir + "/ant.bmp"}},
        {{dir + "/ant.bmp", dir + "/bee.gif"},
         {"ant.bmp", "bee.gif"},
         {"ID_BMP_00003_ANT", "ID_BMP_00003_BEE"},
         {dir + "/ant.bmp", dir + "/bee.gif"}},
    };
    for (const auto& c : cases) {
        TavFileDialog asked;
        // Stands in for the desktop's file dialog: it notes what was asked for and returns the
        // prepared answer. It refers to locals of this round, so it is replaced in the next one
        // and taken away at the end of the test.
        m_Ui.SetFileHook([&](const TavFileDialog& request) {
            asked = request;
            return std::optional<std::vector<std::string>>(c.answer);
        });
        // With a file selected, the files go to its folder.
        Find("ID_BMP_STAR");
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewFiles));
        EXPECT_EQ(asked.title, "Multiple File Browser");
        EXPECT_TRUE(asked.multiple);
        CDOb* icons = Find("icons");
        EXPECT_TRUE(Tree().ItemOf(icons)->isExpanded());
        // The 2 stands for star and heart, which were in the folder before; new files start at
        // index 2 of its list.
        ASSERT_EQ(ChildCount(icons), 2 + static_cast<int>(c.names.size())) << c.answer.front();
        for (size_t i = 0; i < c.names.size(); ++i) {
            auto* file = static_cast<CDObFile*>(*std::next(icons->GetChildList().begin(), static_cast<long>(2 + i)));
            EXPECT_EQ(file->GetName(), c.names[i]);
            EXPECT_EQ(file->GetIDName(), c.idNames[i]);
            EXPECT_EQ(file->GetAbsolutePath(), c.paths[i]);
            EXPECT_EQ(Doc().GetRoot()->RetrieveResourceID(c.idNames[i]), file->GetID());
        }
        // One step however many files were chosen.
        EXPECT_EQ(Edits().Stack().count(), 1);
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
        EXPECT_EQ(Saved(), before);
        // QUndoStack::count() includes steps that were undone, so the stack is emptied for the
        // next case to start from zero.
        Edits().Clear();
    }
    // Cancelled: nothing.
    m_Ui.SetFileHook([](const TavFileDialog&) { return std::optional<std::vector<std::string>>(); });
    Find("icons");
    // An answer without a value means the dialog was cancelled, as opposed to a list of chosen
    // files.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewFiles));
    EXPECT_EQ(Saved(), before);
    m_Ui.SetFileHook({});
}

TEST_F(UiTreeTest, NewFileProposesTheFolderTagAndTheNextNumberedName)
{
    auto* icons = static_cast<CDObFolder*>(Find("icons"));
    // A number that stands out, so it can be recognised in the ID name and in the proposed
    // directory.
    icons->SetFolderIndex(12);
    const std::string source = Doc().GetRoot()->m_SourceDir[0];
    QStringList proposals;
    QString name = "Tree7";
    // Records what the dialog proposes before overwriting it. The name is captured by reference
    // and is read when the dialog appears.
    m_OnDialog = [&](QDialog& dialog) {
        EXPECT_EQ(dialog.objectName(), "dialog203");
        proposals << EditText(dialog, 1229) + " in " + EditText(dialog, 1230);
        SetEditText(dialog, 1229, name);
        dialog.accept();
    };
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewFile));
    CDOb* tree = Find("Tree7");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->GetIDName(), "ID_BMP_12_TREE7");
    EXPECT_EQ(tree->GetParent(), icons);
    // The next proposal counts on from the last name, in the last directory.
    Find("icons");
    name = "";
    // Counts the showings, because the refused empty name brings the dialog up a second time
    // inside the same command.
    int shown = 0;
    m_OnDialog = [&](QDialog& dialog) {
        proposals << EditText(dialog, 1229) + " in " + EditText(dialog, 1230);
        // An empty name is refused and the dialog comes again; then cancelled.
        if (++shown == 1) {
            SetEditText(dialog, 1229, "");
            dialog.accept();
        }
    };
    m_Boxes.clear();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewFile));
    EXPECT_EQ(m_Boxes, QStringList{"You did not enter a valid name."});
    std::string dir = source;
    // Adds a slash only where the source directory has none: "a" and "a/" both lead to "a/12/".
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    const QString in = QString::fromStdString(" in " + dir + "12/");
    // Shown again after the refusal with what was entered.
    EXPECT_EQ(proposals, (QStringList{"icons1" + in, "Tree8" + in, in}));
    // Star, heart and Tree7: neither the refused nor the cancelled attempt made a file.
    EXPECT_EQ(ChildCount(icons), 3);
}

TEST_F(UiTreeTest, NewGroupResourceCatalogsAndTheRecursiveFilter)
{
    // Groups come only below the root; renaming starts at once.
    CDOb* root = Doc().GetRoot();
    // Compared with several times below, so the test does not depend on how many groups the demo
    // project has.
    const int groups = ChildCount(root);
    Find("icons");
    // Run with a folder selected, the command returns true but makes no group and no step.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewGroup));
    EXPECT_EQ(ChildCount(root), groups);
    EXPECT_EQ(Edits().Stack().count(), 0);
    Tree().SelectObject(root);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NewGroup));
    ASSERT_EQ(ChildCount(root), groups + 1);
    // A new group is added at the end of the root's list.
    CDOb* group = root->GetChildList().back();
    EXPECT_TRUE(group->IsGroup());
    EXPECT_EQ(Tree().GetSelectedObject(), group);
    EXPECT_TRUE(Tree().IsRenaming());
    EXPECT_EQ(UndoText(), "&Undo New group\tCtrl+Z");
    Tree().closePersistentEditor(Tree().ItemOf(group));
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(ChildCount(Doc().GetRoot()), groups);
    // While compiling it is refused with the message.
    Tree().SelectObject(Doc().GetRoot());
    Doc().SetCompiling(1);
    m_Boxes.clear();
    m_pFrame->ExecuteCommand(RzCmd::NewGroup);
    EXPECT_EQ(m_Boxes, QStringList{"You cannot create an item while compiling or linking"});
    EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::RecursiveFilter).enabled);
    Doc().SetCompiling(0);
    EXPECT_EQ(ChildCount(Doc().GetRoot()), groups);

    // The root's menu, and the resource catalogs from it.
    QMenu* menu = Tree().MakeContextMenu(Doc().GetRoot());
    QStringList texts;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts.join("|").toStdString(),
              "New &Group|Close Project|&Recursive Filter...|Resources...|&Build|&Link|&Relink|&Rebuild|"
              "&Compile|Project &Settings");
    // Looked at after the compiling state was cleared; the filter entry was disabled during it.
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
        }
    }
    for (QAction* action : menu->actions())
        if (action->text() == "Resources...")
            action->trigger();
    delete menu;
    EXPECT_EQ(m_Dialogs, QStringList{"Resource Catalogs"});

    // The filter asks for its program and filters, then runs the program on
    // every matching resource below the selection.
    m_Dialogs.clear();
    // /bin/true succeeds without touching its arguments, so the filter can run on the demo's files
    // without changing them. The pattern ID_BMP_H* fits ID_BMP_HERO but not ID_BMP_VILLAIN.
    m_OnDialog = [](QDialog& dialog) {
        SetEditText(dialog, 1166, "/bin/true");
        SetEditText(dialog, 1219, "ID_BMP_H*");
        SetEditText(dialog, 1167, "$3");
        UiShot(dialog, "tree_recursive_filter");
        dialog.accept();
    };
    Find("sprites");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::RecursiveFilter));
    EXPECT_EQ(m_Dialogs, QStringList{"Recursive Filter"});
    // The view can hold back text, so it is flushed before its contents are read.
    Project().GetMessageView()->Flush();
    const QString log = Project().GetMessageView()->toPlainText();
    // The logged command line starts with the program, and "$3" has been replaced by the
    // resource's ID name.
    EXPECT_TRUE(log.contains("  ID_BMP_HERO: [/bin/true ID_BMP_HERO -error ")) << log.toStdString();
    EXPECT_FALSE(log.contains("ID_BMP_VILLAIN:")) << log.toStdString();
    // The undone New group still counts, because QUndoStack keeps steps that can be redone.
    EXPECT_EQ(Edits().Stack().count(), 1);
}

// Follows the file on disk and the path stored in the object together. Remove moves the file into
// the folder UNUSED beside it and empties the stored path, while the object stays in the tree;
// undo and redo have to move both.
TEST_F(UiTreeTest, RemoveMovesTheFileAsideAndUndoMovesItBack)
{
    const fs::path hero = m_Dir / "pictures/sprites/hero.bmp";
    // The file set aside is named after the object, "hero", without the extension.
    const fs::path aside = m_Dir / "pictures/sprites/UNUSED/hero";
    const std::string stored = static_cast<CDObFile*>(Find("ID_BMP_HERO"))->GetPath();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::RemoveFile));
    EXPECT_FALSE(fs::exists(hero));
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_EQ(static_cast<CDObFile*>(Find("ID_BMP_HERO"))->GetPath(), "");
    // Without a stored path there is nothing to remove or delete.
    EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::RemoveFile).enabled);
    EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::DeleteFile).enabled);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_TRUE(fs::exists(hero));
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(static_cast<CDObFile*>(Find("ID_BMP_HERO"))->GetPath(), stored);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditRedo));
    EXPECT_FALSE(fs::exists(hero));
    EXPECT_TRUE(fs::exists(aside));
    EXPECT_EQ(static_cast<CDObFile*>(Find("ID_BMP_HERO"))->GetPath(), "");
    // A file that took the old place meanwhile stays; undo says so.
    std::ofstream(hero) << "new";
    m_Boxes.clear();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(m_Boxes.size(), 1);
    EXPECT_TRUE(fs::exists(aside));
    // Three bytes are the text "new": the undo did not overwrite the file that had taken the
    // place.
    EXPECT_EQ(fs::file_size(hero), 3u);

    // While compiling nothing moves.
    Find("ID_BMP_COIN");
    Doc().SetCompiling(1);
    m_Boxes.clear();
    m_pFrame->ExecuteCommand(RzCmd::RemoveFile);
    // Cleared before the checks, so a failing one does not leave the state set.
    Doc().SetCompiling(0);
    EXPECT_EQ(m_Boxes, QStringList{"You cannot remove a file while compiling or linking"});
    EXPECT_TRUE(fs::exists(m_Dir / "pictures/sprites/coin.gif"));
}

// The same command with and without administrator rights. Without them it only explains itself;
// with them it deletes the file, and the undo step's text says what undo cannot bring back.
TEST_F(UiTreeTest, DeleteFileNeedsAdministratorsAndCannotBeUndoneOnDisk)
{
    const fs::path coin = m_Dir / "pictures/sprites/coin.gif";
    const std::string stored = static_cast<CDObFile*>(Find("ID_BMP_COIN"))->GetPath();
    m_pApp->SetAdmin(0);
    m_Boxes.clear();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::DeleteFile));
    EXPECT_EQ(m_Boxes, QStringList{"Sorry, but you do not have administrator privileges. Use 'REMOVE' instead."});
    EXPECT_TRUE(fs::exists(coin));
    EXPECT_EQ(Edits().Stack().count(), 0);

    m_pApp->SetAdmin(1);
    m_Boxes.clear();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::DeleteFile));
    ASSERT_EQ(m_Boxes.size(), 1);
    // Only the beginning is compared, as the file's path follows.
    EXPECT_TRUE(m_Boxes.front().startsWith("Are you sure you want to physically delete the file '"));
    EXPECT_FALSE(fs::exists(coin));
    EXPECT_EQ(static_cast<CDObFile*>(Find("ID_BMP_COIN"))->GetPath(), "");
    EXPECT_EQ(UndoText(), "&Undo Delete file of 'coin' (the file on disk stays deleted)\tCtrl+Z");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    // Undo restores the stored path alone, so the object then names a file that is no longer on
    // disk.
    EXPECT_EQ(static_cast<CDObFile*>(Find("ID_BMP_COIN"))->GetPath(), stored);
    EXPECT_FALSE(fs::exists(coin));
}

TEST_F(UiTreeTest, FilesDroppedOnEmptySpaceOpenAsDocuments)
{
    const std::string before = Saved();
    // Drops one file on empty space and returns the action. The boxes are cleared for each drop,
    // so those found afterwards belong to it.
    auto dropped = [this](const fs::path& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
        m_Boxes.clear();
        return Drop(data, nullptr);
    };
    // A script of the project opens in its editor.
    EXPECT_EQ(dropped(m_Dir / "scripts/intro.bas"), Qt::CopyAction);
    int editors = 0;
    // The windows of the main area are of several kinds; the cast picks out the script editors, of
    // which there must be exactly one.
    for (QMdiSubWindow* window : m_pFrame->GetMdiArea()->subWindowList())
        if (auto* frame = dynamic_cast<RzScriptFrame*>(window->widget())) {
            ++editors;
            // Compares the files themselves, so a different spelling of the same path does not
            // matter.
            EXPECT_TRUE(fs::equivalent(frame->GetScriptDocument()->GetDoc()->GetPathName(), m_Dir / "scripts/intro.bas"));
        }
    EXPECT_EQ(editors, 1);
    // A project while one is open, and a file the project does not know, are
    // refused with the reason.
    RzProjectFrame* project = &Project();
    dropped(m_Dir / "demo.pro");
    ASSERT_EQ(m_Boxes.size(), 1);
    EXPECT_EQ(m_Boxes.front(), "Sorry, only one project at a time!");
    // The same window as before the drop, so the open project was neither closed nor loaded again.
    EXPECT_EQ(m_pFrame->GetProjectFrame(), project);
    std::ofstream(m_Dir / "notes.txt") << "x";
    dropped(m_Dir / "notes.txt");
    ASSERT_EQ(m_Boxes.size(), 1);
    EXPECT_EQ(m_Boxes.front().toStdString(),
              "'" + (m_Dir / "notes.txt").string() + "' is not a file of the open project: there is no editor for it");
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(Edits().Stack().count(), 0);
    // subWindowList() returns a copy, so windows can be closed while going through it.
    for (QMdiSubWindow* window : m_pFrame->GetMdiArea()->subWindowList())
        if (dynamic_cast<RzScriptFrame*>(window->widget()) != nullptr)
            window->close();
}

TEST_F(UiTreeTest, UndoAndRedoKeepTheExpandedFoldersAndTheSelection)
{
    Tree().RenameObject(Find("ID_BMP_HERO"), "champion");
    Tree().ItemOf(Find("sprites"))->setExpanded(false);
    Tree().ItemOf(Find("icons"))->setExpanded(true);
    Find("ID_BMP_SEA");
    // Sums up what the test compares: the open ones among three folders in a fixed order, then the
    // selected object's ID name, as in "backgrounds,icons @ID_BMP_SEA".
    auto state = [this] {
        QStringList open;
        for (const char* name : {"sprites", "backgrounds", "icons"})
            for (QTreeWidgetItemIterator it(&Tree()); *it != nullptr; ++it)
                if ((*it)->text(0) == name && (*it)->isExpanded())
                    open << name;
        CDOb* selected = Tree().GetSelectedObject();
        return open.join(",") + " @" + (selected != nullptr ? QString::fromStdString(selected->GetIDName()) : "");
    };
    const QString kept = state();
    EXPECT_EQ(kept, "backgrounds,icons @ID_BMP_SEA");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(Find("ID_BMP_HERO")->GetName(), "hero");
    // The lookup of the hero moved the selection into this folder, so the folder is closed and the
    // sea selected again before the redo is compared.
    Tree().ItemOf(Find("sprites"))->setExpanded(false);
    Find("ID_BMP_SEA");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditRedo));
    EXPECT_EQ(state(), kept);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(state(), kept);

    // The selected object is gone after the undo: its parent is selected.
    Find("icons");
    CDOb* folder = Tree().NewFolder();
    ASSERT_NE(folder, nullptr);
    Tree().closePersistentEditor(Tree().ItemOf(folder));
    // The undo below takes this object out of the tree while it is selected, so another selection
    // has to be found.
    Tree().SelectObject(folder);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(Tree().GetSelectedObject()->GetName(), "icons");
}

// A step undoes itself: the objects stay the same ones (a drag started
// before a rename's undo still resolves), and a removed folder comes back
// as the objects that went, in their place.
TEST_F(UiTreeTest, UndoBringsBackTheObjectsThemselves)
{
    CDOb* hero = Find("ID_BMP_HERO");
    QTreeWidgetItem* item = Tree().ItemOf(hero);
    // Made before the rename and resolved after its undo. This works only if the tree was not
    // rebuilt in between, because a rebuild makes a token stale.
    std::unique_ptr<QMimeData> drag(Tree().MakeDragData(hero));
    ASSERT_TRUE(Tree().RenameObject(hero, "champion"));
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(hero->GetName(), "hero");
    // The same tree item, not just one with the same text.
    EXPECT_EQ(Tree().ItemOf(hero), item);
    EXPECT_EQ(item->text(0), "hero");
    EXPECT_EQ(Tree().ResolveDragData(drag.get(), nullptr), hero);

    CDOb* backgrounds = Find("backgrounds");
    CDOb* parent = backgrounds->GetParent();
    const std::vector<std::string> order = ChildNames(parent);
    CDOb* sky = Find("ID_BMP_SKY");
    // The lookup of the sky moved the selection to the file; without this the command would delete
    // the file and not its folder.
    Find("backgrounds");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::DeleteObject));
    EXPECT_EQ(ChildNames(parent).size() + 1, order.size());
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(ChildNames(parent), order);
    EXPECT_EQ(Find("ID_BMP_SKY"), sky);
    EXPECT_EQ(sky->GetParent(), backgrounds);
    // The registry's entry has to point at the same object again, not at a copy with the same ID.
    EXPECT_EQ(Doc().GetRoot()->RetrieveResource(sky->GetID())->m_pObject, sky);
}

// Print writes the tree's labels, indented by level, on the application's
// printer; Print Preview and Print Setup show their dialogs.
TEST_F(UiTreeTest, PrintWritesTheTreeOnThePrinter)
{
    const QString text = Tree().PrintText();
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.front(), Tree().topLevelItem(0)->text(0));
    // Each level is indented by four spaces: the root has none and a group has four. Files
    // therefore start with at least eight, which the loop below checks.
    EXPECT_TRUE(lines.contains("    Bitmap")) << text.toStdString();
    // Each of the demo's files is on a line of its own, below its folder.
    for (const char* name : {"sky", "hero", "intro"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const QString& line) {
                      return line.trimmed() == name && line.startsWith("        ");
                  }),
                  1)
            << name;

    const fs::path pdf = m_Dir / "tree.pdf";
    // Sends the shared printer to a PDF file and then ends the dialog as accepted, so the output
    // can be read back from disk.
    m_OnDialog = [&](QDialog& dialog) {
        // The dialog's choice of printer is left aside: this test prints to a file.
        RzPrinter().setOutputFormat(QPrinter::PdfFormat);
        RzPrinter().setOutputFileName(QString::fromStdString(pdf.string()));
        dialog.done(QDialog::Accepted);
    };
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Print));
    EXPECT_EQ(m_Dialogs, QStringList{"Print"});
    std::ifstream in(pdf, std::ios::binary);
    // The first four bytes of a PDF file are "%PDF".
    std::string head(4, '\0');
    in.read(head.data(), 4);
    EXPECT_EQ(head, "%PDF");
    EXPECT_GT(fs::file_size(pdf), 1000u);
    // The printer belongs to the whole application, so later tests in the same process would
    // otherwise print to this file.
    RzPrinter().setOutputFileName({});
    RzPrinter().setOutputFormat(QPrinter::NativeFormat);

    m_Dialogs.clear();
    m_OnDialog = {};
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::PrintPreview));
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::PrintSetup));
    // Both dialogs are cancelled by the default answer; that they were shown is what counts.
    EXPECT_EQ(m_Dialogs.size(), 2);
}

}  // namespace

TEST_F(UiTreeTest, ContextMenusOutliveTheirCommandsAndEditsLetNoEventsRun)
{
    // A command of a submenu item runs dialogs (the new folder's property
    // sheet) while the menu still handles the click: neither the menu nor
    // its submenu may go meanwhile, whatever the dialog's loop delivers.
    CDOb* sprites = Find("sprites");
    const QPoint at = Tree().visualItemRect(Tree().ItemOf(sprites)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree().viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree().viewport(), &event);
    // QPointer turns null when the menu is deleted, which makes its lifetime visible to the test.
    QPointer<QMenu> menu = Tree().findChild<QMenu*>("menu136");
    ASSERT_NE(menu, nullptr);
    QPointer<QMenu> sub = menu->findChild<QMenu*>("menu32775");
    ASSERT_NE(sub, nullptr);
    sub->popup(menu->geometry().topRight());
    QCoreApplication::processEvents();
    QAction* one = sub->actions().value(0);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->text(), "One...");
    bool menusLived = false;
    // Runs while the click is still being handled. It delivers pending deleteLater requests, as
    // the dialog's own loop might, and then notes whether both menus are still there.
    m_OnDialog = [&](QDialog& dialog) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        menusLived = menu != nullptr && sub != nullptr;
        dialog.accept();
    };
    const int folders = ChildCount(sprites);
    // A mouse click on the entry and not trigger(), so that the menu's own event handling is on
    // the call stack while the command runs.
    QTest::mouseClick(sub, Qt::LeftButton, {}, sub->actionGeometry(one).center());
    m_OnDialog = {};
    EXPECT_EQ(m_Dialogs, QStringList{"Properties"});
    EXPECT_TRUE(menusLived);
    EXPECT_EQ(ChildCount(sprites), folders + 1);
    // The new folder is the current item and its name is being edited; the editor is closed before
    // the tree is used again.
    Tree().closePersistentEditor(Tree().currentItem());

    // A top-level item whose edit needs no dialog: nothing queued before the
    // edit runs until the edit is on the stack.
    CDOb* hero = Find("ID_BMP_HERO");
    const QPoint heroAt = Tree().visualItemRect(Tree().ItemOf(hero)).center();
    QContextMenuEvent again(QContextMenuEvent::Mouse, heroAt, Tree().viewport()->mapToGlobal(heroAt));
    QApplication::sendEvent(Tree().viewport(), &again);
    QPointer<QMenu> fileMenu = Tree().findChild<QMenu*>("menu138");
    ASSERT_NE(fileMenu, nullptr);
    EXPECT_EQ(menu, nullptr);  // the earlier menu went when this one came
    QAction* startup = nullptr;
    for (QAction* action : fileMenu->actions())
        if (action->text() == "Startup Resource")
            startup = action;
    ASSERT_NE(startup, nullptr);
    bool queuedRan = false;
    // Starts as true, so the check below fails if the undo stack never reports the edit.
    bool ranInsideEdit = true;
    QTimer::singleShot(0, [&] { queuedRan = true; });
    // Samples the flag at the moment the step reaches the stack. The timer of 0 ms was queued
    // before the click, so it would have run by then if the edit let events through.
    const auto watch = QObject::connect(&Edits().Stack(), &QUndoStack::indexChanged, [&] { ranInsideEdit = queuedRan; });
    QTest::mouseClick(fileMenu, Qt::LeftButton, {}, fileMenu->actionGeometry(startup).center());
    QObject::disconnect(watch);
    EXPECT_EQ(Doc().GetRoot()->GetStartupID(), hero->GetID());
    EXPECT_FALSE(ranInsideEdit);
    // Now the timer may run. This shows it had really been waiting, and that the check above did
    // not pass for want of a timer.
    QCoreApplication::processEvents();
    EXPECT_TRUE(queuedRan);
}

TEST_F(UiTreeTest, TheModifiedStateFollowsTheUndoStackAndClosingAsksToSave)
{
    const fs::path file = m_Dir / "demo.pro";
    // Read before the first edit and compared byte for byte after closing with No.
    const std::string original = [&] {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    // The project window's title (the main window's follows it).
    auto title = [this] {
        // Copes with a closed project, which Project() does not.
        return m_pFrame->GetProjectFrame() != nullptr ? m_pFrame->GetProjectFrame()->windowTitle() : QString();
    };
    EXPECT_EQ(title(), "Demo");
    Tree().RenameObject(Find("ID_BMP_HERO"), "champion");
    EXPECT_EQ(title(), "Demo *");
    EXPECT_TRUE(m_pFrame->windowTitle().startsWith("Rizuzida - Demo *")) << m_pFrame->windowTitle().toStdString();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(title(), "Demo");
    // Undoing back to the saved state clears the modified mark, and redoing sets it again: the
    // mark follows the stack's position, not the fact that something was edited.
    EXPECT_EQ(Doc().IsModified(), 0);
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditRedo));
    EXPECT_EQ(Doc().IsModified(), 1);

    // Close, Exit and opening a project ask; Cancel keeps the project and
    // its edit, No closes without writing.
    const QString question = "Save changes to demo.pro?";
    m_Press = "Cancel";
    const struct {
        const char* what;
        // Returns whether the project or window really closed. Closing by command also needs the
        // look at the project window, since the command's own result says only that it ran.
        std::function<bool()> close;
    } cancelled[] = {
        {"close", [&] { return m_pFrame->ExecuteCommand(RzCmd::FileClose) && m_pFrame->GetProjectFrame() == nullptr; }},
        {"exit", [&] { return m_pFrame->close(); }},
        {"open", [&] { return m_pFrame->OpenAnotherProject(file.string()); }},
    };
    for (const auto& c : cancelled) {
        m_Boxes.clear();
        EXPECT_FALSE(c.close()) << c.what;
        EXPECT_EQ(m_Boxes, QStringList{question}) << c.what;
        ASSERT_NE(m_pFrame->GetProjectFrame(), nullptr) << c.what;
        // The unsaved rename has to survive every cancelled attempt.
        EXPECT_EQ(Find("ID_BMP_HERO")->GetName(), "champion");
    }
    m_Press = "No";
    m_Boxes.clear();
    EXPECT_TRUE(m_pFrame->ExecuteCommand(RzCmd::FileClose));
    EXPECT_EQ(m_Boxes, QStringList{question});
    EXPECT_EQ(m_pFrame->GetProjectFrame(), nullptr);
    EXPECT_EQ(m_pFrame->windowTitle(), "Rizuzida");
    std::ifstream in(file, std::ios::binary);
    std::stringstream now;
    now << in.rdbuf();
    EXPECT_EQ(now.str(), original);

    // Yes saves before the project goes.
    ASSERT_TRUE(m_pFrame->OpenProject(file.string()));
    Tree().RenameObject(Find("ID_BMP_HERO"), "champion");
    m_Press = "Yes";
    m_Boxes.clear();
    // Opens the same file again, so the name found below was read from disk and proves that the
    // answer Yes saved it first.
    EXPECT_TRUE(m_pFrame->OpenAnotherProject(file.string()));
    EXPECT_EQ(m_Boxes, QStringList{question});
    m_Press.clear();
    ASSERT_NE(m_pFrame->GetProjectFrame(), nullptr);
    EXPECT_EQ(Find("ID_BMP_HERO")->GetName(), "champion");
    EXPECT_EQ(title(), "Demo");
}

// Stops a looping console line in two ways. The stop has to be sent from inside the running line,
// because RunConsoleLine returns only when the line has ended.
TEST_F(UiTreeTest, StopAndEscapeBreakAConsoleLineThatLoops)
{
    RzMessageView* view = Project().GetMessageView();
    // A line that would print 3000 numbers; the break comes after the first.
    const QString line = "I = 0; L: PRINT I; I += 1; IF I < 3000 THEN GOTO L; IFEND";
    const struct {
        const char* how;
        std::function<void()> stop;
    } cases[] = {
        {"Stop", [&] {
             EXPECT_TRUE(m_pFrame->GetCommandState(RzCmd::Stop).enabled);
             EXPECT_TRUE(m_pFrame->ExecuteCommand(RzCmd::Stop));
         }},
        {"Escape", [&] { QTest::keyClick(view, Qt::Key_Escape); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        view->SetMessage("");
        bool asked = false;
        // Queued before the line starts, so it fires as soon as the running line lets events
        // through. If the line let none through, asked would still be false after the run.
        QTimer::singleShot(0, view, [&] {
            asked = true;
            EXPECT_TRUE(view->IsConsoleRunning());
            c.stop();
        });
        view->RunConsoleLine(line);
        EXPECT_TRUE(asked);
        EXPECT_FALSE(view->IsConsoleRunning());
        const QString log = view->toPlainText();
        EXPECT_TRUE(log.endsWith("\nUser break.\n")) << log.right(60).toStdString();
        // The loop prints 0 to 2999, so a missing 2999 shows that it was cut short.
        EXPECT_FALSE(log.contains("\n2999\n"));
        EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::Stop).enabled);
    }
}

// Enters the message view with four kinds of data and reads the status line. An object of this
// instance is named, and the others are told apart by their formats.
TEST_F(UiTreeTest, TheStatusLineSaysWhatIsDraggedOverTheMessageView)
{
    RzMessageView* view = Project().GetMessageView();
    std::unique_ptr<QMimeData> object(Tree().MakeDragData(Find("ID_BMP_GEM")));
    QMimeData foreign;
    // A token with a foreign instance number, given in both of the program's own formats.
    foreign.setData(RzTreeItemMime, "1234abcd 1");
    foreign.setData(RzResourceMime, "1234abcd 1");
    QMimeData files;
    // Two files, of which the status line names the first; the space in its name must come out
    // undecorated.
    files.setUrls({QUrl::fromLocalFile("/tmp/a b.bmp"), QUrl::fromLocalFile("/tmp/c.bmp")});
    QMimeData other;
    other.setData("application/x-something", "x");
    const struct {
        const QMimeData* data;
        const char* status;
    } cases[] = {
        {object.get(), "You are dragging a Bitmap File: 'gem' (ID_BMP_GEM)"},
        {&foreign, "You are dragging data from a different process!"},
        {&files, "You are dragging the file \"/tmp/a b.bmp\""},
        {&other, "You are dragging objects of an unknown format"},
    };
    for (const auto& c : cases) {
        const QPoint at = view->viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, c.data, Qt::LeftButton, {});
        QApplication::sendEvent(view->viewport(), &enter);
        EXPECT_EQ(m_pFrame->statusBar()->currentMessage(), c.status);
        // Ends the drag, so the next case starts with a new one.
        QDragLeaveEvent leave;
        QApplication::sendEvent(view->viewport(), &leave);
    }
}

TEST_F(UiTreeTest, FilesDroppedFromAFileManagerJoinTheFolder)
{
    // A file manager's drop: text/uri-list, CR LF lines, percent-encoded
    // names, perhaps a comment line.
    std::ofstream(m_Dir / "pictures/sky two.bmp") << "BM";
    std::ofstream(m_Dir / "pictures/moon.bmp") << "BM";
    // Put together as raw bytes and not with setUrls, so the reading of the comment line, the CR
    // LF ends and the encoding is tested on what a file manager sends.
    const QByteArray list = "# dropped\r\n" + QUrl::fromLocalFile((m_Dir / "pictures/sky two.bmp").c_str()).toEncoded() +
                            "\r\n" + QUrl::fromLocalFile((m_Dir / "pictures/moon.bmp").c_str()).toEncoded() + "\r\n";
    // Makes sure the test's own data holds an encoded space, or the decoding would go unchecked.
    ASSERT_TRUE(list.contains("sky%20two.bmp"));
    QMimeData data;
    data.setData("text/uri-list", list);
    CDOb* icons = Find("icons");
    const int before = ChildCount(icons);
    EXPECT_EQ(Drop(data, icons), Qt::LinkAction);
    icons = Find("icons");
    EXPECT_EQ(ChildCount(icons), before + 2);
    auto* sky = dynamic_cast<CDObFile*>(Find("sky two.bmp"));
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->GetParent(), icons);
    EXPECT_EQ(sky->GetAbsolutePath(), (m_Dir / "pictures/sky two.bmp").string());
    EXPECT_EQ(Doc().GetRoot()->RetrieveResourceID(sky->GetIDName()), sky->GetID());
    // Two files in one step: the comment line was not taken for a file.
    EXPECT_EQ(UndoText(), "&Undo Add 2 files\tCtrl+Z");
}

// A file the project has already is left out of a drop and named in the
// message view; the rest of the drop is one step. A drop of such files only
// adds nothing, keeps no step and says so.
TEST_F(UiTreeTest, ADropLeavesOutFilesTheProjectHasAndNamesThem)
{
    std::ofstream(m_Dir / "pictures/moon.bmp") << "BM";
    const std::string gem = (m_Dir / "pictures/sprites/gem.bmp").string();
    const std::string gemPlace = TavObjectPath(Find("ID_BMP_GEM"));
    RzMessageView* view = Project().GetMessageView();
    // Flushes first, so that messages held back are part of the text that is searched.
    auto log = [view] {
        view->Flush();
        return view->toPlainText().toStdString();
    };
    const std::string before = Saved();
    const int steps = Edits().Stack().count();
    const int children = ChildCount(Find("icons"));
    m_Boxes.clear();
    QMimeData both;
    both.setUrls({QUrl::fromLocalFile(gem.c_str()), QUrl::fromLocalFile((m_Dir / "pictures/moon.bmp").c_str())});
    EXPECT_EQ(Drop(both, Find("icons")), Qt::LinkAction);
    EXPECT_EQ(ChildCount(Find("icons")), children + 1);
    EXPECT_EQ(Find("moon.bmp")->GetParent(), Find("icons"));
    // The file that was left out keeps its old place; it is not moved to the folder of the drop.
    EXPECT_EQ(TavObjectPath(Find("ID_BMP_GEM")), gemPlace);
    EXPECT_NE(log().find("Left out '" + gem + "': in the project already as " + gemPlace + "\n"), std::string::npos)
        << log();
    EXPECT_EQ(Edits().Stack().count(), steps + 1);

    QMimeData only;
    only.setUrls({QUrl::fromLocalFile(gem.c_str())});
    Drop(only, Find("icons"));
    EXPECT_EQ(ChildCount(Find("icons")), children + 1);
    // Still the one step of the first drop, so the undo below takes back the moon and not an empty
    // step.
    EXPECT_EQ(Edits().Stack().count(), steps + 1);
    EXPECT_NE(log().find("Nothing was added to '" + TavObjectPath(Find("icons")) + "'\n"), std::string::npos) << log();
    // The notes go to the message view alone; a drop must not stop the user with a box.
    EXPECT_TRUE(m_Boxes.isEmpty()) << m_Boxes.join("\n").toStdString();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_EQ(Saved(), before);
}

TEST_F(UiTreeTest, TheRootAndGroupsSayWhyTheyStayAndTheRootsMenuClosesTheProject)
{
    const struct {
        const char* name;
        const char* box;
    } cases[] = {
        {"Demo", "You cannot delete the root node of a project tree"},
        {"Bitmap", "You cannot delete a node of this type"},
    };
    for (const auto& c : cases) {
        Find(c.name);
        m_Boxes.clear();
        // Returns true although nothing is deleted; the box and the empty undo stack are what show
        // the refusal.
        EXPECT_TRUE(m_pFrame->ExecuteCommand(RzCmd::DeleteObject)) << c.name;
        EXPECT_EQ(m_Boxes, QStringList{c.box});
    }
    EXPECT_EQ(Edits().Stack().count(), 0);
    // Close Project runs once its menu has returned: the menu goes with the tree.
    QMenu* menu = Tree().MakeContextMenu(Doc().GetRoot());
    for (QAction* action : menu->actions())
        if (action->text() == "Close Project")
            action->trigger();
    // Still open right after the trigger, because closing is only queued. Deleting the tree at
    // once would also delete the menu whose action is being handled.
    ASSERT_NE(m_pFrame->GetProjectFrame(), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_pFrame->GetProjectFrame(), nullptr);
    // Opened by a relative name (the folder is the current one), it enters
    // the recent files by its whole path.
    ASSERT_TRUE(m_pFrame->OpenProject("demo.pro"));
    EXPECT_EQ(m_pApp->GetRecentFileList().GetFiles().front(), (m_Dir / "demo.pro").string());
}

TEST_F(UiTreeTest, TheAcceleratorsOfTheMainWindowAndF6GoRoundThePanes)
{
    const struct {
        QKeySequence key;
        int command;
    } keys[] = {
        {QKeySequence(Qt::CTRL | Qt::Key_N), RzCmd::FileNew},
        {QKeySequence(Qt::CTRL | Qt::Key_O), RzCmd::FileOpen},
        {QKeySequence(Qt::ALT | Qt::Key_Backspace), RzCmd::EditUndo},
        {QKeySequence(Qt::CTRL | Qt::Key_Return), RzCmd::ExamineResource},
        {QKeySequence(Qt::Key_F6), RzCmd::NextPane},
        {QKeySequence(Qt::SHIFT | Qt::Key_F6), RzCmd::PreviousPane},
    };
    // Looks among all shortcuts of an action, as a command can have more than one: Undo has Ctrl+Z
    // in its text and Alt+Backspace here.
    for (const auto& k : keys)
        EXPECT_TRUE(m_pFrame->GetAction(k.command)->shortcuts().contains(k.key)) << k.key.toString().toStdString();
    Tree().setFocus();
    // The focus may be on a child inside the pane, so both the pane and its descendants count.
    auto focused = [this](QWidget* pane) {
        QWidget* focus = Project().focusWidget();
        return focus == pane || pane->isAncestorOf(focus);
    };
    // The tree stands at both ends because the round has three panes and the third step has to
    // come back to it.
    QWidget* order[] = {&Tree(), Project().GetMessageView(), Project().GetArchiveView(), &Tree()};
    ASSERT_TRUE(focused(order[0]));
    for (int i = 1; i < 4; ++i) {
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::NextPane));
        EXPECT_TRUE(focused(order[i])) << i;
    }
    // From the tree backwards leads to the last pane, the archive view, so the round closes in
    // this direction too.
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::PreviousPane));
    EXPECT_TRUE(focused(Project().GetArchiveView()));
}

TEST_F(UiTreeTest, ScreenshotsOfTheMenusAndTheContextMenus)
{
    // The project window's menus, each as it opens, and the tree's context
    // menus of the root, a group, a folder and a file.
    m_pFrame->UpdateCommands();
    for (QAction* top : m_pFrame->menuBar()->actions()) {
        QMenu* menu = top->menu();
        ASSERT_NE(menu, nullptr);
        // popup() returns at once, unlike exec(), so the picture can be taken while the menu is
        // open.
        menu->popup(m_pFrame->mapToGlobal(QPoint(0, 0)));
        const QString name = top->text().remove('&').toLower();
        UiShot(*menu, "menu_" + name);
        menu->hide();
        EXPECT_FALSE(menu->actions().isEmpty()) << name.toStdString();
    }
    for (const char* object : {"Demo", "Bitmap", "sprites", "ID_BMP_HERO"}) {
        QMenu* menu = Tree().MakeContextMenu(Find(object));
        menu->popup(Tree().mapToGlobal(QPoint(20, 20)));
        // The picture is named after the kind of menu that came, recognised by its object name,
        // and not after the object asked for.
        UiShot(*menu, menu->objectName() == "menu134"   ? "tree_root_menu"
                      : menu->objectName() == "menu135" ? "tree_group_menu"
                      : menu->objectName() == "menu136" ? "tree_folder_menu_full"
                                                        : "tree_file_menu");
        menu->hide();
    }
}

TEST_F(UiTreeTest, TheMainWindowComesBackWhereItWasClosed)
{
    m_pFrame->resize(760, 540);
    QCoreApplication::processEvents();
    ASSERT_TRUE(m_pFrame->close());
    // A second window on the same application object, built while the first is closed but not yet
    // destroyed. Its size can only come from what the first one stored when it closed.
    RzMainFrame again(*m_pApp, m_Ui);
    EXPECT_EQ(again.size(), QSize(760, 540));
}
