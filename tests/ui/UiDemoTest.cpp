// The desktop user interface on the demo project: build from the menu and
// with F4 on a file, the messages in the message view, the console, the
// archive editor (sort by size, extract an entry), and Stop during a
// multithreaded rebuild.
#include "Tavdoc/ProjectDoc.h"
#include "ArchView/ArchiveMaintenance.h"
#include "RzArchiveView.h"
#include "qelbitmap/QelBitmap.h"
#include "RzCommandIds.h"
#include "RzMainFrame.h"
#include "RzMessageView.h"
#include "RzPages.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "TavApi.h"
#include "TavApp/TavApp.h"
#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "RzScriptEditor.h"
#include "Tavdoc/TavPluginDoc.h"
#include "UiTestSupport.h"
#include "../projview/LineDiff.h"

#include <QAction>
#include <QStatusBar>
#include <QClipboard>
#include <QWhatsThis>
#include <QSplitter>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QToolBar>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QMenuBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTreeWidget>
#include <filesystem>
#include <map>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Questions are answered Yes (the demo's archives do not exist before the
// first build); other dialogs are cancelled.
void AnswerQuestions(QDialog& dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        if (QAbstractButton* yes = box->button(QMessageBox::Yes))
            yes->click();
        else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        return;
    }
    dialog.reject();
}

class UiDemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UiApp();
        m_Dir = UiCopyDemo("demo");
        m_OldDir = fs::current_path();
        fs::current_path(m_Dir);
        TavSetUserInterface(&m_Ui);
        RzSetModalHook(AnswerQuestions);
        m_pApp = std::make_unique<CTavApp>();
        m_pApp->InitInstance();
        m_pFrame = std::make_unique<RzMainFrame>(*m_pApp, m_Ui);
        m_pFrame->show();
        // The accelerators belong to the active window.
        QApplication::setActiveWindow(m_pFrame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get()));
        ASSERT_TRUE(m_pFrame->OpenProject((m_Dir / "demo.pro").string()));
        QCoreApplication::processEvents();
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
    void Activate()
    {
        QApplication::setActiveWindow(m_pFrame.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_pFrame.get()));
    }
    RzProjectFrame& Project() { return *m_pFrame->GetProjectFrame(); }
    QString Log() { return Project().GetMessageView()->toPlainText(); }
    bool WaitForBuild()
    {
        return UiWaitFor([this] { return !Project().GetProjectDocument()->IsBuildRunning(); }) &&
               (Project().GetMessageView()->Flush(), true);
    }
    // Triggers the menu item of the command in the menu with this title.
    void FromMenu(const QString& title, int id)
    {
        for (QAction* menu : m_pFrame->menuBar()->actions())
            if (menu->text() == title && menu->menu() != nullptr) {
                emit menu->menu()->aboutToShow();
                for (QAction* item : menu->menu()->actions())
                    if (item->data().toInt() == id) {
                        ASSERT_TRUE(item->isEnabled()) << item->text().toStdString();
                        item->trigger();
                        return;
                    }
            }
        FAIL() << "no menu item " << id << " in " << title.toStdString();
    }

    fs::path m_Dir, m_OldDir;
    CRzQtUi m_Ui;
    std::unique_ptr<CTavApp> m_pApp;
    std::unique_ptr<RzMainFrame> m_pFrame;
};

TEST_F(UiDemoTest, BuildsFromTheMenuAndWithF4AndRunsTheConsole)
{
    // The project frame's menus replaced the main frame's; commands without
    // a handler are disabled.
    QStringList titles;
    for (QAction* menu : m_pFrame->menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles.join(","), "&File,&Edit,&Project,&Resource,&Tools,&View,&Window,&Help");
    m_pFrame->UpdateCommands();
    EXPECT_FALSE(m_pFrame->GetAction(RzCmd::TipOfTheDay)->isEnabled());
    EXPECT_FALSE(m_pFrame->GetAction(RzCmd::IncrementalLink)->isEnabled());
    EXPECT_TRUE(m_pFrame->GetAction(RzCmd::Build)->isEnabled());
    EXPECT_FALSE(m_pFrame->GetAction(RzCmd::NewProject)->isEnabled());
    EXPECT_EQ(m_pFrame->GetAction(RzCmd::CompileAndLink)->shortcut(), QKeySequence(Qt::Key_F4));
    EXPECT_EQ(m_pFrame->GetIndicator(0)->text(), "CAP");
    EXPECT_EQ(Project().GetToolBar()->actions().size(), 16);

    FromMenu("&Project", RzCmd::Build);
    ASSERT_TRUE(WaitForBuild());
    EXPECT_TRUE(Log().startsWith("Performing incremental build:\nCompiling...")) << Log().toStdString();
    EXPECT_TRUE(Log().endsWith("...done.\n")) << Log().toStdString();
    EXPECT_TRUE(fs::exists(m_Dir / "target"));

    // F4 on one file.
    ASSERT_TRUE(Project().GetTree()->SelectByName("ID_BMP_HERO"));
    m_pFrame->UpdateCommands();
    Project().GetTree()->setFocus();
    Activate();
    QTest::keyClick(Project().GetTree(), Qt::Key_F4);
    ASSERT_TRUE(Project().GetProjectDocument()->IsBuildRunning());
    ASSERT_TRUE(WaitForBuild());
    EXPECT_TRUE(Log().startsWith("Compiling non-incrementally...")) << Log().toStdString();
    EXPECT_TRUE(Log().endsWith("...done.\n")) << Log().toStdString();

    RzMessageView* view = Project().GetMessageView();
    for (const char* line : {"x = 3", "PRINT x"}) {
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(QString("\n") + line);
        QTest::keyClick(view, Qt::Key_Return);
    }
    EXPECT_TRUE(Log().endsWith("PRINT x\n3\n")) << Log().toStdString();
    // After the builds the project's commands are enabled again.
    m_pFrame->UpdateCommands();
    EXPECT_TRUE(m_pFrame->GetAction(RzCmd::FileSave)->isEnabled());
    EXPECT_TRUE(m_pFrame->GetAction(RzCmd::CompileAndLink)->isEnabled());
    EXPECT_FALSE(m_pFrame->GetAction(RzCmd::Stop)->isEnabled());

    m_pFrame->resize(1100, 700);
    Project().GetSplitter()->setSizes({260, 620, 220});
    QCoreApplication::processEvents();
    const QString shot = UiShot(*m_pFrame, "main_window_demo");
    // The README's picture of the main window.
    if (std::getenv("RZ_DOCS_SCREENSHOT") != nullptr)
        QImage(shot).save(QString(RZ_SOURCE_DIR) + "/docs/main-window.png");
}

// A bitmap record decodes on its own palette or on the one given; damaged
// data gives no picture.
TEST(UiThumbnailTest, BitmapEntriesDecodeOnTheirPalette)
{
    QelRgbPalette own = QelRgbPalette::Create(4);
    own.m_Entries[1] = {255, 0, 0, 0};
    own.m_Entries[2] = {0, 0, 255, 0};
    const std::vector<uint32_t> archive = {qRgb(1, 1, 1), qRgb(0, 255, 0), qRgb(9, 9, 9), qRgb(7, 7, 7)};
    const QelRgbPalette* palettes[] = {nullptr, &own};
    for (const QelRgbPalette* palette : palettes) {
        QelBitmap bitmap;
        ASSERT_TRUE(bitmap.CreateUnencoded(2, 2, 4, palette));
        // The record's first row is the picture's bottom one.
        bitmap.Pixels()[0] = 1;
        bitmap.Pixels()[1] = 2;
        const QImage picture = RzDecodeBitmapEntry(bitmap.m_Data, archive);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(2, 2));
        EXPECT_EQ(picture.pixel(0, 1), palette != nullptr ? qRgb(255, 0, 0) : qRgb(0, 255, 0));
        EXPECT_EQ(picture.pixel(1, 1), palette != nullptr ? qRgb(0, 0, 255) : qRgb(9, 9, 9));
        EXPECT_EQ(picture.pixel(0, 0), palette != nullptr ? qRgb(0, 0, 0) : qRgb(1, 1, 1));
        EXPECT_EQ(RzPaletteOfEntry(bitmap.m_Data).has_value(), palette != nullptr);
        std::vector<uint8_t> cut(bitmap.m_Data.begin(), bitmap.m_Data.end() - 3);
        EXPECT_TRUE(RzDecodeBitmapEntry(cut, archive).isNull());
    }
    EXPECT_TRUE(RzDecodeBitmapEntry({'B', 'M', 'A', 'P'}, archive).isNull());
    EXPECT_EQ(RzPaletteOfEntry(own.Serialize())->at(2), qRgb(0, 0, 255));
}

// The object's pages taken back (OK or not) and deleted.
void RemovePages(CDOb* object, CTavPropertySheet& sheet, int ok)
{
    object->EditPropertiesRemovePage(sheet, ok);
    for (CTavPropertyPage* page : sheet.pages)
        delete page;
    sheet.pages.clear();
}

// The plug-ins' pages exchange their fields: what the sheet takes is what
// the object holds when its pages are made again.
// File > Save writes the demo as it read it, verbose: unchanged, the same
// bytes; with one setting changed, that setting's line and no other.
TEST_F(UiDemoTest, SaveKeepsTheDemosFormAndChangesTheLinesOfTheEdit)
{
    auto read = [this] {
        std::ifstream in(m_Dir / "demo.pro", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string original = read();
    CProjectDoc& doc = *Project().GetProjectDocument()->GetDoc();
    doc.SetModifiedFlag();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::FileSave));
    EXPECT_EQ(read(), original);

    doc.GetRoot()->m_ServerArgs = "target/demo2.wad target/more.wad";
    doc.SetModifiedFlag();
    ASSERT_TRUE(m_pFrame->ExecuteCommand(RzCmd::FileSave));
    EXPECT_EQ(LineDiff(original, read()),
              "-    ServerArgs = <target/demo2.wad>\n+    ServerArgs = <target/demo2.wad target/more.wad>\n");
}

TEST_F(UiDemoTest, PluginPagesExchangeTheirFields)
{
    std::string idName = "ID_BMP_HERO";
    CDOb* hero = TavGetObjectFromID(TavGetIDFromIDName(idName));
    ASSERT_NE(hero, nullptr);
    auto pageIndex = [](RzPropertySheetDialog& dialog, const char* title) {
        for (int i = 0; i < dialog.GetPageCount(); ++i)
            if (dialog.GetTabs()->tabText(i) == title)
                return i;
        return -1;
    };
    {
        CTavPropertySheet sheet{"Properties", {}};
        hero->EditPropertiesAddPage(sheet);
        RzPropertySheetDialog dialog(sheet);
        const int bitmap = pageIndex(dialog, "Bitmap");
        ASSERT_GE(bitmap, 0);
        RzPageWidget* page = dialog.GetPageWidget(bitmap);
        // "use default" is selected; the value in effect is shown beside it.
        EXPECT_TRUE(page->findChild<QRadioButton*>("radioCompressionType_4")->isChecked());
        EXPECT_FALSE(page->findChild<QRadioButton*>("effectiveCompressionType_0")->isEnabled());
        page->findChild<QRadioButton*>("radioCompressionType_1")->setChecked(true);
        page->findChild<QLineEdit*>("edit1173")->setText("3 4");
        EXPECT_FALSE(page->findChild<QLineEdit*>("edit1174")->isEnabled());
        dialog.GetTabs()->setCurrentIndex(bitmap);
        UiShot(dialog, "page_plugin_bitmap");
        const int palette = pageIndex(dialog, "Palette");
        ASSERT_GE(palette, 0);
        dialog.GetTabs()->setCurrentIndex(palette);
        dialog.GetPageWidget(palette)->findChild<QRadioButton*>("radioGeneratePalette_1")->setChecked(true);
        UiShot(dialog, "page_plugin_palette");
        ASSERT_TRUE(dialog.Confirm());
        RemovePages(hero, sheet, 1);
    }
    CTavPropertySheet sheet{"Properties", {}};
    hero->EditPropertiesAddPage(sheet);
    std::map<std::string, std::string> values;
    for (CTavPropertyPage* page : sheet.pages)
        for (const CTavPageField& field : page->GetFields())
            values[field.key] = field.get();
    RemovePages(hero, sheet, 0);
    EXPECT_EQ(values["CompressionType"], "1 (full RLE compression)");
    EXPECT_EQ(values["TransparentColors"], "3 4");
    EXPECT_EQ(values["GeneratePalette"], "1 (generate palette file)");
    EXPECT_EQ(values["IncludePalette"], "-1 (use default)");

    // The binary type's page: the compiler in effect beside the own one, and
    // a text the project file cannot hold refused with the writer's reason.
    std::string binName = "ID_BIN_LEVEL1";
    CDOb* level = TavGetObjectFromID(TavGetIDFromIDName(binName));
    ASSERT_NE(level, nullptr);
    CTavPropertySheet binSheet{"Properties", {}};
    level->EditPropertiesAddPage(binSheet);
    {
        RzPropertySheetDialog dialog(binSheet);
        const int binary = pageIndex(dialog, "Binary");
        ASSERT_GE(binary, 0);
        RzPageWidget* page = dialog.GetPageWidget(binary);
        EXPECT_FALSE(page->findChild<QLineEdit*>("edit1084")->isEnabled());
        page->findChild<QLineEdit*>("edit1090")->setText("-x >]})");
        QString error;
        EXPECT_FALSE(dialog.Confirm(&error));
        EXPECT_EQ(error, "The CompilerArg1 cannot be stored in the project file: it contains the closing character of every "
                         "bracket ('>', ']', ')' and '}').");
        EXPECT_EQ(dialog.GetTabs()->currentIndex(), binary);
        page->findChild<QLineEdit*>("edit1090")->setText("-x");
        EXPECT_TRUE(dialog.Confirm());
        UiShot(dialog, "page_plugin_binary");
    }
    RemovePages(level, binSheet, 1);
    CTavPropertySheet again{"Properties", {}};
    level->EditPropertiesAddPage(again);
    std::string arg;
    for (CTavPropertyPage* page : again.pages)
        for (const CTavPageField& field : page->GetFields())
            if (field.key == "CompilerArg1")
                arg = field.get();
    RemovePages(level, again, 0);
    EXPECT_EQ(arg, "-x");
}

// The project frame moves where an editor puts it and fills the client area
// again when the last registered editor has gone.
TEST_F(UiDemoTest, RegisteredDocumentsMoveTheProjectFrame)
{
    m_pFrame->resize(900, 600);
    QCoreApplication::processEvents();
    QMdiSubWindow* window = m_pFrame->GetMdiArea()->subWindowList().at(0);
    {
        CTavPluginDoc first;
        auto second = std::make_unique<CTavPluginDoc>();
        EXPECT_EQ(TavMoveProjectFrame({0, 0, 300, 200}), TAV_SUCCESS);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->geometry(), QRect(0, 0, 300, 200));
        UiShot(*m_pFrame, "main_window_moved_project");
        second.reset();
        // One editor is still open.
        EXPECT_EQ(window->geometry(), QRect(0, 0, 300, 200));
    }
    const QSize client = m_pFrame->GetMdiArea()->viewport()->size();
    EXPECT_EQ(window->geometry(), QRect(QPoint(0, 0), client));
    // Without a project frame there is nothing to move.
    m_pFrame->CloseProject();
    EXPECT_EQ(TavMoveProjectFrame({0, 0, 300, 200}), TAV_FAILURE);
}

// The archive editor's thumbnails stand as the pictures do: each bitmap
// entry, decoded, is its source picture pixel for pixel (but for the key
// colour's), and the thumbnail of a picture that scales to it by a
// whole factor has the source's corners where they are.
TEST_F(UiDemoTest, ArchiveEditorThumbnailsAreUpright)
{
    FromMenu("&Project", RzCmd::Build);
    ASSERT_TRUE(WaitForBuild());
    int compared = 0;
    for (int index : {0, 1}) {
        RzArchiveEditor editor(m_pApp->GetProject()->GetRoot(), index);
        QTreeWidget* list = editor.GetList();
        const auto& rows = editor.GetModel().GetRows();
        ASSERT_EQ(static_cast<size_t>(list->topLevelItemCount()), rows.size());
        for (size_t row = 0; row < rows.size(); ++row) {
            auto* file = dynamic_cast<CDObFile*>(TavGetObjectFromID(rows[row].m_ID));
            // The demo's BMP pictures: Qt reads them whatever plug-ins it has.
            if (file == nullptr || !QString::fromStdString(file->GetAbsolutePath()).endsWith(".bmp"))
                continue;
            SCOPED_TRACE(file->GetName());
            const QImage source = QImage(QString::fromStdString(file->GetAbsolutePath())).convertToFormat(QImage::Format_ARGB32);
            ASSERT_FALSE(source.isNull());
            std::vector<uint8_t> data;
            std::string error;
            ASSERT_TRUE(editor.GetModel().LoadRow(row, &data, &error)) << error;
            const QImage picture = RzDecodeBitmapEntry(data, editor.GetPalette());
            ASSERT_EQ(picture.size(), source.size());
            // The sprites' magenta is their key colour, made colour 0.
            int wrong = 0, opaque = 0;
            for (int y = 0; y < source.height(); ++y)
                for (int x = 0; x < source.width(); ++x)
                    if (qAlpha(picture.pixel(x, y)) != 0 && source.pixel(x, y) != qRgb(255, 0, 255)) {
                        ++opaque;
                        wrong += picture.pixel(x, y) != source.pixel(x, y);
                    }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(opaque, source.width() * source.height() / 4);
            const QImage thumbnail =
                list->topLevelItem(static_cast<int>(row))->icon(3).pixmap(32, 32).toImage().convertToFormat(
                    QImage::Format_ARGB32);
            if (32 % source.width() != 0 || 32 % source.height() != 0)
                continue;
            ASSERT_EQ(thumbnail.size(), QSize(32, 32));
            for (const QPoint corner : {QPoint(0, 0), QPoint(0, source.height() - 1)}) {
                const QPoint at(corner.x() * 32 / source.width(), corner.y() * 32 / source.height());
                EXPECT_EQ(thumbnail.pixel(at), picture.pixel(corner)) << corner.y();
            }
            ++compared;
        }
    }
    // The sprites, the icons, the backgrounds and the palette picture.
    EXPECT_GE(compared, 3);
}

TEST_F(UiDemoTest, ArchiveEditorSortsBySizeAndExtracts)
{
    FromMenu("&Project", RzCmd::Build);
    ASSERT_TRUE(WaitForBuild());
    RzArchiveView* archives = Project().GetArchiveView();
    archives->Reload();
    ASSERT_EQ(archives->count(), 8);
    ASSERT_TRUE(archives->CanEdit(0));
    EXPECT_TRUE(archives->item(0)->text().contains("("));
    UiShot(*archives, "archive_view");
    RzArchiveEditor editor(m_pApp->GetProject()->GetRoot(), 0);
    EXPECT_EQ(editor.windowTitle(), "Archive Editor");
    QTreeWidget* list = editor.GetList();
    ASSERT_GT(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->headerItem()->text(1), "Size");
    editor.SortByColumn(1);
    auto sizeOf = [list](int row) { return list->topLevelItem(row)->text(1).remove(',').toLongLong(); };
    for (int row = 1; row < list->topLevelItemCount(); ++row)
        EXPECT_LE(sizeOf(row - 1), sizeOf(row));
    // Bitmap entries show their thumbnails, decoded on the archive's palette
    // (the palette picture's own); other entries none.
    EXPECT_EQ(editor.GetPalette().size(), 256u);
    int thumbnails = 0;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        const QString name = list->topLevelItem(row)->text(3);
        const bool shown = !list->topLevelItem(row)->icon(3).isNull();
        thumbnails += shown;
        if (name.startsWith("ID_BMP_"))
            EXPECT_TRUE(shown) << name.toStdString();
        else
            EXPECT_FALSE(shown) << name.toStdString();
    }
    EXPECT_GT(thumbnails, 2);
    // The second archive holds no palette: the first one's is taken.
    RzArchiveEditor second(m_pApp->GetProject()->GetRoot(), 1);
    EXPECT_EQ(second.GetPalette(), editor.GetPalette());
    // The columns at least 75, 75, 75 and 300 wide, rows of one height,
    // a close button.
    const int widths[4] = {75, 75, 75, 300};
    for (int column = 0; column < 4; ++column)
        EXPECT_GE(list->columnWidth(column), widths[column]) << column;
    editor.show();
    QCoreApplication::processEvents();
    for (int row = 1; row < list->topLevelItemCount(); ++row)
        EXPECT_EQ(list->visualItemRect(list->topLevelItem(row)).height(),
                  list->visualItemRect(list->topLevelItem(0)).height())
            << row;
    auto* buttons = editor.findChild<QDialogButtonBox*>("buttons");
    ASSERT_NE(buttons, nullptr);
    EXPECT_NE(buttons->button(QDialogButtonBox::Close), nullptr);
    UiShot(editor, "archive_editor");
    // Select shows the entry's resource in the tree.
    int hero = -1;
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->text(3) == "ID_BMP_HERO")
            hero = row;
    ASSERT_GE(hero, 0);
    editor.SelectRow(hero);
    ASSERT_NE(Project().GetTree()->GetSelectedObject(), nullptr);
    EXPECT_EQ(Project().GetTree()->GetSelectedObject()->GetIDName(), "ID_BMP_HERO");
    // Edit (a double click too) opens the entry's resource in its editor.
    for (int row = 0; row < list->topLevelItemCount(); ++row)
        if (list->topLevelItem(row)->text(3) == "ID_BAS_INTRO")
            emit list->itemDoubleClicked(list->topLevelItem(row), 0);
    QCoreApplication::processEvents();
    int editors = 0;
    for (QMdiSubWindow* window : m_pFrame->GetMdiArea()->subWindowList())
        if (dynamic_cast<RzScriptFrame*>(window->widget()) != nullptr) {
            ++editors;
            window->close();
        }
    EXPECT_EQ(editors, 1);
    // Extract the largest entry without its link header.
    const int last = list->topLevelItemCount() - 1;
    const fs::path out = m_Dir / "extracted.bin";
    RzSetModalHook([&out](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("edit1")->setText(QString::fromStdString(out.string()));
        dialog.findChild<QCheckBox*>("check3")->setChecked(false);
        dialog.accept();
    });
    editor.ExtractRow(last);
    RzSetModalHook(AnswerQuestions);
    ASSERT_TRUE(fs::exists(out));
    EXPECT_GT(fs::file_size(out), 0u);
}

TEST_F(UiDemoTest, StopInterruptsAMultithreadedRebuild)
{
    m_pApp->SetMultithreaded(1);
    FromMenu("&Project", RzCmd::Rebuild);
    // The build runs on its own thread: the menu returned at once, Stop is
    // enabled and the build commands are not.
    ASSERT_TRUE(Project().GetProjectDocument()->IsBuildRunning());
    ASSERT_TRUE(UiWaitFor([this] {
        m_pFrame->UpdateCommands();
        return m_pFrame->GetAction(RzCmd::Stop)->isEnabled();
    }));
    EXPECT_FALSE(m_pFrame->GetAction(RzCmd::Build)->isEnabled());
    EXPECT_EQ(m_pFrame->GetAction(RzCmd::Stop)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Pause));
    m_pFrame->GetAction(RzCmd::Stop)->trigger();
    ASSERT_TRUE(WaitForBuild());
    EXPECT_TRUE(Log().startsWith("Compiling...")) << Log().toStdString();
    EXPECT_TRUE(Log().contains("...interrupted.")) << Log().toStdString();
    EXPECT_FALSE(Log().contains("...done.")) << Log().toStdString();
}

}  // namespace

namespace {

// Whether every item below `item` (and it) that has children is expanded as
// `expanded` says.
bool BranchIs(const QTreeWidgetItem* item, bool expanded)
{
    if (item->childCount() > 0 && item->isExpanded() != expanded)
        return false;
    for (int i = 0; i < item->childCount(); ++i)
        if (!BranchIs(item->child(i), expanded))
            return false;
    return true;
}

}  // namespace

TEST_F(UiDemoTest, AcceleratorsRunTheCommandsOfTheirTable)
{
    // The whole accelerator table: each key belongs to its command and to no
    // other action.
    struct Binding {
        QKeySequence key;
        int id;
    };
    const auto keypad = [](Qt::Key key) {
        return QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::KeypadModifier, key));
    };
    const Binding table[] = {
        {QKeySequence("Ctrl+A"), 45152},      {QKeySequence("Ctrl+C"), 57634},      {QKeySequence("Ctrl+D"), 45153},
        {QKeySequence("Ctrl+F"), 57636},      {QKeySequence("Ctrl+N"), 57600},      {QKeySequence("Ctrl+O"), 57601},
        {QKeySequence("Ctrl+P"), 57607},      {QKeySequence("Ctrl+S"), 57603},      {QKeySequence("Ctrl+V"), 57637},
        {keypad(Qt::Key_Plus), 45156},        {QKeySequence("Alt+Backspace"), 57643}, {QKeySequence("Shift+Del"), 57635},
        {QKeySequence("F1"), 57670},          {QKeySequence("Shift+F1"), 57669},    {QKeySequence("F2"), 32970},
        {QKeySequence("F3"), 45023},          {QKeySequence("F4"), 45020},          {QKeySequence("F5"), 45050},
        {QKeySequence("F6"), 57680},          {QKeySequence("Shift+F6"), 57681},    {QKeySequence("Ctrl+Ins"), 57634},
        {QKeySequence("Shift+Ins"), 57637},   {QKeySequence("Ctrl+Return"), 32982}, {QKeySequence("Ctrl+Space"), 45027},
        {keypad(Qt::Key_Minus), 45157},       {QKeySequence("Ctrl+W"), 45154},      {QKeySequence("Ctrl+X"), 57635},
        {QKeySequence("Ctrl+Y"), 45155},      {QKeySequence("Ctrl+Z"), 57643},
        {QKeySequence(QKeyCombination(Qt::ControlModifier, Qt::Key_Pause)), 45026},
    };
    for (const Binding& binding : table) {
        QAction* action = m_pFrame->GetAction(binding.id);
        ASSERT_NE(action, nullptr) << binding.id;
        EXPECT_TRUE(action->shortcuts().contains(binding.key))
            << binding.key.toString().toStdString() << " is not a key of " << binding.id;
        for (QAction* other : m_pFrame->actions()) {
            if (other == action)
                continue;
            EXPECT_FALSE(other->shortcuts().contains(binding.key))
                << binding.key.toString().toStdString() << " also runs " << other->data().toInt();
        }
    }

    // Pressed in the tree, the keys run their commands, and the commands
    // do what they say.
    std::vector<int> ran;
    m_pFrame->SetCommandObserver([&ran](int id) { ran.push_back(id); });
    RzProjectTreeView* tree = Project().GetTree();
    ASSERT_TRUE(tree->SelectByName("ID_BMP_HERO"));
    tree->setFocus();
    Activate();
    m_pFrame->UpdateCommands();
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        ran.clear();
        tree->setFocus();
        QApplication::setActiveWindow(m_pFrame.get());
        QTest::keyClick(tree, key, modifiers);
        QCoreApplication::processEvents();
        return ran.size() == 1 ? ran[0] : -static_cast<int>(ran.size());
    };
    QApplication::clipboard()->clear();
    EXPECT_EQ(press(Qt::Key_Y, Qt::ControlModifier), 45155);
    EXPECT_EQ(QApplication::clipboard()->text(), "ID_BMP_HERO");

    QTreeWidgetItem* root = tree->topLevelItem(0);
    tree->collapseAll();
    EXPECT_EQ(press(Qt::Key_A, Qt::ControlModifier), 45152);
    EXPECT_TRUE(BranchIs(root, true));
    tree->setCurrentItem(root);
    EXPECT_EQ(press(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier), 45157);
    EXPECT_TRUE(BranchIs(root, false));
    EXPECT_EQ(press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier), 45156);
    EXPECT_TRUE(BranchIs(root, true));

    Project().GetMessageView()->AppendMessage("something to clear\n");
    EXPECT_EQ(press(Qt::Key_W, Qt::ControlModifier), 45154);
    Project().GetMessageView()->Flush();
    EXPECT_EQ(Log(), "Ready.\n");
    EXPECT_EQ(press(Qt::Key_D, Qt::ControlModifier), 45153);

    // In the message view Ctrl+A and Ctrl+C keep their meaning for the text.
    RzMessageView* log = Project().GetMessageView();
    log->AppendMessage("a line to copy\n");
    log->Flush();
    log->setFocus();
    ran.clear();
    QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(ran.empty()) << ran.front();
    EXPECT_EQ(QApplication::clipboard()->text(), log->toPlainText());

    // F1 explains the focused pane; Shift+F1 waits for a click to explain.
    QString shown;
    RzSetModalHook([&shown](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog))
            shown = box->text();
        dialog.reject();
    });
    EXPECT_EQ(press(Qt::Key_F1, Qt::NoModifier), 57670);
    EXPECT_TRUE(shown.startsWith("The project tree")) << shown.toStdString();
    EXPECT_EQ(press(Qt::Key_F1, Qt::ShiftModifier), 57669);
    EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
    QWhatsThis::leaveWhatsThisMode();
    m_pFrame->SetCommandObserver({});
}

TEST_F(UiDemoTest, TheSelectedFilesStatusNamesItsWholePath)
{
    // The project keeps the path relative to its source folder ("./"); the
    // status line names the file from the root of the file system, wherever
    // the program happens to run.
    fs::current_path(m_OldDir);
    ASSERT_TRUE(Project().GetTree()->SelectByName("ID_BMP_HERO"));
    QCoreApplication::processEvents();
    const QString status = m_pFrame->statusBar()->currentMessage();
    const QString whole = QString::fromStdString((m_Dir / "pictures/sprites/hero.bmp").string());
    EXPECT_TRUE(status.contains("file:\"" + whole + "\"")) << status.toStdString();
    fs::current_path(m_Dir);
}

TEST_F(UiDemoTest, EachPluginsAboutPageShowsItsPicture)
{
    const struct {
        const char* group;
        const char* text;
        const char* picture;
    } plugins[] = {
        {"Bitmap", "QelBitmap Resource Plug-in", "about-bitmap"},
        {"BasicScript", "BASIC Script Resource Plug-in", "about-script"},
        {"Binary", "Binary Resource Plug-in", "about-binary"},
    };
    CDOb* root = Project().GetProjectDocument()->GetDoc()->GetRoot();
    for (const auto& plugin : plugins) {
        CDOb* group = nullptr;
        for (CDOb* child : root->GetChildList())
            if (child->GetName() == plugin.group)
                group = child;
        ASSERT_NE(group, nullptr) << plugin.group;
        CTavPropertySheet sheet{"Properties", {}};
        group->EditPropertiesAddPage(sheet);
        {
            RzPropertySheetDialog dialog(sheet);
            int about = -1;
            for (int i = 0; i < dialog.GetPageCount(); ++i)
                if (dialog.GetTabs()->tabText(i) == "About")
                    about = i;
            ASSERT_GE(about, 0) << plugin.group;
            RzPageWidget* page = dialog.GetPageWidget(about);
            const QLabel* picture = page->findChild<QLabel*>(QString("picture_") + plugin.picture);
            ASSERT_NE(picture, nullptr) << plugin.group;
            EXPECT_FALSE(picture->pixmap().isNull()) << plugin.group;
            QStringList texts;
            for (const QLabel* label : page->findChildren<QLabel*>())
                texts << label->text();
            EXPECT_TRUE(texts.contains(plugin.text)) << texts.join("|").toStdString();
            EXPECT_TRUE(texts.contains("for Qel Rizuzida"));
            dialog.GetTabs()->setCurrentIndex(about);
            UiShot(dialog, QString("page_about_") + QString(plugin.group).toLower());
        }
        RemovePages(group, sheet, 0);
    }
}
