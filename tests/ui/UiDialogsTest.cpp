// Property pages rendered from the core's page objects, and the dialogs of
// the application: data exchange and validation without a modal loop, the
// texts and enabled states that matter, and a screenshot of each.
#include "ArchView/ArchiveMaintenance.h"
#include "ProjView/DObPages.h"
#include "RzDialogs.h"
#include "RzGui.h"
#include "RzMainFrame.h"
#include "RzPages.h"
#include "RzProgressWindow.h"
#include "RzQtUi.h"
#include "TavApp/TavApp.h"
#include "TavApp/TavProfile.h"
#include "TavScriptedUi.h"
#include "UiTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each test runs with m_Scripted installed as the user interface, so message boxes are recorded
// for later checks and no one has to answer them. A test that needs real Qt dialogs swaps in its
// own CRzQtUi and must put m_Scripted back before that local object dies.
class UiDialogsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, so this comes before
        // anything else.
        UiApp();
        TavSetUserInterface(&m_Scripted);
    }
    // The registered pointer refers to a member of the fixture, which is destroyed right after
    // TearDown. Clearing it here keeps the global from pointing at a dead object.
    void TearDown() override { TavSetUserInterface(nullptr); }
    CTavScriptedUi m_Scripted;
};

// Finds a field by object name, so id 1170 looks for "edit1170". The search goes through all
// descendants, which reaches fields on any tab of a sheet. The result is null when there is no
// such field.
QLineEdit* Edit(QWidget& w, int id)
{
    return w.findChild<QLineEdit*>(QString("edit%1").arg(id));
}

// The ID name is normalized when the sheet is confirmed. "my hero-2" is put in upper case, its
// blank and hyphen become underscores and the prefix is added, giving ID_MY_HERO_2. "ID_SKY" does
// not get a second prefix, and an empty text becomes ID_UNKNOWN.
TEST_F(UiDialogsTest, GeneralPageMakesTheIdNameValid)
{
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {{"hero", "ID_HERO"}, {"", "ID_UNKNOWN"}, {"ID_SKY", "ID_SKY"}, {"my hero-2", "ID_MY_HERO_2"}};
    for (const Case& c : cases) {
        // A new page and dialog for each case, so nothing typed in one case can carry over to the
        // next.
        CDlgPageDesignerObject page;
        page.m_ID = 1002;
        page.m_Name = "hero";
        // The sheet takes the page's address, and the results are read back from the page. The
        // page is therefore declared before the sheet and the dialog, and outlives both.
        CTavPropertySheet sheet{"Properties", {&page}};
        RzPropertySheetDialog dialog(sheet);
        QLineEdit* id = Edit(dialog, 1170);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(id->text(), "1002");
        EXPECT_FALSE(id->isEnabled());
        Edit(dialog, 1169)->setText(c.typed);
        // Confirm does the validation and the exchange that closing with OK would do, without
        // running a modal loop.
        EXPECT_TRUE(dialog.Confirm()) << c.typed;
        EXPECT_EQ(page.m_IDName, c.stored) << c.typed;
        EXPECT_EQ(page.m_Name, "hero");
        if (std::string(c.typed) == "hero")
            UiShot(dialog, "page_general");
    }
}

// Only text that is not an integer is refused here. A negative or large archive number passes the
// page and lands in the member unchanged.
TEST_F(UiDialogsTest, NumericFieldsAreRefusedWithTheStandardMessages)
{
    struct Case {
        const char* typed;
        bool accepted;
        const char* message;
    } cases[] = {
        {"5", true, ""},
        {"-1", true, ""},
        {"abc", false, "Please enter an integer."},
        // Archive numbers out of range are kept; the linker reports them.
        {"9", true, ""},
    };
    for (const Case& c : cases) {
        CDlgPageDObInfo page;
        page.m_ArchiveIndex = 0;
        CTavPropertySheet sheet{"Properties", {&page}};
        RzPropertySheetDialog dialog(sheet);
        Edit(dialog, 1175)->setText(c.typed);
        QString error;
        EXPECT_EQ(dialog.Confirm(&error), c.accepted) << c.typed;
        // The accepted cases have an empty message, so this also checks that a successful Confirm
        // leaves the error text empty.
        EXPECT_EQ(error.toStdString(), c.message);
        if (c.accepted) {
            EXPECT_EQ(page.m_ArchiveIndex, std::atoi(c.typed));
        } else {
            // The refusal reached the user, and the member kept its value.
            ASSERT_FALSE(m_Scripted.BoxTexts().empty());
            // The box text is searched and not compared, so it may hold more than the message
            // itself.
            EXPECT_NE(m_Scripted.BoxTexts().back().find(c.message), std::string::npos);
            EXPECT_EQ(page.m_ArchiveIndex, 0);
        }
    }
}

// A text the project file cannot hold is refused when the sheet is
// confirmed, with the writer's reason; one bracket kind to spare is enough.
TEST_F(UiDialogsTest, ValuesTheProjectFileCannotHoldAreRefused)
{
    // The cases sit on both sides of two limits. "a>b]c)d" uses three closing characters and
    // leaves '}' free, so it fits; adding '}' leaves no bracket kind. Of the two long names, 254
    // characters fit and 255 do not.
    struct Case {
        std::string typed;
        const char* message;  // empty: accepted
    } cases[] = {
        {"a>b]c)d", ""},
        {"a>b]c)d}",
         "The Name cannot be stored in the project file: it contains the closing character of every bracket "
         "('>', ']', ')' and '}')."},
        {std::string(254, 'n'), ""},
        {std::string(255, 'n'), "The Name cannot be stored in the project file: it is 255 characters long (at most 254 fit)."},
    };
    for (const Case& c : cases) {
        CDlgPageDesignerObject general;
        general.m_Name = "kept";
        CDlgPageDObRootPaths paths;
        // The page with the bad field is second on purpose. The sheet opens on tab 0, so finding
        // tab 1 current after the refusal shows that Confirm switched to it.
        CTavPropertySheet sheet{"Properties", {&paths, &general}};
        RzPropertySheetDialog dialog(sheet);
        Edit(dialog, 1168)->setText(QString::fromStdString(c.typed));
        QString error;
        EXPECT_EQ(dialog.Confirm(&error), *c.message == '\0') << c.typed;
        EXPECT_EQ(error.toStdString(), c.message);
        // A refusal must not write the member: the name set before the dialog was built is still
        // there.
        EXPECT_EQ(general.m_Name, *c.message == '\0' ? c.typed : "kept");
        if (*c.message != '\0') {
            // The sheet shows the page with the refused field.
            EXPECT_EQ(dialog.GetTabs()->currentIndex(), 1);
            UiShot(dialog, "page_general_refused");
        }
    }
    // The project's own pages check their plain texts too.
    CDlgPageDObRootPaths paths;
    CTavPropertySheet sheet{"Properties", {&paths}};
    RzPropertySheetDialog dialog(sheet);
    // This text contains all four closing characters, so no bracket kind is left to enclose it.
    Edit(dialog, 1041)->setText("t>]})");
    QString error;
    EXPECT_FALSE(dialog.Confirm(&error));
    EXPECT_TRUE(error.startsWith("The Target cannot be stored in the project file: it contains")) << error.toStdString();
    EXPECT_EQ(paths.m_TargetDir, "");
    // What stays out of the project is not checked.
    CDlgArchiveExtract extract;
    CTavPropertySheet extractSheet{"Extract", {&extract}};
    RzPropertySheetDialog extractDialog(extractSheet);
    // The same four closing characters as above, but on a page whose values do not go into the
    // project file, so Confirm accepts them and stores them unchanged.
    Edit(extractDialog, 1)->setText("out>]})");
    EXPECT_TRUE(extractDialog.Confirm());
    EXPECT_EQ(extract.m_File, "out>]})");
}

// A radio group is exchanged as an index, and -1 means that no button is selected. Here
// m_CompressionButton 1 shows as radio1152, and choosing radio1158 stores 2.
TEST_F(UiDialogsTest, ArchivePageShowsNoRadioForMinusOne)
{
    CDlgPageDObInfo page;
    page.m_CompressionButton = 1;
    page.m_DefaultCompression = -1;
    CTavPropertySheet sheet{"Properties", {&page}};
    RzPropertySheetDialog dialog(sheet);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("radio1152")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("radio1177")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("radio1155")->isChecked());
    EXPECT_FALSE(dialog.findChild<QRadioButton*>("radio1177")->isEnabled());
    dialog.findChild<QRadioButton*>("radio1158")->setChecked(true);
    EXPECT_TRUE(dialog.Confirm());
    EXPECT_EQ(page.m_CompressionButton, 2);
    UiShot(dialog, "page_archive");
}

TEST_F(UiDialogsTest, FilePageFollowsTheFileName)
{
    // The process id in the folder name keeps test runs that go on at the same time from sharing
    // files.
    const fs::path dir = fs::temp_directory_path() / ("rz_ui_file_" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* name;
        int bytes;  // -1: no file
        const char* size;
    } cases[] = {{"empty.bin", 0, "0"}, {"thousand.bin", 1000, "1,000"}, {"missing.bin", -1, "?"}};
    // An empty file and a missing one must look different. empty.bin is created with 0 bytes and
    // shows "0", while missing.bin has -1, is never written and shows "?".
    for (const Case& c : cases)
        if (c.bytes >= 0)
            std::ofstream(dir / c.name, std::ios::binary) << std::string(static_cast<size_t>(c.bytes), 'x');
    CDlgPageDObFile page;
    page.m_Path = (dir / "thousand.bin").string();
    page.m_TargetName = "build/thousand.bmx";
    CTavPropertySheet sheet{"Properties", {&page}};
    RzPropertySheetDialog dialog(sheet);
    // The size is already filled in when the dialog opens, before any change to the file name,
    // with the thousands separated: 1000 bytes read "1,000".
    EXPECT_EQ(Edit(dialog, 1221)->text(), "1,000");
    EXPECT_FALSE(Edit(dialog, 1171)->isEnabled());
    UiShot(dialog, "page_file");
    for (const Case& c : cases) {
        // Setting the text is enough to refresh the size and field 1222. Confirm is not called in
        // this loop, so the page must react to the change itself.
        Edit(dialog, 1170)->setText(QString::fromStdString((dir / c.name).string()));
        EXPECT_EQ(Edit(dialog, 1221)->text(), c.size) << c.name;
        if (c.bytes < 0)
            EXPECT_EQ(Edit(dialog, 1222)->text(), "unavailable");
        else
            EXPECT_NE(Edit(dialog, 1222)->text(), "unavailable");
    }
    fs::remove_all(dir);
}

// One member of each page is given a value that should turn up in a known field, which ties the
// member to the field's id. For the array members the index counts from zero: m_Archive[7] is the
// eighth archive and appears in edit1193.
TEST_F(UiDialogsTest, EveryCorePageRendersItsMembers)
{
    CDlgPageDObRootPaths paths;
    paths.m_BuildDir = "build/";
    CDlgPageDObRootArchives archives;
    archives.m_Archive[7] = "target/eight.wad";
    CDlgPageDObRootPrograms programs;
    programs.m_ServerArgs = "-fast";
    CDlgPageDObRootSource source;
    source.m_SourceDir[5] = "six/";
    CDlgPageDObFolder folder;
    // A number member is shown as plain text, so 3 is expected as "3" in the table below.
    folder.m_FolderIndex = 3;
    CDlgRecursiveFilter filter;
    CDlgCompressionOptions compression;
    CDlgArchiveExtract extract;
    extract.m_File = "00001002.bin";
    extract.m_ID = 1002;
    struct Case {
        CTavPropertyPage* page;
        int id;
        const char* text;
        const char* shot;
    } cases[] = {
        {&paths, 1039, "build/", "page_output"},      {&archives, 1193, "target/eight.wad", "page_archives"},
        {&programs, 1064, "-fast", "page_programs"},  {&source, 1051, "six/", "page_source"},
        {&folder, 1176, "3", "page_folder"},          {&filter, 1166, "", "dialog_recursive_filter"},
        {&compression, 1, "", "dialog_compression"}, {&extract, 1, "00001002.bin", "dialog_extract"},
    };
    for (const Case& c : cases) {
        // Each page is put in a sheet of its own, so it is the only tab and its title must be the
        // text of tab 0.
        CTavPropertySheet sheet{c.page->GetTitle(), {c.page}};
        RzPropertySheetDialog dialog(sheet);
        EXPECT_EQ(dialog.GetTabs()->tabText(0).toStdString(), c.page->GetTitle());
        QLineEdit* edit = Edit(dialog, c.id);
        ASSERT_NE(edit, nullptr) << c.shot;
        EXPECT_EQ(edit->text(), c.text) << c.shot;
        EXPECT_TRUE(dialog.Confirm()) << c.shot;
        UiShot(dialog, c.shot);
        // The sheet takes its content's size: no wrapped text is cut off.
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            // isVisible is false for a label whose window is not shown or whose tab is not the
            // current one. Such labels have no settled size and are passed over.
            if (label->wordWrap() && label->isVisible()) {
                // heightForWidth gives the height the wrapped text needs at the label's present
                // width. A smaller label would cut off its last lines.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << c.shot << ": " << label->text().toStdString();
            }
        }
    }
    // The archive names' Browse buttons stay disabled.
    CTavPropertySheet sheet{"Archives", {&archives}};
    RzPropertySheetDialog dialog(sheet);
    EXPECT_FALSE(dialog.findChild<QPushButton*>("button1194")->isEnabled());
}

// Runs the real Qt interface from the call to the returned answer. The modal hook receives each
// dialog and plays the user, so the hook has to accept, reject or click for the call to have a
// result.
TEST_F(UiDialogsTest, SheetRunsThroughTheUserInterface)
{
    CRzQtUi ui;
    TavSetUserInterface(&ui);
    CDlgPageDesignerObject page;
    CTavPropertySheet sheet{"Properties", {&page}};
    RzSetModalHook([](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("edit1168")->setText("Sky");
        dialog.accept();
    });
    EXPECT_TRUE(ui.RunPropertySheet(sheet));
    EXPECT_EQ(page.m_Name, "Sky");
    // Cancel must return false and leave the page alone. The name is set to a new value first, so
    // that "Sky" from the run before cannot hide a wrong write.
    RzSetModalHook([](QDialog& dialog) { dialog.reject(); });
    page.m_Name = "kept";
    EXPECT_FALSE(ui.RunPropertySheet(sheet));
    EXPECT_EQ(page.m_Name, "kept");
    // A message box answered through its buttons.
    RzSetModalHook([](QDialog& dialog) {
        auto& box = static_cast<QMessageBox&>(dialog);
        EXPECT_EQ(box.text(), "Delete it?");
        // The button is clicked, and accept() is not used, because a message box reports its
        // answer through the button that was pressed.
        box.button(QMessageBox::Yes)->click();
    });
    EXPECT_EQ(TavMessageBox("Delete it?", TavButtons::YesNo), TavAnswer::Yes);
    // The hook is global and would otherwise answer dialogs of later tests. The interface is put
    // back next, before the local ui goes out of scope.
    RzSetModalHook({});
    TavSetUserInterface(&m_Scripted);
}

TEST_F(UiDialogsTest, ProgressWindowShowsCaptionBarAndCancel)
{
    CRzQtUi ui;
    TavSetUserInterface(&ui);
    {
        // The progress object is owned by this inner block. Its end closes the window, which the
        // last check of the test relies on.
        std::unique_ptr<CTavProgressWindow> progress = ui.CreateProgressWindow("Linking...");
        progress->SetPosition(40);
        // Changes to the progress reach the window through the event queue, so the events must run
        // before the window is looked at.
        QCoreApplication::processEvents();
        RzProgressDialog* window = RzProgressProxy::GetLatestWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), "Linking...");  // the progress's title, not "Working..."
        EXPECT_EQ(window->GetText(), "Linking...");
        EXPECT_EQ(window->GetPosition(), 40);
        UiShot(*window, "dialog_working");
        EXPECT_FALSE(progress->IsCancelPressed());
        window->GetCancelButton()->click();
        // The click on the window is seen through the progress object, which is what a
        // long-running job asks.
        EXPECT_TRUE(progress->IsCancelPressed());
        // From a worker thread the window follows once the events ran.
        std::thread worker([&] {
            progress->SetCaption("Compiling...");
            progress->SetPosition(75);
        });
        // The thread captures progress by reference, so it is joined before anything else happens.
        // Widgets belong to the GUI thread, and its events run only after the join, which brings
        // the new text and position into the window.
        worker.join();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->GetText(), "Compiling...");
        EXPECT_EQ(window->GetPosition(), 75);
    }
    // The window is gone only after the events have run once more, so the check for null comes
    // after this call.
    QCoreApplication::processEvents();
    EXPECT_EQ(RzProgressProxy::GetLatestWindow(), nullptr);
    TavSetUserInterface(&m_Scripted);
}

// A name that is too long is refused, and an accepted one is stored in upper case: "ann" becomes
// "ANN". The check box is stored as the integer 1.
TEST_F(UiDialogsTest, UserProfileCannotBeLeftWithoutAName)
{
    RzUserProfileDialog dialog("UNKNOWN", 0);
    EXPECT_EQ(dialog.windowTitle(), "User Profile");
    dialog.GetNameEdit()->setText("TOOLONGNAME");
    EXPECT_FALSE(dialog.Confirm());
    dialog.GetNameEdit()->setText("ann");
    dialog.GetAdminCheck()->setChecked(true);
    EXPECT_TRUE(dialog.Confirm());
    EXPECT_EQ(dialog.m_Name, "ANN");
    EXPECT_EQ(dialog.m_Admin, 1);
    UiShot(dialog, "dialog_user_profile");

    // The application asks until a name is set: Cancel, then an empty name,
    // then a name.
    CRzQtUi ui;
    TavSetUserInterface(&ui);
    int shown = 0;
    // With the Qt interface installed, a refusal's message box comes through this hook as well.
    // Only the profile dialog has edit1164, which tells the two apart.
    RzSetModalHook([&shown](QDialog& d) {
        ++shown;
        if (auto* edit = d.findChild<QLineEdit*>("edit1164")) {
            if (shown == 1)
                return d.reject();
            edit->setText(shown == 2 ? "" : "bob");
            d.accept();
        } else {
            d.accept();  // the refusal's message box
        }
    });
    std::string name = "UNKNOWN";
    int admin = 0;
    // The loop repeats while the dialog was cancelled or the name is still empty or "UNKNOWN". It
    // ends because from the third call on the hook types "bob" whenever it gets the profile
    // dialog.
    while (!RzRunUserProfileDialog(name, admin) || name.empty() || name == "UNKNOWN") {
    }
    EXPECT_EQ(name, "BOB");
    // The count includes message boxes, so only a lower bound is checked: the cancel, the empty
    // name and the final name make three.
    EXPECT_GE(shown, 3);
    RzSetModalHook({});
    TavSetUserInterface(&m_Scripted);
}

// The last confirmed text is remembered outside the caller's string. The second call passes "from
// profile" again, yet the field shows "hero". The first expectation therefore holds only while no
// find text has been confirmed before this test.
TEST_F(UiDialogsTest, FindDialogKeepsTheLastConfirmedText)
{
    std::string text = "from profile";
    RzSetModalHook([](QDialog& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("edit1163")->text(), "from profile");
        d.findChild<QLineEdit*>("edit1163")->setText("hero");
        UiShot(d, "dialog_find");
        d.accept();
    });
    ASSERT_TRUE(RzRunFindDialog(text));
    EXPECT_EQ(text, "hero");
    std::string second = "from profile";
    RzSetModalHook([](QDialog& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("edit1163")->text(), "hero");
        // This text is typed and then cancelled. The third run must still show "hero", so a
        // cancelled text is not remembered.
        d.findChild<QLineEdit*>("edit1163")->setText("ignored");
        d.reject();
    });
    EXPECT_FALSE(RzRunFindDialog(second));
    RzSetModalHook([](QDialog& d) {
        EXPECT_EQ(d.findChild<QLineEdit*>("edit1163")->text(), "hero");
        d.reject();
    });
    RzRunFindDialog(second);
    RzSetModalHook({});
}

TEST_F(UiDialogsTest, TipsAboutAndStartUp)
{
    const fs::path dir = fs::temp_directory_path() / ("rz_ui_tips_" + std::to_string(getpid()));
    fs::create_directories(dir);
    CTavProfile profile((dir / "p.ini").string());
    {
        // The folder "none/" is never created, so the dialog shows its fallback text and has no
        // next tip to offer.
        RzTipDialog tips(profile, (dir / "none/").string());
        EXPECT_EQ(tips.windowTitle(), "Tip of the Day");
        EXPECT_EQ(tips.GetTipText(), "Tips file does not exist in the prescribed directory");
        EXPECT_FALSE(tips.GetNextButton()->isEnabled());
        tips.GetShowCheck()->setChecked(false);
        tips.accept();
        // The stored value is the reverse of the check box: unchecked is written as 1. The default
        // passed here is 0, so a 1 can only come from the dialog having saved it.
        EXPECT_EQ(profile.GetProfileInt("Tip", "StartUp", 0), 1);
        UiShot(tips, "dialog_tips");
    }
    RzAboutDialog about;
    EXPECT_EQ(about.windowTitle(), "About Rizuzida");
    EXPECT_EQ(about.findChild<QLabel*>("static1147")->text(), "0.7.0");
    EXPECT_TRUE(about.GetMemoryText().endsWith(" KB"));
    // The free space depends on the machine running the test, so both the normal text and the
    // fallback are accepted.
    EXPECT_TRUE(about.GetDiskText().contains("KB Free on") || about.GetDiskText() == "Unavailable");
    // The picture above the version line, drawn sharp for the screen.
    const QLabel* picture = about.findChild<QLabel*>("bitmap10001");
    ASSERT_NE(picture, nullptr);
    EXPECT_FALSE(picture->pixmap().isNull());
    // The size is compared in device-independent units. On a screen with a scale factor of 2 the
    // pixmap would hold 448 by 192 pixels and still count as 224 by 96.
    EXPECT_EQ(picture->pixmap().deviceIndependentSize().toSize(), QSize(224, 96));
    UiShot(about, "dialog_about");
    RzSplashDialog splash;
    EXPECT_EQ(splash.GetStatus(), "Starting up...");
    splash.SetStatus("Loading plug-ins...");
    EXPECT_EQ(splash.GetStatus(), "Loading plug-ins...");
    UiShot(splash, "dialog_startup");
    fs::remove_all(dir);
}

TEST_F(UiDialogsTest, MultipleFoldersValidatesInOrder)
{
    // The rows try the edges of each range: 1 and 99999 pass for the number while 0 and 100000
    // fail, 9999 passes for the start while 10000 fails, and a prefix of 32 characters passes
    // while 33 fails. The last row breaks all three rules, so its message shows which field is
    // checked first.
    struct Case {
        const char* number;
        const char* prefix;
        const char* start;
        const char* message;  // empty: accepted
    } cases[] = {
        {"1", "Folder", "0", ""},
        {"99999", "", "9999", ""},
        {"0", "Folder", "0", "Please enter an integer between 1 and 99999."},
        {"100000", "Folder", "0", "Please enter an integer between 1 and 99999."},
        {"x", "Folder", "0", "Please enter an integer."},
        {"5", "Folder", "10000", "Please enter an integer between 0 and 9999."},
        {"5", "-32-characters-long-prefix-here-", "1", ""},
        {"5", "-33-characters-long-prefix-here-!", "1", "Please enter no more than 32 characters."},
        // The number is checked first.
        {"0", "-33-characters-long-prefix-here-!", "10000", "Please enter an integer between 1 and 99999."},
    };
    for (const Case& c : cases) {
        RzMultipleFoldersDialog dialog(1, "Folder", 0);
        EXPECT_EQ(dialog.windowTitle(), "Create Multiple Folders");
        EXPECT_EQ(Edit(dialog, 1007)->text(), "1");
        EXPECT_EQ(Edit(dialog, 1129)->text(), "Folder");
        Edit(dialog, 1007)->setText(c.number);
        Edit(dialog, 1129)->setText(c.prefix);
        Edit(dialog, 1008)->setText(c.start);
        QString error;
        EXPECT_EQ(dialog.Confirm(&error), *c.message == '\0') << c.number << " " << c.prefix << " " << c.start;
        EXPECT_EQ(error.toStdString(), c.message);
        if (*c.message == '\0') {
            EXPECT_EQ(dialog.m_Number, std::atoi(c.number));
            EXPECT_EQ(dialog.m_Prefix, c.prefix);
            EXPECT_EQ(dialog.m_Start, std::atoi(c.start));
        }
    }
    // The three variables are both input and output: they fill the dialog and are overwritten only
    // when it is accepted.
    int number = 1, start = 0;
    std::string prefix = "Folder";
    RzSetModalHook([](QDialog& d) {
        UiShot(d, "dialog_multiple_folders");
        d.findChild<QLineEdit*>("edit1007")->setText("3");
        d.accept();
    });
    ASSERT_TRUE(RzRunMultipleFoldersDialog(number, prefix, start));
    EXPECT_EQ(number, 3);
    // A refusal keeps the dialog open: the caller's values stay.
    RzSetModalHook([](QDialog& d) {
        // -1 is below the range of 0 to 9999, so the accept that follows is refused, the call
        // returns false and start is still 0.
        d.findChild<QLineEdit*>("edit1008")->setText("-1");
        d.accept();
    });
    EXPECT_FALSE(RzRunMultipleFoldersDialog(number, prefix, start));
    EXPECT_EQ(start, 0);
    RzSetModalHook({});
}

TEST_F(UiDialogsTest, NewFileAndResourceCatalogs)
{
    std::string directory = "/project/pictures/";
    std::string name = "NEW";
    RzSetModalHook([](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "New File");
        EXPECT_EQ(d.findChild<QLineEdit*>("edit1230")->text(), "/project/pictures/");
        EXPECT_EQ(d.findChild<QLineEdit*>("edit1229")->text(), "NEW");
        QLineEdit* name = d.findChild<QLineEdit*>("edit1229");
        // Without this the typed keys would be added to the existing text "NEW".
        name->clear();
        // Real key events go through the field's input handling, which setText skips in part: it
        // does not run a validator and does not report an edit. The name typed in lower case must
        // come back as "DRAGON".
        QTest::keyClicks(name, "dragon");
        UiShot(d, "dialog_new_file");
        d.accept();
    });
    ASSERT_TRUE(RzRunNewFileDialog(directory, name));
    EXPECT_EQ(name, "DRAGON");
    EXPECT_EQ(directory, "/project/pictures/");
    RzSetModalHook([](QDialog& d) { d.reject(); });
    EXPECT_FALSE(RzRunNewFileDialog(directory, name));

    RzResourceCatalogsDialog catalogs;
    EXPECT_EQ(catalogs.windowTitle(), "Resource Catalogs");
    QStringList labels;
    for (QLabel* label : catalogs.findChildren<QLabel*>())
        labels << label->text();
    // The joined string checks the texts, their number and their order in one comparison.
    EXPECT_EQ(labels.join(","), "Objects,Frametables,Bitmaps,Sounds,Maps,Others");
    for (int id : {1055, 1064, 1065, 1066, 1067, 1068}) {
        auto* combo = catalogs.findChild<QComboBox*>(QString("combo%1").arg(id));
        ASSERT_NE(combo, nullptr) << id;
        EXPECT_EQ(combo->count(), 0);
    }
    auto* buttons = catalogs.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->buttons().size(), 1);
    UiShot(catalogs, "dialog_resource_catalogs");
}

}  // namespace

// This test does not use the fixture, so it sets up the application object and the user interface
// itself and clears the interface at the end.
TEST(UiStartupTest, TheProjectAndTheWindowComeBeforeTheTipAndTheTipBeforeTheUserProfile)
{
    UiApp();
    const fs::path dir = UiCopyDemo("startup");
    // Opening the project may make its folder the current one.
    const fs::path oldDir = fs::current_path();
    CRzQtUi ui;
    TavSetUserInterface(&ui);
    {
        CTavApp app;
        app.SetProfilePath((dir / "empty.ini").string());  // no user name, tips on
        app.SetUserProfileDialog(&RzRunUserProfileDialog);
        CTavStartup startup;
        startup.m_CommandLine = false;
        // With this set, InitInstance returns without asking for a user name. The question is left
        // to RzStartDesktop, so it can come after the project and the tip.
        startup.m_UserSettingsLater = true;
        ASSERT_TRUE(app.InitInstance(startup));
        EXPECT_EQ(app.GetUserName(), "UNKNOWN");  // not asked yet
        RzMainFrame frame(app, ui);
        RzSplashDialog splash;
        splash.show();
        QStringList seen;
        // Records every dialog in the order it appears, with what was already on screen at that
        // moment. The hook refers to seen, frame and splash, so it must be cleared before they go
        // out of scope.
        RzSetModalHook([&](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
                // The project's own questions (its archives are made) aside.
                if (!box->text().startsWith("Archive"))
                    seen << "box: " + box->text();
                // button() returns null for a button the box does not have, so Yes is taken where
                // it is offered and OK otherwise.
                box->button(box->button(QMessageBox::Yes) != nullptr ? QMessageBox::Yes : QMessageBox::Ok)->click();
                return;
            }
            // The three conditions are inserted as numbers, 1 for true and 0 for false, which
            // gives texts such as "project 1, window 1, start-up dialog 0".
            seen << QString("%1 (project %2, window %3, start-up dialog %4)")
                        .arg(dialog.windowTitle())
                        .arg(frame.GetProjectFrame() != nullptr)
                        .arg(frame.isVisible())
                        .arg(splash.isVisible());
            // Only the user profile dialog has this field. The tip dialog is just recorded and
            // gets no answer from the hook.
            if (QLineEdit* name = dialog.findChild<QLineEdit*>("edit1164")) {
                name->setText("tester");
                dialog.accept();
            }
        });
        RzStartDesktop(app, frame, &splash, (dir / "demo.pro").string(), (dir / "none/").string());
        RzSetModalHook({});
        // The whole list is compared, so an extra dialog, a missing one or a different order fails
        // the test.
        EXPECT_EQ(seen, (QStringList{"Tip of the Day (project 1, window 1, start-up dialog 0)",
                                     "box: Your user profile has not been set. Press OK to set it now.",
                                     "User Profile (project 1, window 1, start-up dialog 0)"}));
        EXPECT_EQ(app.GetUserName(), "TESTER");
    }
    TavSetUserInterface(nullptr);
    // The current folder may lie inside the copied project, so it is set back before that folder
    // is deleted. Otherwise later relative paths would start from a folder that no longer exists.
    fs::current_path(oldDir);
    fs::remove_all(dir);
}
