/*
 * Turns a property page object into a Qt form and moves values between the two. RzCreatePageWidget
 * picks a build function by the page's dynamic type; that function adds rows, and a row with a
 * value leaves a binding of load, store and control. Load fills the controls once the rows exist,
 * and Store runs the bindings in the order they were added until one refuses.
 * RzPropertySheetDialog shows one such widget per page on tabs and stores them all before OK
 * closes it. Many bindings keep raw pointers into the page, so the page must outlive its widget.
 */
#include "RzPages.h"

#include "RzIcons.h"

#include "ArchView/ArchiveMaintenance.h"
#include "Extprog/FileOps.h"
#include "ProjView/ArchiveBuffer.h"
#include "ProjView/DObPages.h"
#include "ProjView/Names.h"
#include "RzQtUi.h"
#include "TavPluginPage.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <clocale>
#include <ctime>
#include <sys/stat.h>

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Typing in capitals: lower-case letters turn upper-case as they are typed.
void TypeInCapitals(QLineEdit* edit)
{
    // textEdited reports the user's typing and not setText, so the setText below does not call
    // this again, and a loaded value keeps its case until the user edits it.
    QObject::connect(edit, &QLineEdit::textEdited, edit, [edit](const QString& text) {
        if (text != text.toUpper()) {
            // setText moves the caret to the end, which would throw the user there when typing in
            // the middle of the text.
            const int caret = edit->cursorPosition();
            edit->setText(text.toUpper());
            edit->setCursorPosition(caret);
        }
    });
}

// The button a radio field's text ("2 (autodetect)", "-1 (use default)")
// selects among `count` buttons whose last one is "use default"; -1 for none.
int RadioIndexOf(const std::string& text, int count)
{
    int value = 0;
    // Without a blank, find gives npos and substr takes the whole text, so a bare "2" is read like
    // "2 (autodetect)".
    const size_t blank = text.find(' ');
    if (!TavParseInt(text.substr(0, blank), &value))
        return -1;
    if (value == -1)
        return count - 1;
    // The last button stands for -1 alone, so its own index is refused as a value: with three
    // buttons 0 and 1 select the first two, -1 selects index 2, and the text "2" selects none.
    return value >= 0 && value < count - 1 ? value : -1;
}

// The class library's standard refusals of numeric and text fields.
QString IntegerRangeMessage(long long minimum, long long maximum)
{
    return QString("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum);
}

// Accepts blanks around the number and both limits themselves. On refusal it fills `error` and
// leaves `value` as it was, so callers assign their member only after a true result.
bool ParseInteger(const QString& text, long long minimum, long long maximum, long long* value, QString* error)
{
    bool ok = false;
    const long long parsed = text.trimmed().toLongLong(&ok);
    // A number too large for long long fails here as well and gets the plain message, not the one
    // with the range.
    if (!ok) {
        *error = "Please enter an integer.";
        return false;
    }
    if (parsed < minimum || parsed > maximum) {
        *error = IntegerRangeMessage(minimum, maximum);
        return false;
    }
    *value = parsed;
    return true;
}

// Size, date and attribute flag of the file page, from the file system.
struct FileInformation {
    // These values stand when there is no file to ask: the page then shows "?" and "unavailable"
    // and no read-only mark.
    std::string size = "?";
    std::string date = "unavailable";
    int attributes = 0;
};

FileInformation ReadFileInformation(const std::string& path)
{
    FileInformation info;
    struct stat status {};
    // An empty path and a failing stat both return the defaults, so half-typed names can be looked
    // up without an error.
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return info;
    info.size = RzGroupThousands(static_cast<uint64_t>(status.st_size));
    // The date in the "C" locale whatever the user's is.
    std::tm local {};
    localtime_r(&status.st_mtime, &local);
    char text[128];
    // newlocale may fail and return null; the date is then written in the program's current
    // locale, and there is nothing to free.
    locale_t c = newlocale(LC_TIME_MASK, "C", nullptr);
    std::size_t length = c != nullptr ? strftime_l(text, sizeof text, "%A, %B %d, %Y", &local, c)
                                      : std::strftime(text, sizeof text, "%A, %B %d, %Y", &local);
    if (c != nullptr)
        freelocale(c);
    // The length is taken from strftime because it returns 0 when the text does not fit, and the
    // buffer's content is then undefined.
    info.date.assign(text, length);
    // Read-only for the user is what the attribute byte reported.
    info.attributes = (status.st_mode & S_IWUSR) == 0 ? 1 : 0;
    return info;
}

// The rows name fields by key, and AddField looks them up in the list the widget took from the
// page; the page object itself is not needed here.
void BuildGeneral(RzPageWidget& w, CDlgPageDesignerObject& p)
{
    (void)p;
    w.AddField("ID:", "ID", 1170);
    TypeInCapitals(w.AddField("ID-Name:", "IDName", 1169));
    w.AddField("Name:", "Name", 1168);
}

void BuildFolder(RzPageWidget& w, CDlgPageDObFolder& p)
{
    (void)p;
    w.AddField("Folder index:", "FolderIndex", 1176);
    w.AddNote(CDlgPageDObFolder::hint);
}

void BuildFile(RzPageWidget& w, CDlgPageDObFile& p)
{
    // The file information belongs to the widget: the page object keeps the
    // path only.
    auto info = std::make_shared<FileInformation>(ReadFileInformation(p.m_Path));
    // AddString and AddCheck bind to plain pointers, so these values need a home outside this
    // function. The refresh closure holds them by shared pointer, and the connection to the
    // filename edit keeps that closure for as long as the widget and the edit exist.
    auto size = std::make_shared<std::string>();
    auto date = std::make_shared<std::string>();
    auto flag = std::make_shared<int>(0);
    QLineEdit* name = w.AddField("Filename:", "Path", 1170);
    w.AddField("Target:", "Target", 1171);
    w.BeginGroup("File information:");
    QLineEdit* dateEdit = w.AddString("", date.get(), 1222, true);
    QLineEdit* sizeEdit = w.AddString("Size:", size.get(), 1221, true);
    w.AddCheck("read- only", flag.get(), 1223);
    w.EndGroup();
    RzPageWidget* page = &w;
    // Reads the file anew and writes both the bound values and the controls, since the bindings
    // themselves run only at Load and Store.
    auto refresh = [info, size, date, flag, sizeEdit, dateEdit, page](const std::string& path) {
        *info = ReadFileInformation(path);
        *size = info->size;
        *date = info->date;
        *flag = info->attributes;
        sizeEdit->setText(Q(*size));
        dateEdit->setText(Q(*date));
        // AddCheck returns no pointer, so the box is found by the object name AddCheck gave it,
        // built from the id 1223.
        if (auto* check = page->findChild<QCheckBox*>("check1223"))
            check->setChecked(*flag != 0);
    };
    *size = info->size;
    *date = info->date;
    *flag = info->attributes;
    // textChanged also fires for setText, so a browsed or loaded path refreshes the information
    // like a typed one. Loading an empty path changes nothing and sends no signal; the values
    // copied just above cover that case.
    QObject::connect(name, &QLineEdit::textChanged, &w, [refresh](const QString& text) { refresh(text.toStdString()); });
    w.AddButton("Browse...", 1174, [&p, name] {
        std::string path = name->text().toStdString();
        // The chosen path goes into the edit alone. The page receives it at Store, through the
        // same checks as a typed one.
        if (BrowseForFilename(path, nullptr, p.m_DefaultExtension.c_str(), p.m_Filter.c_str()))
            name->setText(Q(path));
    });
    w.AddButton("Delete!", 1175, [&p, name] {
        // The button acts on the path now in the edit, which the page does not have until Store,
        // so it is copied over first. Cancelling the sheet later does not bring the former m_Path
        // back.
        p.m_Path = name->text().toStdString();
        DeleteSourceFile(p.m_Path);
    });
    w.AddButton("Remove!", 1176, [&p, name] {
        // Copied ahead of Store for the same reason as for Delete.
        p.m_Path = name->text().toStdString();
        MoveFileToUnused(p.m_Path);
    });
}

void BuildInfo(RzPageWidget& w, CDlgPageDObInfo& p)
{
    w.AddField("Target archive:", "ArchiveIndex", 1175);
    w.AddNote(CDlgPageDObInfo::hint);
    // With defaults the row shows the field's effective value; without them it shows a plain
    // number of the page. The full int range is harmless there, because a read-only row is not
    // parsed.
    if (p.m_HasDefaults)
        w.AddEffective("Default:", "ArchiveIndex", 1176);
    else
        w.AddInt("Default:", &p.m_DefaultArchiveIndex, 1176, INT32_MIN, INT32_MAX, true);
    // The three choices store as 0, 1 and -1. The second list names the two disabled buttons that
    // show the value in effect; "use default" has no counterpart among them.
    w.AddRadioField("Compression", "Compression", {{1187, "uncompressed"}, {1152, "compressed"}, {1158, "use default"}},
                    {1177, 1155});
}

void BuildRecursiveFilter(RzPageWidget& w, CDlgRecursiveFilter& p)
{
    w.BeginGroup("Resource filter");
    // m_FilterType holds the position in this list, 0 for the ID-Name and 1 for the filename, so
    // reordering the buttons changes the meaning of the value.
    w.AddRadios("", {{1216, "ID-Name:"}, {1217, "Filename:"}}, &p.m_FilterType);
    w.AddString("ID-Name filter:", &p.m_IDNameFilter, 1219, false, true);
    w.AddString("Filename filter:", &p.m_FileNameFilter, 1165, true);
    w.AddNote("Any resource matching the chosen filter string will be run through the program given below. "
              "Use '*' and '?' as wildcards.");
    w.EndGroup();
    w.BeginGroup("Program to execute");
    QLineEdit* executable = w.AddString("Executable:", &p.m_Executable, 1166);
    // The edit is captured by pointer and lives as long as the button, since both belong to the
    // page widget. The path reaches m_Executable at Store.
    w.AddButton("Browse...", 1218, [executable] {
        std::string path = executable->text().toStdString();
        if (BrowseForFilename(path, nullptr, "exe", TAV_PROGRAM_FILTER))
            executable->setText(Q(path));
    });
    w.AddString("Arguments:", &p.m_Arguments, 1167);
    w.AddNote("The executable will be run on all matching resources. Use the following tokens to include special "
              "strings:\n$1 =  resource file name (with extension)\n$2 =  resource file name (without extension)\n"
              "$3 =  ID-Name\n$4 =  binary target file name (with extension)\n"
              "$5 =  binary target file name (without extension)");
    w.EndGroup();
}

// These rows bind straight to the page's members and not through its keyed fields, so Store writes
// the members without a setter that could refuse.
void BuildRootPaths(RzPageWidget& w, CDlgPageDObRootPaths& p)
{
    w.BeginGroup("Output directories");
    w.AddString("Build:", &p.m_BuildDir, 1039);
    w.AddButton("Browse...", 1040);
    w.AddNote("All intermediate build files generated by compilation.");
    w.AddString("Target:", &p.m_TargetDir, 1041);
    w.AddButton("Browse...", 1042);
    w.AddNote("All generated output files (.wad files).");
    w.AddString("Headers:", &p.m_HeaderDir, 1047);
    w.AddButton("Browse...", 1048);
    w.AddNote("All generated resource header files (.h files).");
    w.EndGroup();
    w.BeginGroup("Central directory");
    w.AddString("Central:", &p.m_CentralDir, 1049);
    w.AddButton("Browse...", 1050);
    w.AddNote("Any centrally stored data (user logs etc.)");
    w.EndGroup();
}

void BuildRootArchives(RzPageWidget& w, CDlgPageDObRootArchives& p)
{
    // The ids need a table because they are not evenly spaced: 1177 is followed by 1181. Each
    // button takes the id after its edit's, so 1177 goes with 1178.
    static const int edits[8] = {1177, 1181, 1183, 1185, 1187, 1189, 1191, 1193};
    for (int i = 0; i < 8; ++i) {
        w.AddString(QString("#%1:").arg(i + 1), &p.m_Archive[i], edits[i]);
        w.AddButton("Browse...", edits[i] + 1)->setEnabled(false);
    }
}

void BuildRootPrograms(RzPageWidget& w, CDlgPageDObRootPrograms& p)
{
    // Makes the click action for one edit. The closure keeps the extension and filter as raw
    // pointers and runs long after this function has returned, so they must point to text that
    // lasts, such as literals.
    auto browse = [](QLineEdit* edit, const char* extension, const char* filter) {
        return [edit, extension, filter] {
            std::string path = edit->text().toStdString();
            if (BrowseForFilename(path, nullptr, extension, filter))
                edit->setText(Q(path));
        };
    };
    static const char* const iniFilter = "Configuration files (*.ini)|*.ini|All files (*.*)|*.*||";
    w.BeginGroup("Remote monitor");
    QLineEdit* monitor = w.AddString(".exe file:", &p.m_MonitorExecutable, 1077);
    w.AddButton("Browse...", 1078, browse(monitor, "exe", TAV_PROGRAM_FILTER));
    w.EndGroup();
    w.BeginGroup("Server");
    QLineEdit* server = w.AddString(".exe file:", &p.m_ServerExecutable, 1063);
    w.AddButton("Browse...", 1068, browse(server, "exe", TAV_PROGRAM_FILTER));
    QLineEdit* ini = w.AddString(".ini file:", &p.m_ServerIniFile, 1066);
    w.AddButton("Browse...", 1071, browse(ini, "ini", iniFilter));
    w.AddButton("Edit", 1072);
    w.AddString("Options:", &p.m_ServerArgs, 1064);
    w.EndGroup();
}

void BuildRootSource(RzPageWidget& w, CDlgPageDObRootSource& p)
{
    // Edit and button ids are paired by position in two tables, because the button's id is not at
    // a fixed distance: 1036 goes with 1035, but 1043 with 1044.
    static const int edits[6] = {1036, 1043, 1045, 1047, 1049, 1051};
    static const int buttons[6] = {1035, 1044, 1046, 1048, 1050, 1052};
    w.BeginGroup("Input directories");
    for (int i = 0; i < 6; ++i) {
        w.AddString(QString("Source%1:").arg(i + 1), &p.m_SourceDir[i], edits[i]);
        w.AddButton("Browse...", buttons[i]);
    }
    w.EndGroup();
    w.AddNote("These directrories will be used as prefixes to generate relative path-names for all resource files. "
              "You can then change the location of all files of a source group simply by changing the prefix. This "
              "is useful for multi-language projects.");
}

void BuildCompression(RzPageWidget& w, CDlgCompressionOptions& p)
{
    w.AddNote(CDlgCompressionOptions::Explanation());
    w.AddString("Output directory:", &p.m_OutputDirectory, 1);
    w.AddString("Output filename:", &p.m_OutputFilename, 2);
}

void BuildArchiveProperties(RzPageWidget& w, CDlgArchiveProperties& p)
{
    // The rows bind to strings, but the page holds numbers, so the converted texts need storage
    // that lasts as long as the bindings. The destroyed signal comes from the QObject base, after
    // the widget's own members with their bindings are gone, so nothing reads the strings once
    // they are deleted.
    auto* index = new std::string(std::to_string(p.m_Index));
    auto* range = new std::string(std::to_string(p.m_FirstID) + " -> " + std::to_string(p.m_LastID));
    QObject::connect(&w, &QObject::destroyed, [index, range] {
        delete index;
        delete range;
    });
    // All rows of this page are read-only: Load fills them and Store passes over them without
    // writing a member.
    w.AddString("Directory:", &p.m_Directory, 1, true);
    w.AddString("Filename:", &p.m_Filename, 2, true);
    w.AddString("Index:", index, 3, true);
    w.AddUnsigned("Intern:", &p.m_Intern, 4, true);
    w.AddUnsigned("Entries:", &p.m_Entries, 5, true);
    w.AddString("Resource IDs:", range, 6, true);
    w.AddString("MByte", &p.m_Size, 7, true);
    w.AddUnsigned("Version:", &p.m_Version, 8, true);
    w.AddString("byte/ entry", &p.m_BytesPerEntry, 9, true);
}

void BuildArchiveUpdate(RzPageWidget& w, CDlgArchiveUpdate& p)
{
    w.AddString("File to update from:", &p.m_File, 1);
    // AddUnsigned takes 0 to 4294967295; a negative or larger number is refused at Store and m_ID
    // keeps its value.
    w.AddUnsigned("Resource ID to update:", &p.m_ID, 2);
    w.AddCheck("Assume file has standard link header", &p.m_LinkHeader, 3);
}

void BuildArchiveExtract(RzPageWidget& w, CDlgArchiveExtract& p)
{
    w.AddString("File to extract to:", &p.m_File, 1);
    w.AddUnsigned("Resource ID to extract:", &p.m_ID, 2);
    w.AddCheck("Prepend file with standard link header", &p.m_LinkHeader, 3);
}

// A plug-in's page: its controls as the plug-in lists them, exchanged
// through the page's fields. A button lets the page act on its fields' values
// and shows them again.
void BuildPluginPage(RzPageWidget& w, CTavPluginPage& p)
{
    // The controls come as a flat list in which a group has a start but no end. A group therefore
    // runs to the next group box or to the end of the list, and groups do not nest.
    bool inGroup = false;
    const std::vector<CTavPageControl> controls = p.GetControls();
    for (size_t i = 0; i < controls.size(); ++i) {
        const CTavPageControl& control = controls[i];
        switch (control.m_Kind) {
        case CTavPageControl::groupBox:
            if (inGroup)
                w.EndGroup();
            w.BeginGroup(control.m_Label);
            inGroup = true;
            break;
        case CTavPageControl::label: w.AddNote(control.m_Label); break;
        case CTavPageControl::picture: w.AddPicture(control.m_Label); break;
        case CTavPageControl::edit:
            // A control without a field is looked up under the empty key; if the page has no field
            // of that key, AddField leaves the edit disabled and unbound.
            w.AddField(control.m_Label, control.m_Field != nullptr ? control.m_Field : "", control.m_ID);
            break;
        case CTavPageControl::readOnly:
            w.AddEffective(control.m_Label, control.m_Field != nullptr ? control.m_Field : "", control.m_ID);
            break;
        case CTavPageControl::button: {
            RzPageWidget* widget = &w;
            // The id is copied because the closure outlives the local list of controls that
            // `control` refers to.
            const int id = control.m_ID;
            w.AddButton(control.m_Label, id, [widget, &p, id] {
                QString error;
                QWidget* focus = nullptr;
                // The page must hold what the user has typed before the button acts on it. If a
                // value is refused, the user is told and the button does nothing more, though
                // values ahead of the refused one are already stored.
                if (!widget->Store(&error, &focus)) {
                    TavMessageBox(error.toStdString(), TavButtons::Ok, TavIcon::Warning);
                    if (focus != nullptr)
                        focus->setFocus();
                    return;
                }
                p.OnButton(id);
                // The action may have changed the page's values, so the controls are filled again.
                widget->Load();
            });
            break;
        }
        case CTavPageControl::radio: {
            // The run of buttons of one field.
            std::vector<std::pair<int, QString>> buttons;
            const char* key = control.m_Field != nullptr ? control.m_Field : "";
            // Advances the outer loop's index over neighbouring radio controls with the same
            // field. The names are compared as text, since equal names may sit at different
            // addresses. A different field or another kind of control ends the run.
            for (; i < controls.size() && controls[i].m_Kind == CTavPageControl::radio &&
                   std::string(controls[i].m_Field != nullptr ? controls[i].m_Field : "") == key;
                 ++i)
                buttons.emplace_back(controls[i].m_ID, controls[i].m_Label);
            // The inner loop stops one past the run and the outer loop adds one more. For buttons
            // at 2 to 4 it stops at 5, goes back to 4, and the outer step lands on 5 again, so the
            // next control is not skipped.
            --i;
            // The last button of the run stores -1 and not its position, so a plug-in has to list
            // its "use default" choice last.
            w.AddRadioField("", key, buttons);
            break;
        }
        }
    }
    if (inGroup)
        w.EndGroup();
}

// Builds the page if it is a T and tells whether it was, so that calls can be chained with ||. A
// null page fails the cast and builds nothing.
template <class T, class Build>
bool TryBuild(RzPageWidget& widget, CTavPropertyPage* page, Build build)
{
    if (T* typed = dynamic_cast<T*>(page)) {
        build(widget, *typed);
        return true;
    }
    return false;
}

}  // namespace

std::string RzGroupThousands(uint64_t value)
{
    std::string digits = std::to_string(value);
    std::string out;
    const size_t count = digits.size();
    for (size_t i = 0; i < count; ++i) {
        // A comma goes wherever a multiple of three digits is left: 1234567 gets one with six left
        // and one with three left, giving 1,234,567. The test for i > 0 keeps 123456 from starting
        // with a comma.
        if (i > 0 && (count - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Takes the page's field list once; fields the page might add later are not seen. A null page is
// allowed and gives a widget without fields.
RzPageWidget::RzPageWidget(CTavPropertyPage* page, QWidget* parent)
    : QWidget(parent), m_pPage(page), m_pLayout(new QVBoxLayout(this)),
      m_Fields(page != nullptr ? page->GetFields() : std::vector<CTavPageField>())
{
}

QFormLayout* RzPageWidget::Form()
{
    // The form is made when the first row needs it, inside the open group or else on the page
    // itself. BeginGroup and EndGroup only drop the pointer; the layouts keep their place and
    // their owner.
    if (m_pForm == nullptr) {
        m_pForm = new QFormLayout;
        if (m_pGroup != nullptr)
            static_cast<QVBoxLayout*>(m_pGroup->layout())->addLayout(m_pForm);
        else
            m_pLayout->addLayout(m_pForm);
    }
    return m_pForm;
}

void RzPageWidget::BeginGroup(const QString& title)
{
    m_pGroup = new QGroupBox(title);
    m_pGroup->setLayout(new QVBoxLayout);
    m_pLayout->addWidget(m_pGroup);
    // Without this the next row would land in the form above the group box.
    m_pForm = nullptr;
}

void RzPageWidget::EndGroup()
{
    m_pGroup = nullptr;
    // The next row starts a new form below the group, so rows keep the order in which they were
    // added.
    m_pForm = nullptr;
}

// Binds an edit to a string the caller owns, which must stay valid as long as the widget does. The
// id becomes the object name, such as "edit1170", by which the control can be found.
QLineEdit* RzPageWidget::AddString(const QString& label, std::string* member, int id, bool readOnly, bool upperCase,
                                   int maxLength)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("edit%1").arg(id));
    edit->setEnabled(!readOnly);
    if (upperCase)
        TypeInCapitals(edit);
    Form()->addRow(label, edit);
    m_Bindings.push_back({[edit, member] { edit->setText(Q(*member)); },
                          [this, label, edit, member, readOnly, maxLength](QString* error) {
                              // A value that is merely shown is not written back, and neither the
                              // length nor the content is checked.
                              if (readOnly)
                                  return true;
                              // A negative limit means none. The length is counted in UTF-16
                              // units, as QString does.
                              if (maxLength >= 0 && edit->text().size() > maxLength) {
                                  *error = QString("Please enter no more than %1 characters.").arg(maxLength);
                                  return false;
                              }
                              const std::string text = edit->text().toStdString();
                              // The member is assigned after this check, so a refused text leaves
                              // the old value in place.
                              if (!Storable(label, text, error))
                                  return false;
                              *member = text;
                              return true;
                          },
                          edit});
    return edit;
}

// Gives the first field with this key, or null. The pointer leads into m_Fields, and callers copy
// the field before putting it into a closure.
const CTavPageField* RzPageWidget::Field(const char* key) const
{
    for (const CTavPageField& field : m_Fields)
        if (field.key == key)
            return &field;
    return nullptr;
}

bool RzPageWidget::Storable(const QString& label, const std::string& text, QString* error) const
{
    // The check applies to values that go into the project file; RzCreatePageWidget switches it
    // off for the dialogs whose values do not. It is read at Store, not when a row is added.
    if (!m_ProjectValues)
        return true;
    // An empty answer means the value can be stored; otherwise it is the end of the sentence shown
    // to the user.
    const std::string problem = CArchiveBuffer::TokenValueProblem(text);
    if (problem.empty())
        return true;
    // The row's label names the value in the message: "Build:" becomes "Build", and a row without
    // a label is called "value".
    QString what = label.trimmed();
    if (what.endsWith(':'))
        what.chop(1);
    if (what.isEmpty())
        what = "value";
    *error = QString("The %1 cannot be stored in the project file: it %2.").arg(what, Q(problem));
    return false;
}

// Binds an edit to a field of the page through its get and set functions, so the page can convert
// or refuse a value, which AddString cannot do.
QLineEdit* RzPageWidget::AddField(const QString& label, const char* key, int id)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("edit%1").arg(id));
    Form()->addRow(label, edit);
    const CTavPageField* found = Field(key);
    // A key the page does not know leaves a disabled, empty edit without a binding, so Load and
    // Store pass it by.
    if (found == nullptr) {
        edit->setEnabled(false);
        return edit;
    }
    // The closures below hold this copy and so do not depend on the widget's list.
    const CTavPageField field = *found;
    // A field without a set function can be read but not changed.
    edit->setEnabled(static_cast<bool>(field.set));
    m_Bindings.push_back({[edit, field] { edit->setText(Q(field.get())); },
                          [this, edit, field](QString* error) {
                              if (!field.set)
                                  return true;
                              const std::string text = edit->text().toStdString();
                              if (!Storable(Q(field.key), text, error))
                                  return false;
                              std::string refusal;
                              // The page has the last word on the value, and its own text is what
                              // the user reads when it refuses.
                              if (!field.set(text, &refusal)) {
                                  *error = Q(refusal);
                                  return false;
                              }
                              return true;
                          },
                          edit});
    return edit;
}

QLineEdit* RzPageWidget::AddEffective(const QString& label, const char* key, int id)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("edit%1").arg(id));
    edit->setEnabled(false);
    Form()->addRow(label, edit);
    if (const CTavPageField* found = Field(key)) {
        const CTavPageField field = *found;
        // Shows the value in effect, or the stored one if the field has no effective function. The
        // row is for display, so its store step accepts without doing anything.
        m_Bindings.push_back({[edit, field] { edit->setText(Q(field.effective ? field.effective() : field.get())); },
                              [](QString*) { return true; }, edit});
    }
    return edit;
}

// Shows a field as radio buttons whose position is the value, except that the last one means -1.
// The field's value in effect may stand beside them in a second, disabled column.
void RzPageWidget::AddRadioField(const QString& group, const char* key,
                                 const std::vector<std::pair<int, QString>>& buttons,
                                 const std::vector<int>& effectiveIds)
{
    const CTavPageField* found = Field(key);
    auto name = [key](const char* prefix, int id, size_t index) {
        // Buttons without an id are named by key and position, since several would otherwise share
        // the name "radio0": the second one of Compression would be "radioCompression_1".
        return id != 0 ? QString("%1%2").arg(prefix).arg(id) : QString("%1%2_%3").arg(prefix, key).arg(index);
    };
    auto* box = new QGroupBox(group);
    auto* layout = new QHBoxLayout(box);
    auto* own = new QVBoxLayout;
    layout->addLayout(own);
    std::vector<QRadioButton*> radios;
    for (size_t i = 0; i < buttons.size(); ++i) {
        auto* radio = new QRadioButton(buttons[i].second);
        radio->setObjectName(name("radio", buttons[i].first, i));
        // Both columns have the same parent, so Qt's own exclusion would let only one button of
        // the two columns be on. It would also prevent the state with none checked, which stands
        // for a value that matches no choice.
        radio->setAutoExclusive(false);
        radio->setEnabled(found != nullptr && found->set);
        own->addWidget(radio);
        radios.push_back(radio);
    }
    // Replaces that exclusion within the one column. Switching another button off sends
    // toggled(false), which does nothing here, so the calls do not go round in circles.
    for (QRadioButton* radio : radios)
        connect(radio, &QRadioButton::toggled, box, [radio, radios](bool on) {
            if (on)
                for (QRadioButton* other : radios)
                    if (other != radio)
                        other->setChecked(false);
        });
    // The value in effect: the choices but "use default", disabled.
    std::vector<QRadioButton*> shown;
    // The second column appears if the caller gives ids for it or the field can tell its effective
    // value.
    if (!effectiveIds.empty() || (found != nullptr && found->effective)) {
        auto* column = new QVBoxLayout;
        layout->addLayout(column);
        // Leaves out the last choice. Written as i + 1 < size because size() - 1 would wrap round
        // for an empty list.
        for (size_t i = 0; i + 1 < buttons.size(); ++i) {
            auto* radio = new QRadioButton(buttons[i].second);
            // Buttons with a given id are named like the others, such as "radio1177"; those beyond
            // the list become "effective" with key and position.
            radio->setObjectName(name(i < effectiveIds.size() ? "radio" : "effective",
                                      i < effectiveIds.size() ? effectiveIds[i] : 0, i));
            radio->setAutoExclusive(false);
            radio->setEnabled(false);
            column->addWidget(radio);
            shown.push_back(radio);
        }
        column->addStretch();
    }
    Form()->addRow(box);
    // Without a field the buttons stay visible but disabled, and nothing is bound.
    if (found == nullptr)
        return;
    const CTavPageField field = *found;
    const int count = static_cast<int>(buttons.size());
    m_Bindings.push_back({[radios, shown, field, count] {
                              // A text that fits no button gives -1, which equals no position, so
                              // all buttons are switched off.
                              const int own = RadioIndexOf(field.get(), count);
                              for (size_t i = 0; i < radios.size(); ++i)
                                  radios[i]->setChecked(static_cast<int>(i) == own);
                              // An effective value of -1 maps to the last choice, which this
                              // column lacks, so no button is lit.
                              const int effective = field.effective ? RadioIndexOf(field.effective(), count) : -1;
                              for (size_t i = 0; i < shown.size(); ++i)
                                  shown[i]->setChecked(static_cast<int>(i) == effective);
                          },
                          [radios, field, count](QString* error) {
                              if (!field.set)
                                  return true;
                              // With no button checked the set function is not called, and the
                              // field keeps a value the buttons cannot show.
                              for (int i = 0; i < count; ++i)
                                  if (radios[static_cast<size_t>(i)]->isChecked()) {
                                      std::string refusal;
                                      // The reverse of RadioIndexOf: three buttons store "0", "1"
                                      // and "-1". The remark in brackets that get may return is
                                      // not written back.
                                      if (!field.set(std::to_string(i == count - 1 ? -1 : i), &refusal)) {
                                          *error = Q(refusal);
                                          return false;
                                      }
                                  }
                              return true;
                          },
                          box});
}

QLineEdit* RzPageWidget::AddInt(const QString& label, int* member, int id, int minimum, int maximum, bool readOnly)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("edit%1").arg(id));
    edit->setEnabled(!readOnly);
    Form()->addRow(label, edit);
    // Both steps work on the caller's int directly. The limits are ints themselves, so a number
    // that passes them fits the member without loss.
    m_Bindings.push_back({[edit, member] { edit->setText(QString::number(*member)); },
                          [edit, member, readOnly, minimum, maximum](QString* error) {
                              if (readOnly)
                                  return true;
                              long long value = 0;
                              if (!ParseInteger(edit->text(), minimum, maximum, &value, error))
                                  return false;
                              *member = static_cast<int>(value);
                              return true;
                          },
                          edit});
    return edit;
}

QLineEdit* RzPageWidget::AddUnsigned(const QString& label, unsigned* member, int id, bool readOnly)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(QString("edit%1").arg(id));
    edit->setEnabled(!readOnly);
    Form()->addRow(label, edit);
    m_Bindings.push_back({[edit, member] { edit->setText(QString::number(*member)); },
                          [edit, member, readOnly](QString* error) {
                              if (readOnly)
                                  return true;
                              long long value = 0;
                              // Parsed as long long so that 4294967295 fits and -1 is refused with
                              // the range message, where an unsigned parse could not tell them
                              // apart as clearly.
                              if (!ParseInteger(edit->text(), 0, UINT32_MAX, &value, error))
                                  return false;
                              *member = static_cast<unsigned>(value);
                              return true;
                          },
                          edit});
    return edit;
}

void RzPageWidget::AddCheck(const QString& label, int* member, int id)
{
    auto* check = new QCheckBox(label);
    check->setObjectName(QString("check%1").arg(id));
    Form()->addRow(check);
    // Any value but 0 shows as checked, and Store writes back 1 or 0, so a 5 comes back as 1. The
    // box cannot refuse.
    m_Bindings.push_back({[check, member] { check->setChecked(*member != 0); },
                          [check, member](QString*) {
                              *member = check->isChecked() ? 1 : 0;
                              return true;
                          },
                          check});
}

// Binds buttons to an int that holds the plain position. Unlike in AddRadioField the last button
// has no special meaning, and no field of the page is involved.
void RzPageWidget::AddRadios(const QString& group, const std::vector<std::pair<int, QString>>& buttons, int* member,
                             bool readOnly)
{
    auto* box = new QGroupBox(group);
    auto* layout = new QVBoxLayout(box);
    std::vector<QRadioButton*> radios;
    for (const auto& [id, text] : buttons) {
        auto* radio = new QRadioButton(text);
        radio->setObjectName(QString("radio%1").arg(id));
        radio->setEnabled(!readOnly);
        // Lets all buttons be off, as Load needs for a value outside the list; the handlers below
        // keep the choice single.
        radio->setAutoExclusive(false);
        layout->addWidget(radio);
        radios.push_back(radio);
    }
    for (QRadioButton* radio : radios)
        connect(radio, &QRadioButton::toggled, box, [radio, radios](bool on) {
            if (on)
                for (QRadioButton* other : radios)
                    if (other != radio)
                        other->setChecked(false);
        });
    Form()->addRow(box);
    m_Bindings.push_back({[radios, member] {
                              for (size_t i = 0; i < radios.size(); ++i)
                                  radios[i]->setChecked(static_cast<int>(i) == *member);
                          },
                          [radios, member, readOnly](QString*) {
                              if (readOnly)
                                  return true;
                              // No button checked is stored as -1, which Load shows as none
                              // checked again.
                              int value = -1;
                              for (size_t i = 0; i < radios.size(); ++i)
                                  if (radios[i]->isChecked())
                                      value = static_cast<int>(i);
                              *member = value;
                              return true;
                          },
                          box});
}

void RzPageWidget::AddNote(const QString& text)
{
    auto* label = new QLabel(text);
    // The wrap setting is also the mark by which FitWrappedTexts recognises the labels that need a
    // height.
    label->setWordWrap(true);
    Form()->addRow(label);
}

void RzPageWidget::AddPicture(const QString& name)
{
    auto* label = new QLabel;
    label->setObjectName("picture_" + name);
    label->setPixmap(RzPicture(name, devicePixelRatioF()));
    label->setAlignment(Qt::AlignHCenter);
    Form()->addRow(label);
}

QPushButton* RzPageWidget::AddButton(const QString& text, int id, std::function<void()> action)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QString("button%1").arg(id));
    // An empty function is not connected, since calling it on a click would throw. With the widget
    // as context the connection ends when the widget goes.
    if (action)
        connect(button, &QPushButton::clicked, this, std::move(action));
    // The empty label puts the button in the column of the edits.
    Form()->addRow("", button);
    return button;
}

// Overwrites whatever the controls hold, so edits not yet stored are lost.
void RzPageWidget::Load()
{
    for (const Binding& binding : m_Bindings)
        binding.load();
}

// Writes the controls to the page and stops at the first refusal, giving its message and its
// control. Values ahead of that one stay written; nothing is rolled back. Both pointers must be
// valid, as a refusal writes through them.
bool RzPageWidget::Store(QString* error, QWidget** focus)
{
    for (const Binding& binding : m_Bindings) {
        if (!binding.store(error)) {
            *focus = binding.control;
            return false;
        }
    }
    // These run after every binding has accepted, so they see the page's complete new values.
    for (const auto& fix : m_Fixes)
        fix();
    return true;
}

RzPageWidget* RzCreatePageWidget(CTavPropertyPage* page, QWidget* parent)
{
    auto* widget = new RzPageWidget(page, parent);
    RzPageWidget& w = *widget;
    // The dialogs of archive maintenance and the recursive filter keep their
    // values out of the project file.
    w.SetProjectValues(dynamic_cast<CDlgRecursiveFilter*>(page) == nullptr &&
                       dynamic_cast<CDlgCompressionOptions*>(page) == nullptr &&
                       dynamic_cast<CDlgArchiveProperties*>(page) == nullptr &&
                       dynamic_cast<CDlgArchiveUpdate*>(page) == nullptr &&
                       dynamic_cast<CDlgArchiveExtract*>(page) == nullptr);
    // The chain stops at the first type that fits, so a class derived from another one listed here
    // must stand before its base. A page of no listed type gets an empty widget.
    TryBuild<CDlgPageDesignerObject>(w, page, BuildGeneral) || TryBuild<CDlgPageDObFolder>(w, page, BuildFolder) ||
        TryBuild<CDlgPageDObFile>(w, page, BuildFile) || TryBuild<CDlgPageDObInfo>(w, page, BuildInfo) ||
        TryBuild<CDlgRecursiveFilter>(w, page, BuildRecursiveFilter) ||
        TryBuild<CDlgPageDObRootPaths>(w, page, BuildRootPaths) ||
        TryBuild<CDlgPageDObRootArchives>(w, page, BuildRootArchives) ||
        TryBuild<CDlgPageDObRootPrograms>(w, page, BuildRootPrograms) ||
        TryBuild<CDlgPageDObRootSource>(w, page, BuildRootSource) ||
        TryBuild<CDlgCompressionOptions>(w, page, BuildCompression) ||
        TryBuild<CDlgArchiveProperties>(w, page, BuildArchiveProperties) ||
        TryBuild<CDlgArchiveUpdate>(w, page, BuildArchiveUpdate) ||
        TryBuild<CDlgArchiveExtract>(w, page, BuildArchiveExtract) ||
        TryBuild<CTavPluginPage>(w, page, BuildPluginPage);
    // Loading comes last because the bindings exist only once the rows are built.
    widget->Load();
    return widget;
}

RzPropertySheetDialog::RzPropertySheetDialog(CTavPropertySheet& sheet, QWidget* parent)
    : QDialog(parent), m_pTabs(new QTabWidget)
{
    setWindowTitle(Q(sheet.caption));
    for (CTavPropertyPage* page : sheet.pages) {
        // Created without a parent; addTab hands the widget to the tab control, which then owns
        // it. m_Pages keeps the order of the tabs, and Confirm relies on that to find the tab of a
        // refused page.
        RzPageWidget* widget = RzCreatePageWidget(page);
        m_Pages.push_back(widget);
        m_pTabs->addTab(widget, Q(page->GetTitle()));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // accept is virtual, so OK reaches the override below, which stores the pages first.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pTabs);
    layout->addWidget(buttons);
    // Must follow the layouts, since the size hint it starts from covers the finished content.
    FitWrappedTexts();
}

// A wrapped note knows its height only for a given width, and a dialog's size
// hint never asks for one, so the note would be squeezed into one or two lines.
// The sheet fixes the width it opens with and gives every note the height it
// needs at that width; the sheet then takes its content's size.
void RzPropertySheetDialog::FitWrappedTexts()
{
    const int width = std::max(sizeHint().width(), 400);
    int spare = 0;
    if (layout() != nullptr) {
        const QMargins m = layout()->contentsMargins();
        spare = m.left() + m.right();
    }
    for (RzPageWidget* page : m_Pages) {
        if (page->layout() != nullptr) {
            const QMargins m = page->layout()->contentsMargins();
            // Keeps the widest pair of side margins found so far, starting with the dialog's own.
            spare = std::max(spare, m.left() + m.right());
        }
        for (QLabel* label : page->findChildren<QLabel*>()) {
            // Row labels and pictures do not wrap and are left alone. The width asked for is
            // reduced by three times the margins: at 400 with margins of 9 on each side it is 400
            // - 54 = 346. A narrower width asks for at least as much height, so erring this way
            // leaves blank space rather than cut text.
            if (label->wordWrap())
                label->setMinimumHeight(label->heightForWidth(width - 3 * spare));
        }
    }
    // The heights hold for this width; a narrower sheet would need taller notes.
    setMinimumWidth(width);
    adjustSize();
}

// Stores the pages in tab order and stops at the first refusal. Pages before it have then already
// taken their new values, although the sheet stays open.
bool RzPropertySheetDialog::Confirm(QString* error)
{
    for (size_t i = 0; i < m_Pages.size(); ++i) {
        QString refusal;
        QWidget* focus = nullptr;
        if (!m_Pages[i]->Store(&refusal, &focus)) {
            // The tab comes to the front first, so that the focus goes to a control the user can
            // see.
            m_pTabs->setCurrentIndex(static_cast<int>(i));
            if (focus != nullptr)
                focus->setFocus();
            // The caller may pass null; the message box shows the refusal either way.
            if (error != nullptr)
                *error = refusal;
            TavMessageBox(refusal.toStdString(), TavButtons::Ok, TavIcon::Warning, windowTitle().toStdString());
            return false;
        }
    }
    return true;
}

void RzPropertySheetDialog::accept()
{
    // The base class closes the dialog, so leaving it out after a refusal keeps the sheet open for
    // the user to correct the value.
    if (Confirm())
        QDialog::accept();
}
