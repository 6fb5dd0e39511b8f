/*
 * Builds the desktop's start-up picture and modal dialogs in code, and runs most of the modal
 * ones. An RzRun function that takes values constructs its dialog from them, runs it through
 * RzRunModal and copies the results back only after OK, so a cancelled dialog leaves the caller's
 * variables as they were. Where input needs a check, accept is overridden to call Confirm first,
 * and the dialog closes only if that succeeds. The field dialogs give a page pointers to their own
 * members, so those members are the place where confirmed values are read.
 */
#include "RzDialogs.h"

#include "RzIcons.h"
#include "RzPages.h"
#include "RzQtUi.h"
#include "TavApp/TavApp.h"
#include "TavApp/TavTips.h"
#include "TavUserInterface.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <optional>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Subtracts half the widget's size from the middle of the usable screen area, so the widget must
// already have its final size. A 360 by 200 widget has its centre at (179, 99); on a free 1920 by
// 1080 screen, centred at (959, 539), its corner goes to (780, 440). Without a primary screen the
// widget stays where it is.
void Centre(QWidget& widget)
{
    if (QScreen* screen = QGuiApplication::primaryScreen())
        widget.move(screen->availableGeometry().center() - widget.rect().center());
}

// Typing in capitals.
void UpperCaseEdit(QLineEdit* edit)
{
    // textEdited is sent for the user's edits only, not for setText, so the setText below does not
    // call this handler again. For the same reason a text preset by the program keeps its case
    // until the user edits it.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        if (text != text.toUpper()) {
            // setText puts the caret at the end, so the position is saved first. Typing b between
            // the letters of "AC" gives "AbC" with the caret at 2; the text becomes "ABC" and the
            // caret returns to 2, ready for the next letter.
            const int caret = edit->cursorPosition();
            edit->setText(text.toUpper());
            edit->setCursorPosition(caret);
        }
    });
}

// Optional, so that an empty text confirmed by the user differs from no confirmed text at all. It
// lives as long as the process and is not saved.
std::optional<std::string> g_LastFindText;

// The OK and Cancel row of a dialog whose OK runs its own accept().
QDialogButtonBox* OkCancel(QDialog* dialog, QDialogButtonBox::StandardButtons buttons = QDialogButtonBox::Ok |
                                                                                       QDialogButtonBox::Cancel)
{
    auto* box = new QDialogButtonBox(buttons);
    // accept is virtual, so this connection reaches a derived class's override and its checks,
    // although it names QDialog's function.
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// A refused field: shown, and focused.
bool StoreOrRefuse(RzPageWidget* page, const QString& caption, QString* error)
{
    QString refusal;
    QWidget* focus = nullptr;
    // On success neither the focus nor the caller's error text is touched.
    if (page->Store(&refusal, &focus))
        return true;
    if (focus != nullptr)
        focus->setFocus();
    // The text is handed over in addition to the message box, not in place of it. A null pointer
    // means the caller does not want it.
    if (error != nullptr)
        *error = refusal;
    TavMessageBox(refusal.toStdString(), TavButtons::Ok, TavIcon::Warning, caption.toStdString());
    return false;
}

}  // namespace

// ------------------------------------------------------------ start-up

RzSplashDialog::RzSplashDialog(QWidget* parent) : QDialog(parent, Qt::SplashScreen)
{
    setObjectName("dialog201");
    auto* title = new QLabel("Qel Game Rizuzida");
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    m_pStatus = new QLabel("Starting up...");
    m_pStatus->setObjectName("static1228");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
    layout->addWidget(m_pStatus);
    // The first selector matches by class name, so renaming the class without changing this string
    // would lose the dark background behind the white text.
    setStyleSheet("RzSplashDialog { background: #203050; } QLabel { color: white; }");
    // The size has to be set before Centre, which reads it.
    resize(360, 200);
    Centre(*this);
}

// repaint draws immediately, where update would wait for the event loop. Start-up work runs before
// that loop does, so a merely scheduled paint could show the text too late.
void RzSplashDialog::SetStatus(const QString& text)
{
    m_pStatus->setText(text);
    m_pStatus->repaint();
}

QString RzSplashDialog::GetStatus() const
{
    return m_pStatus->text();
}

// ------------------------------------------------------------ tip of the day

RzTipDialog::RzTipDialog(CTavProfile& profile, const std::string& directory, QWidget* parent)
    : QDialog(parent), m_Profile(profile), m_pTips(std::make_unique<CTavTipOfTheDay>(profile, directory))
{
    setObjectName("dialog103");
    setWindowTitle("Tip of the Day");
    auto* box = new QWidget;
    // A plain child widget does not paint its own background by default; without this the white of
    // the palette below would not appear.
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    box->setPalette(palette);
    auto* heading = new QLabel("Did you know...");
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + 3);
    heading->setFont(font);
    m_pText = new QLabel;
    m_pText->setObjectName("static1004");
    m_pText->setWordWrap(true);
    m_pText->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* inner = new QVBoxLayout(box);
    inner->addWidget(heading);
    inner->addWidget(m_pText, 1);
    m_pShow = new QCheckBox("&Show Tips on StartUp");
    m_pShow->setObjectName("check1001");
    m_pShow->setChecked(m_pTips->GetShowAtStartup());
    m_pNext = new QPushButton("&Next Tip");
    m_pNext->setObjectName("button1002");
    auto* close = new QPushButton("&Close");
    // Makes Enter close the dialog rather than step to the next tip, unless the focus is on
    // another button.
    close->setDefault(true);
    connect(m_pNext, &QPushButton::clicked, this, &RzTipDialog::NextTip);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_pShow);
    buttons->addStretch();
    buttons->addWidget(m_pNext);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box, 1);
    layout->addLayout(buttons);
    resize(460, 240);
    // Needs m_pText and m_pNext, so it comes after both are made.
    Refresh();
}

// Defined here because the header only declares CTavTipOfTheDay, and the unique_ptr needs the
// complete type to delete it.
RzTipDialog::~RzTipDialog() = default;

QString RzTipDialog::GetTipText() const
{
    return m_pText->text();
}

// Brings the label and the Next button in line with m_pTips. Call it after each change of the tip,
// as NextTip does.
void RzTipDialog::Refresh()
{
    m_pText->setText(QString::fromStdString(m_pTips->GetTipText()));
    m_pNext->setEnabled(m_pTips->IsNextEnabled());
}

void RzTipDialog::NextTip()
{
    m_pTips->NextTip();
    Refresh();
}

// The Close button ends here, and this is where the check box is written to the profile; toggling
// the box alone stores nothing.
void RzTipDialog::accept()
{
    // The stored value is the reverse of the box: ticked writes 0 and cleared writes 1, so 1
    // stands for not showing the tips.
    m_Profile.WriteProfileInt("Tip", "StartUp", m_pShow->isChecked() ? 0 : 1);
    QDialog::accept();
}

// ------------------------------------------------------------ user profile

RzUserProfileDialog::RzUserProfileDialog(const std::string& name, int admin, QWidget* parent)
    : QDialog(parent), m_Name(name), m_Admin(admin)
{
    setObjectName("dialog181");
    setWindowTitle("User Profile");
    m_pName = new QLineEdit(QString::fromStdString(name));
    m_pName->setObjectName("edit1164");
    UpperCaseEdit(m_pName);
    m_pAdmin = new QCheckBox("assume administrator privileges");
    m_pAdmin->setObjectName("check1181");
    m_pAdmin->setChecked(admin != 0);
    auto* form = new QFormLayout;
    form->addRow("User name:", m_pName);
    form->addRow(m_pAdmin);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Works on a local copy of the name, so a refused entry leaves m_Name and m_Admin at their former
// values. Both members are set together once the name has passed.
bool RzUserProfileDialog::Confirm()
{
    std::string name = m_pName->text().toStdString();
    if (!TavMakeValidUserName(name)) {
        TavMessageBox("Please enter no more than 8 characters.", TavButtons::Ok, TavIcon::Warning, "User Profile");
        m_pName->setFocus();
        return false;
    }
    m_Name = name;
    m_Admin = m_pAdmin->isChecked() ? 1 : 0;
    return true;
}

// After a refusal the base accept is not called, so the dialog stays open with the name field
// focused.
void RzUserProfileDialog::accept()
{
    if (Confirm())
        QDialog::accept();
}

// The signature fits CTavApp's SetUserProfileDialog, which gets this function at start-up. There
// may be no active window then; the dialog is in that case made without a parent.
bool RzRunUserProfileDialog(std::string& name, int& admin)
{
    RzUserProfileDialog dialog(name, admin, QApplication::activeWindow());
    if (RzRunModal(dialog) != QDialog::Accepted)
        return false;
    // Read from the members that Confirm filled, not from the controls, so the caller gets the
    // checked name.
    name = dialog.m_Name;
    admin = dialog.m_Admin;
    return true;
}

// ------------------------------------------------------------ find

RzFindDialog::RzFindDialog(const std::string& text, QWidget* parent) : QDialog(parent)
{
    setObjectName("dialog178");
    setWindowTitle("Find Dialog");
    m_pEdit = new QLineEdit(QString::fromStdString(text));
    m_pEdit->setObjectName("edit1163");
    auto* form = new QFormLayout;
    form->addRow("String to find:", m_pEdit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Reads the control directly; nothing is checked, so an empty text is a possible result.
std::string RzFindDialog::GetText() const
{
    return m_pEdit->text().toStdString();
}

RzReplaceDialog::RzReplaceDialog(const QString& what, const QString& with, QWidget* parent) : QDialog(parent)
{
    setObjectName("dialog179");
    setWindowTitle("Find & Replace");
    m_pWhat = new QLineEdit(what);
    m_pWhat->setObjectName("edit1163");
    m_pWith = new QLineEdit(with);
    m_pWith->setObjectName("edit1164");
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Find..."));
    layout->addWidget(m_pWhat);
    layout->addWidget(new QLabel("...and replace it with..."));
    layout->addWidget(m_pWith);
    layout->addWidget(buttons);
}

QString RzReplaceDialog::GetWhat() const
{
    return m_pWhat->text();
}

QString RzReplaceDialog::GetWith() const
{
    return m_pWith->text();
}

RzReplaceQuestion::RzReplaceQuestion(QWidget* parent) : QDialog(parent)
{
    setObjectName("dialog180");
    setWindowTitle("Find & Replace");
    auto* row = new QHBoxLayout;
    // Indexed by Answer, so the order must match the enum: texts[2] is the button that ends the
    // dialog with Skip.
    const char* texts[] = {"&Yes", "&All", "&Skip", "A&bort"};
    for (int answer = Yes; answer <= Abort; ++answer) {
        auto* button = new QPushButton(texts[answer]);
        button->setObjectName(QString("answer%1").arg(answer));
        // Push buttons in a dialog are auto-default unless told otherwise. Switching that off for
        // the other three keeps Enter on Yes even when one of them has the focus.
        button->setAutoDefault(answer == Yes);
        button->setDefault(answer == Yes);
        // The answer is captured by value because the loop variable is gone by the time a button
        // is clicked. done ends the dialog with that number as its result.
        connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
        row->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Replace selection?"));
    layout->addLayout(row);
    // A new QDialog has the result 0, which would read as Yes here. The same clash is why reject
    // is overridden: the standard one also ends with 0.
    setResult(Abort);
}

int RzReplaceQuestion::Ask(QWidget* parent)
{
    RzReplaceQuestion question(parent);
    const int answer = RzRunModal(question);
    // A result outside 0 to 3 counts as Abort, so an unexpected end of the dialog never replaces
    // anything by way of a Yes.
    return answer >= Yes && answer <= Abort ? answer : Abort;
}

bool RzRunFindDialog(std::string& text)
{
    // The remembered text wins over the caller's. After "abc" was confirmed, a call with "xyz"
    // opens with "abc"; "xyz" would show only if nothing had been confirmed yet.
    RzFindDialog dialog(g_LastFindText.value_or(text), QApplication::activeWindow());
    if (RzRunModal(dialog) != QDialog::Accepted)
        return false;
    text = dialog.GetText();
    // Reached only after OK, so a cancelled search does not change what the next dialog offers.
    g_LastFindText = text;
    return true;
}

// ------------------------------------------------------------ about

RzAboutDialog::RzAboutDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("dialog100");
    setWindowTitle("About Rizuzida");
    auto* picture = new QLabel;
    picture->setObjectName("bitmap10001");
    picture->setPixmap(RzPicture("about", devicePixelRatioF()));
    picture->setAlignment(Qt::AlignHCenter);
    auto* title = new QLabel("Rizuzida");
    QFont font = title->font();
    font.setPointSize(font.pointSize() * 2);
    font.setBold(true);
    title->setFont(font);
    auto* version = new QLabel("0.7.0");
    version->setObjectName("static1147");
    // Sizes in 64 bits: a machine's memory or disk exceeds 4 GB.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // sysconf gives -1 on failure, hence the test of both values before they are cast to unsigned;
    // the label then shows 0 KB. Multiplying before dividing keeps it exact: 4194304 pages of 4096
    // bytes give 16777216 KB.
    const unsigned long long memoryKb =
        pages > 0 && pageSize > 0 ? static_cast<unsigned long long>(pages) * static_cast<unsigned long long>(pageSize) / 1024
                                  : 0;
    m_pMemory = new QLabel(QString("%1 KB").arg(memoryKb));
    m_pMemory->setObjectName("static1072");
    // The current directory's file system stands for the current drive.
    struct statvfs disk {};
    if (statvfs(".", &disk) == 0) {
        // f_bavail counts the blocks open to ordinary users, in units of f_frsize. With 2621440
        // blocks of 4096 bytes the result is 10485760 KB.
        const unsigned long long freeKb =
            static_cast<unsigned long long>(disk.f_bavail) * static_cast<unsigned long long>(disk.f_frsize) / 1024;
        m_pDisk = new QLabel(QString("%1 KB Free on /").arg(freeKb));
    } else {
        m_pDisk = new QLabel("Unavailable");
    }
    m_pDisk->setObjectName("static1073");
    auto* group = new QGroupBox("System information");
    auto* form = new QFormLayout(group);
    form->addRow("Physical memory:", m_pMemory);
    form->addRow("Disk space:", m_pDisk);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addWidget(group);
    layout->addWidget(buttons);
}

QString RzAboutDialog::GetMemoryText() const
{
    return m_pMemory->text();
}

QString RzAboutDialog::GetDiskText() const
{
    return m_pDisk->text();
}

// ------------------------------------------------------------ resource catalogs

RzResourceCatalogsDialog::RzResourceCatalogsDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName("dialog148");
    setWindowTitle("Resource Catalogs");
    // The number becomes part of the combo box's object name, such as "combo1055", and the order
    // of the entries decides their place in the grid.
    static const struct {
        int id;
        const char* label;
    } lists[] = {{1055, "Objects"}, {1064, "Frametables"}, {1066, "Bitmaps"},
                 {1065, "Sounds"},  {1067, "Maps"},        {1068, "Others"}};
    auto* grid = new QGridLayout;
    int index = 0;
    for (const auto& list : lists) {
        auto* label = new QLabel(list.label);
        auto* combo = new QComboBox;
        combo->setObjectName(QString("combo%1").arg(list.id));
        combo->setMinimumWidth(150);
        // Two lists stand side by side, each taking two grid rows, label above box. Index 3,
        // "Sounds", gives 3 / 2 * 2 = 2, so its label is in row 2, column 1, and its box in row 3.
        grid->addWidget(label, (index / 2) * 2, index % 2);
        grid->addWidget(combo, (index / 2) * 2 + 1, index % 2);
        ++index;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addStretch();
    layout->addWidget(OkCancel(this, QDialogButtonBox::Ok));
}

void RzRunResourceCatalogsDialog()
{
    RzResourceCatalogsDialog dialog;
    RzRunModal(dialog);
}

// ------------------------------------------------------------ new file

RzFieldDialog::RzFieldDialog(QWidget* parent) : QDialog(parent), m_pPage(new RzPageWidget(nullptr)) {}

// A derived constructor calls this last, once its fields are on the page, so that Load covers them
// all. The page is made without a parent; adding it to this layout makes the dialog its owner.
void RzFieldDialog::FinishFields()
{
    m_pPage->Load();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pPage);
    layout->addWidget(OkCancel(this));
}

// The window title serves as the caption of the refusal, so it should be set before the dialog is
// confirmed.
bool RzFieldDialog::Confirm(QString* error)
{
    return StoreOrRefuse(m_pPage, windowTitle(), error);
}

void RzFieldDialog::accept()
{
    if (Confirm())
        QDialog::accept();
}

RzNewFileDialog::RzNewFileDialog(const std::string& directory, const std::string& name, QWidget* parent)
    : RzFieldDialog(parent), m_Directory(directory), m_Name(name)
{
    setObjectName("dialog203");
    setWindowTitle("New File");
    // Wide enough for the texts' own line breaks.
    setMinimumWidth(440);
    m_pPage->AddNote("Please enter a resource name. The name will be used to \nautomatically generate a file name, "
                     "resource name and \nresource ID-name.");
    // The page gets the address of the member, not a copy. The member was initialised before this
    // body runs, so Load finds the caller's preset there, and after OK the same member holds the
    // user's entry.
    m_pPage->AddString("", &m_Name, 1229, false, true);
    m_pPage->AddNote("Please specify the directory in which the file should\nbe created (default is the project's "
                     "source directory):");
    m_pPage->AddString("", &m_Directory, 1230);
    FinishFields();
}

bool RzRunNewFileDialog(std::string& directory, std::string& name)
{
    RzNewFileDialog dialog(directory, name);
    if (RzRunModal(dialog) != QDialog::Accepted)
        return false;
    // Safe to read here because accept lets the dialog end as Accepted only after the page has
    // stored its fields.
    directory = dialog.m_Directory;
    name = dialog.m_Name;
    return true;
}

// ------------------------------------------------------------ several folders

RzMultipleFoldersDialog::RzMultipleFoldersDialog(int number, const std::string& prefix, int start, QWidget* parent)
    : RzFieldDialog(parent), m_Number(number), m_Prefix(prefix), m_Start(start)
{
    setObjectName("dialog172");
    setWindowTitle("Create Multiple Folders");
    m_pPage->AddNote("Folders will be created with a common prefix and a subsequent 3-digit index number");
    // The last two numbers are the limits of the entry, so 0 folders is outside the range while a
    // start index of 0 below is within it.
    m_pPage->AddInt("Number of folders:", &m_Number, 1007, 1, 99999);
    m_pPage->AddString("Description prefix:", &m_Prefix, 1129, false, false, 32);
    m_pPage->AddInt("Start with:", &m_Start, 1008, 0, 9999);
    FinishFields();
}

bool RzRunMultipleFoldersDialog(int& number, std::string& prefix, int& start)
{
    RzMultipleFoldersDialog dialog(number, prefix, start);
    if (RzRunModal(dialog) != QDialog::Accepted)
        return false;
    // All three values are copied together after OK; a cancel returns above with none of them
    // changed.
    number = dialog.m_Number;
    prefix = dialog.m_Prefix;
    start = dialog.m_Start;
    return true;
}
