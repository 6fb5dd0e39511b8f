// The project tree on the demo project: renaming, new folders and files,
// deleting, dragging objects and files in, the drag tokens, the delayed
// preview, refusals while compiling, and undo and redo of every edit.
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzCommandIds.h"
#include "RzMainFrame.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzTreeView.h"
#include "RzUndo.h"
#include "TavApp/TavApp.h"
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QDropEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class UiTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiApp();
        m_Dir = fs::temp_directory_path() / ("rz_ui_tree_" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        for (const char* part : {"pictures", "scripts", "data", "tools"})
            fs::copy(fs::path(RZ_SOURCE_DIR) / "examples/demo" / part, m_Dir / part, fs::copy_options::recursive);
        fs::copy_file(fs::path(RZ_SOURCE_DIR) / "examples/demo/demo.pro", m_Dir / "demo.pro");
        m_OldDir = fs::current_path();
        // The screenshots stay in the test's build folder.
        setenv("RZ_SCREENSHOTS", m_OldDir.c_str(), 0);
        fs::current_path(m_Dir);
        TavSetUserInterface(&m_Ui);
        // Questions are answered Yes; every message box's text is kept.
        RzSetModalHook([this](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                m_Boxes.push_back(box->text());
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                    ok->click();
                return;
            }
            dialog.reject();
        });
        m_pApp = std::make_unique<CTavApp>();
        m_pApp->InitInstance();
        m_pFrame = std::make_unique<RzMainFrame>(*m_pApp, m_Ui);
        m_pFrame->show();
        ASSERT_TRUE(m_pFrame->OpenProject((m_Dir / "demo.pro").string()));
        QCoreApplication::processEvents();
        Tree().GetPreviewStart().SetManual(true);
        Tree().GetPreviewEnd().SetManual(true);
    }
    void TearDown() override
    {
        RzSetModalHook({});
        m_pFrame.reset();
        m_pApp.reset();
        TavSetUserInterface(nullptr);
        fs::current_path(m_OldDir);
        std::error_code ignored;
        fs::remove_all(m_Dir, ignored);
    }
    RzProjectFrame& Project() { return *m_pFrame->GetProjectFrame(); }
    RzProjectTreeView& Tree() { return *Project().GetTree(); }
    CProjectDoc& Doc() { return *Project().GetProjectDocument()->GetDoc(); }
    RzEditStack& Edits() { return Project().GetProjectDocument()->GetEdits(); }
    CDOb* Find(const char* name)
    {
        EXPECT_TRUE(Tree().SelectByName(name)) << name;
        return Tree().GetSelectedObject();
    }
    // The project file as the Save command writes it, without the per-save
    // record numbers.
    std::string Saved()
    {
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
        QPoint at(5, Tree().viewport()->height() - 2);
        if (target != nullptr) {
            Tree().SelectObject(target);
            QCoreApplication::processEvents();
            at = Tree().visualItemRect(Tree().ItemOf(target)).center();
        }
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(Tree().viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(Tree().viewport(), &move);
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(Tree().viewport(), &drop);
        QCoreApplication::processEvents();
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }
    QString UndoText()
    {
        m_pFrame->UpdateCommands();
        return m_pFrame->GetAction(RzCmd::EditUndo)->text();
    }

    fs::path m_Dir, m_OldDir;
    CRzQtUi m_Ui;
    std::unique_ptr<CTavApp> m_pApp;
    std::unique_ptr<RzMainFrame> m_pFrame;
    QStringList m_Boxes;
};

int ChildCount(CDOb* node)
{
    return static_cast<int>(node->GetChildList().size());
}

TEST_F(UiTreeTest, EveryEditUndoesToTheSavedFileAndRedoes)
{
    const std::string before = Saved();
    CDObRoot* root = Doc().GetRoot();

    // Rename in place; a sibling's name is refused and the label goes back.
    CDOb* hero = Find("ID_BMP_HERO");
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
    CDOb* folder = Tree().NewFolder();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->GetParent(), sprites);
    Tree().closePersistentEditor(Tree().ItemOf(folder));
    Find("sprites");
    CDOb* file = Tree().NewFile("Tree7", (m_Dir / "pictures").string().c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetIDName(), "ID_BMP_1_TREE7");
    EXPECT_EQ(static_cast<CDObFile*>(file)->GetAbsolutePath(), (m_Dir / "pictures/Tree7.bmp").string());

    // Delete a folder: its files leave the registry; undo brings them back.
    CDOb* backgrounds = Find("backgrounds");
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::DeleteObject));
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
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(gem));
    EXPECT_EQ(data->text(), "ID_BMP_GEM");
    EXPECT_EQ(data->urls().value(0).toLocalFile().toStdString(), (m_Dir / "pictures/sprites/gem.bmp").string());
    EXPECT_EQ(Drop(*data, icons), Qt::MoveAction);
    icons = Find("icons");
    EXPECT_EQ(ChildCount(icons), 3);
    gem = Find("ID_BMP_GEM");
    EXPECT_EQ(gem->GetParent(), icons);
    data.reset(Tree().MakeDragData(gem));
    CDOb* sprites2 = Find("sprites");
    EXPECT_EQ(Drop(*data, sprites2, Qt::ControlModifier), Qt::CopyAction);
    gem = Find("ID_BMP_GEM");
    EXPECT_EQ(UndoText(), "&Undo Copy 'gem' to 'sprites'\tCtrl+Z");

    // Files dropped from outside join the folder they land on.
    std::ofstream(m_Dir / "pictures/extra.bmp") << "BM";
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile((m_Dir / "pictures/extra.bmp").string().c_str())});
    EXPECT_EQ(Drop(files, Find("icons")), Qt::LinkAction);
    CDOb* extra = Find("extra.bmp");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->GetParent()->GetName(), "icons");
    const std::string extraIDName = extra->GetIDName();
    EXPECT_EQ(root->RetrieveResourceID(extraIDName), extra->GetID());

    const std::string after = Saved();
    const int steps = Edits().Stack().count();
    EXPECT_EQ(steps, 7);
    for (int i = 0; i < steps; ++i)
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditUndo));
    EXPECT_FALSE(m_pFrame->GetCommandState(RzCmd::EditUndo).enabled);
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(root->RetrieveResourceID("ID_BMP_SKY"), 1007u);
    EXPECT_EQ(root->RetrieveResourceID(extraIDName), 0u);
    for (int i = 0; i < steps; ++i)
        ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::EditRedo));
    EXPECT_EQ(Saved(), after);
}

TEST_F(UiTreeTest, DragTokensOfOtherInstancesStaleOrWrongTypesAreRefused)
{
    CDOb* hero = Find("ID_BMP_HERO");
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(hero));
    QString reason;
    EXPECT_EQ(Tree().ResolveDragData(data.get(), &reason), hero);
    // A bitmap does not go into the script group.
    CDOb* scripts = Find("ID_BAS_INTRO")->GetParent();
    EXPECT_EQ(Tree().DropActionFor(data.get(), scripts, false), Qt::IgnoreAction);

    QMimeData foreign;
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
    EXPECT_EQ(Drop(*data, Find("icons")), Qt::IgnoreAction);
    EXPECT_EQ(Find("ID_BMP_HERO")->GetParent()->GetName(), "sprites");
    EXPECT_EQ(Edits().Stack().count(), 0);
}

TEST_F(UiTreeTest, PreviewStartsAfterTheDelayAndEndsAfterItsLength)
{
    CDOb* hero = Find("ID_BMP_HERO");
    RzDelay& start = Tree().GetPreviewStart();
    RzDelay& end = Tree().GetPreviewEnd();
    ASSERT_TRUE(start.IsRunning());
    EXPECT_EQ(start.Interval(), 250);
    // Another selection before the delay: no preview of the first.
    CDOb* sea = Find("ID_BMP_SEA");
    EXPECT_EQ(Tree().GetPreviewedObject(), nullptr);
    start.Fire();
    EXPECT_EQ(Tree().GetPreviewedObject(), sea);
    EXPECT_TRUE(end.IsRunning());
    EXPECT_EQ(end.Interval(), 900);
    end.Fire();
    EXPECT_EQ(Tree().GetPreviewedObject(), nullptr);
    // After a right click the delayed preview does not start.
    Tree().SelectObject(hero);
    const QPoint at = Tree().visualItemRect(Tree().ItemOf(hero)).center();
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, Tree().viewport()->mapToGlobal(at), {});
    QApplication::sendEvent(Tree().viewport(), &menu);
    start.Fire();
    EXPECT_EQ(Tree().GetPreviewedObject(), nullptr);
    QMenu* popup = Tree().findChild<QMenu*>("menu138");
    ASSERT_NE(popup, nullptr);
    QStringList texts;
    for (QAction* action : popup->actions())
        if (!action->isSeparator())
            texts << action->text();
    EXPECT_EQ(texts.join("|").toStdString(),
              "&Edit|Preview|&Compile|Compile &and Link\tF4|&Incr. Compile and Link\tF3|Incr. Compile, &always "
              "Link\tF2|Startup Resource|&Delete|&Properties...");
    popup->close();
}

TEST_F(UiTreeTest, EditsAreRefusedWhileCompilingAndDeleteWaitsForTheRename)
{
    CDOb* hero = Find("ID_BMP_HERO");
    CDOb* sprites = hero->GetParent();
    // Delete while the name is being edited deletes nothing.
    Tree().editItem(Tree().ItemOf(hero), 0);
    ASSERT_TRUE(Tree().IsRenaming());
    QTest::keyClick(Tree().viewport()->focusWidget() ? Tree().viewport()->focusWidget() : &Tree(), Qt::Key_Delete);
    EXPECT_EQ(ChildCount(sprites), 4);
    Tree().closePersistentEditor(Tree().ItemOf(hero));
    Tree().setFocus();
    Tree().SelectObject(hero);
    QCoreApplication::processEvents();

    Doc().SetCompiling(1);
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
    Doc().SetCompiling(0);
}

TEST_F(UiTreeTest, ScreenshotOfTheTreeWithADragInProgress)
{
    CDOb* gem = Find("ID_BMP_GEM");
    Find("icons");
    Find("ID_BAS_INTRO");
    std::unique_ptr<QMimeData> data(Tree().MakeDragData(gem));
    CDOb* icons = Find("icons");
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

}  // namespace
