/*
 * Holds the application's main window: it builds one action for each entry of the command table
 * and sends each through a route made from the active child window. The same route answers what is
 * enabled, when a menu opens, after a command and on a 250 ms timer. At most one project window
 * exists beside any number of editor windows in the MDI area; the menu bar is rebuilt for
 * whichever is active. Opening leads through OpenProject to AdoptProject, and closing through
 * QueryCloseProject to CloseProject, which must clear the project pointers before the window is
 * deleted.
 */
#include "RzMainFrame.h"

#include "ProjView/DObFile.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzCommandIds.h"
#include "RzDialogs.h"
#include "RzIcons.h"
#include "RzMessageView.h"
#include "RzPreview.h"
#include "RzPrinting.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzScriptEditor.h"
#include "Tavdoc/TavTextDoc.h"
#include "TavApp/TavApp.h"
#include "TavFormat.h"
#include "TavTrace.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QWhatsThis>
#include <QToolBar>
#include <filesystem>


// The actions come first, since BuildMenus and UpdateCommands look them up in m_Actions. The
// status sink and the editor seam capture this frame, so the destructor has to take both back.
RzMainFrame::RzMainFrame(CTavApp& app, CRzQtUi& ui, QWidget* parent)
    : QMainWindow(parent), m_App(app), m_Ui(ui), m_pMdi(new QMdiArea)
{
    setWindowTitle("Rizuzida");
    setWindowIcon(RzApplicationIcon());
    setCentralWidget(m_pMdi);
    for (const RzCommandInfo& info : RzCommandTable()) {
        auto* action = new QAction(info.menuText, this);
        // The status tip may have two lines: "Saves the file\nSave" gives the status bar and
        // What's This the first and the tool tip the second, unless the table has a tool tip of
        // its own. value() yields an empty text for a missing line.
        const QStringList tips = info.statusTip.split('\n');
        action->setStatusTip(tips.value(0));
        action->setWhatsThis(tips.value(0));
        action->setToolTip(info.toolTip.isEmpty() ? tips.value(1) : info.toolTip);
        if (!info.keys.empty())
            action->setShortcuts(QList<QKeySequence>(info.keys.begin(), info.keys.end()));
        action->setIcon(RzCommandIcon(info.id));
        // A button without a picture shows the menu text without its key.
        action->setIconText(QString(info.menuText).section('\t', 0, 0).remove('&'));
        action->setIconVisibleInMenu(false);
        action->setData(info.id);
        // The id is captured by value, because the lambda outlives the loop. A menu item, a
        // toolbar button and a key all arrive here and so take the same route.
        connect(action, &QAction::triggered, this, [this, id = info.id] { ExecuteCommand(id); });
        addAction(action);  // the accelerators work whichever menu is shown
        m_Actions[info.id] = action;
    }
    // The status bar: a text pane, then the three lock indicators.
    static const char* const indicators[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        m_pIndicators[i] = new QLabel(indicators[i]);
        // The object names run from indicator59137 to indicator59139, in the order of the texts
        // above.
        m_pIndicators[i]->setObjectName(QString("indicator%1").arg(59137 + i));
        m_pIndicators[i]->setFrameShape(QFrame::Panel);
        m_pIndicators[i]->setFrameShadow(QFrame::Sunken);
        // The lock states are not readable on every platform: shown off.
        m_pIndicators[i]->setEnabled(false);
        statusBar()->addPermanentWidget(m_pIndicators[i]);
    }
    statusBar()->setObjectName("statusbar59393");
    m_Ui.SetStatusSink([this](const QString& text) {
        statusBar()->showMessage(text);
        // A text shown while the project is busy is the build's own.
        m_StatusOfIdle = IsProjectBusy();
    });
    BuildMenus(MainMenus());
    // Translates the editor window, or null, into the status code the project code expects.
    // OpenEditor has shown the reason of a failure by then.
    SetProjectEditorSeam([this](const std::string& path, unsigned id) {
        return OpenEditor(path, id) != nullptr ? TAV_SUCCESS : TAV_FAILURE;
    });
    connect(m_pMdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        // The window is null when no child is active any more; that case and a child that is no
        // RzFrame both get the main menus.
        RzFrame* frame = window != nullptr ? dynamic_cast<RzFrame*>(window->widget()) : nullptr;
        BuildMenus(frame != nullptr ? frame->GetMenus() : MainMenus());
        UpdateCommands();
    });
    // Stands in for idle processing: changes that no command or menu announces, such as a build
    // starting, show up within about a quarter of a second.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] {
        UpdateCommands();
        UpdateIdleStatus();
    });
    idle->start(250);
    RestoreGeometry();
    UpdateCommands();
    m_pPreview = std::make_unique<RzPreviewWindow>();
    DObSetPreviewWindow(m_pPreview.get());
}

void RzMainFrame::RestoreGeometry()
{
    // Where the window was the last time, kept on the screen; the first
    // time 1024 x 700, or what the screen has room for, in its middle.
    const std::string stored = m_App.GetProfile().GetProfileString("MainWindow", "Geometry", "");
    // The profile keeps Qt's binary geometry as hex text. An empty entry, or one Qt does not
    // accept, falls through to the default size.
    if (!stored.empty() && restoreGeometry(QByteArray::fromHex(QByteArray::fromStdString(stored))))
        return;
    QSize size(1024, 700);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        // Each side is limited on its own to 95% of the room: on 1280 x 720 the limit is 1216 x
        // 684, so the window becomes 1024 x 684.
        size = size.boundedTo(room.size() * 0.95);
        resize(size);
        // This needs the resize above: rect().center() is half of the new size, and subtracting it
        // from the middle of the room gives the top left corner.
        move(room.center() - rect().center());
        return;
    }
    resize(size);
}

void RzMainFrame::SaveGeometry()
{
    m_App.GetProfile().WriteProfileString("MainWindow", "Geometry", saveGeometry().toHex().toStdString());
}

// The callbacks go first, so that nothing reaches a half-destroyed frame. The project closes while
// the preview window still exists, and the global preview pointer is cleared only if it is still
// this frame's, before the member frees the window.
RzMainFrame::~RzMainFrame()
{
    m_Ui.SetStatusSink({});
    SetProjectEditorSeam({});
    CloseProject();
    if (DObGetPreviewWindow() == m_pPreview.get())
        DObSetPreviewWindow(nullptr);
}

const RzMenuBarDefinition& RzMainFrame::MainMenus() const
{
    using namespace RzCmd;
    // A 0 stands for a separator and RzMenuRecentFiles for the four recent-file actions;
    // BuildMenus expands both.
    static const RzMenuBarDefinition menus = {
        {"&File", {NewProject, RzCmd::OpenProject, 0, PrintSetup, 0, RzMenuRecentFiles, 0, Exit}},
        {"&View", {ViewToolbar, ViewStatusBar, 0, UserProfile}},
        {"&Help", {TipOfTheDay, 0, HelpIndex, HelpUsing, 0, About}},
    };
    return menus;
}

void RzMainFrame::BuildMenus(const RzMenuBarDefinition& menus)
{
    // Only the menus' use of the actions ends here. The actions belong to the main frame, so they
    // and their keys live on through each rebuild.
    menuBar()->clear();
    for (const RzMenuDefinition& definition : menus) {
        QMenu* menu = menuBar()->addMenu(definition.title);
        connect(menu, &QMenu::aboutToShow, this, &RzMainFrame::UpdateCommands);
        for (int id : definition.items) {
            if (id == 0) {
                menu->addSeparator();
            } else if (id == RzMenuRecentFiles) {
                // The recent-file list, refreshed whenever the menu shows.
                connect(menu, &QMenu::aboutToShow, this, [this] {
                    const auto& files = m_App.GetRecentFileList().GetFiles();
                    for (int i = 0; i < 4; ++i) {
                        // The command table must contain RecentFile1 to RecentFile1 + 3: indexing
                        // the map with an id it lacks would add a null action.
                        QAction* action = m_Actions[RzCmd::RecentFile1 + i];
                        // With two files in the list, actions 0 and 1 are shown as "&1 path" and
                        // "&2 path", and actions 2 and 3 are hidden.
                        const bool used = i < static_cast<int>(files.size());
                        action->setVisible(used);
                        if (used)
                            action->setText(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(files[i])));
                    }
                });
                for (int i = 0; i < 4; ++i)
                    menu->addAction(m_Actions[RzCmd::RecentFile1 + i]);
            } else if (QAction* action = GetAction(id)) {
                // An id that has no entry in the command table is left out of the menu without a
                // message.
                menu->addAction(action);
            }
        }
    }
    // Every menu bar has a Help menu that starts with the tip of the day.
    QAction* tip = GetAction(RzCmd::TipOfTheDay);
    // The Help menu is recognised by its exact title "&Help". A definition with another spelling
    // would get a second one appended.
    QMenu* help = nullptr;
    for (QAction* title : menuBar()->actions())
        if (title->text() == "&Help" && title->menu() != nullptr)
            help = title->menu();
    if (help == nullptr) {
        help = menuBar()->addMenu("&Help");
        connect(help, &QMenu::aboutToShow, this, &RzMainFrame::UpdateCommands);
    }
    // value(0) is null for an empty menu, and insertAction then appends. A menu that already lists
    // the tip keeps it where it is.
    if (!help->actions().contains(tip))
        help->insertAction(help->actions().value(0), tip);
}

QAction* RzMainFrame::GetAction(int id) const
{
    auto it = m_Actions.find(id);
    return it == m_Actions.end() ? nullptr : it->second;
}

// Lists the targets from the inside out: view, document, child frame, main frame. Without an
// active RzFrame only the main frame is asked. The route holds plain pointers to the windows of
// the moment, so make a new one for each use rather than keep it.
RzCommandRoute RzMainFrame::ActiveRoute() const
{
    RzFrame* frame = nullptr;
    if (QMdiSubWindow* active = m_pMdi->activeSubWindow())
        frame = dynamic_cast<RzFrame*>(active->widget());
    if (frame == nullptr)
        return RzCommandRoute({const_cast<RzMainFrame*>(this)});
    return RzCommandRoute({frame->GetActiveView(), frame->GetDocument(), frame, const_cast<RzMainFrame*>(this)});
}

RzCommandState RzMainFrame::GetCommandState(int id) const
{
    return ActiveRoute().Update(id);
}

bool RzMainFrame::ExecuteCommand(int id)
{
    // The observer is told before the route is asked, thus before the command can open a dialog or
    // close a window.
    if (m_CommandObserver)
        m_CommandObserver(id);
    const bool ran = ActiveRoute().Execute(id);
    // The command may have changed the active window or the project, so the states are worked out
    // again on a fresh route.
    UpdateCommands();
    return ran;
}

void RzMainFrame::UpdateCommands()
{
    const RzCommandRoute route = ActiveRoute();
    for (auto& [id, action] : m_Actions) {
        const RzCommandState state = route.Update(id);
        action->setEnabled(state.enabled);
        // The sixteen ids from RecentFile1 on are passed over, since their texts are file paths
        // set when the menu opens. The others fall back to the table's text when the state gives
        // none, which undoes an earlier special text.
        if (const RzCommandInfo* info = RzFindCommandInfo(id); info != nullptr &&
            (id < RzCmd::RecentFile1 || id >= RzCmd::RecentFile1 + 16))
            action->setText(state.text.isEmpty() ? info->menuText : state.text);
        action->setCheckable(state.checkable);
        if (state.checkable)
            action->setChecked(state.checked);
    }
}

// Returning false means that the id is not one of this target's. The cases that only return true
// leave the state as the route handed it in.
bool RzMainFrame::OnUpdateCommand(int id, RzCommandState& state)
{
    using namespace RzCmd;
    switch (id) {
    case NewProject:
    // A new project needs the old one closed first, unlike Open Project, which closes it itself.
    case FileNew: state.enabled = m_pProjectFrame == nullptr; return true;
    case FileOpen:
    case Help:
    case ContextHelp:
    case WindowArrange: return true;
    case FileClose:
        // Not while compiling, nor while an editor of the project is open.
        state.enabled = m_pProjectFrame != nullptr && !IsCompiling() &&
                        m_pProjectFrame->GetProjectDocument()->GetDoc()->GetRegisteredDocuments().empty();
        return true;
    case RzCmd::OpenProject:
    case Exit: state.enabled = !IsCompiling(); return true;
    case PrintSetup:
    case UserProfile:
    case About:
    case WindowCascade:
    case WindowTile: return true;
    case Multithreaded:
        state.checkable = true;
        state.checked = m_App.IsMultithreaded() != 0;
        return true;
    case ViewToolbar:
        state.checkable = true;
        state.checked = m_pProjectFrame != nullptr && m_pProjectFrame->GetToolBar()->isVisible();
        state.enabled = m_pProjectFrame != nullptr;
        return true;
    case ViewStatusBar:
        state.checkable = true;
        state.checked = statusBar()->isVisible();
        return true;
    default:
        if (id >= RecentFile1 && id < RecentFile1 + 4) {
            // The id's distance from RecentFile1 is the index in the list: with two files,
            // RecentFile1 + 1 is enabled and RecentFile1 + 2 is not.
            state.enabled =
                !IsCompiling() && id - RecentFile1 < static_cast<int>(m_App.GetRecentFileList().GetFiles().size());
            return true;
        }
        return false;
    }
}

// True means that the id was handled here, not that it succeeded: a cancelled dialog returns true
// as well.
bool RzMainFrame::OnCommand(int id)
{
    using namespace RzCmd;
    switch (id) {
    case FileOpen: OpenFromDialog(); return true;
    case Help: ShowHelpOfFocus(); return true;
    case ContextHelp: QWhatsThis::enterWhatsThisMode(); return true;
    case WindowArrange: ArrangeIcons(); return true;
    case FileNew:
    case NewProject: {
        std::string error;
        // A null document with an empty error text passes silently; only a text is worth a box.
        if (CProjectDoc* doc = m_App.OnFileNew(&error))
            AdoptProject(doc);
        else if (!error.empty())
            TavMessageBox(error);
        return true;
    }
    case RzCmd::OpenProject: {
        std::optional<std::string> path = m_App.ChooseProjectFile();
        if (path)
            OpenAnotherProject(*path);
        return true;
    }
    // close() leads to closeEvent, so Exit and the window's own close button ask the same
    // questions.
    case Exit: close(); return true;
    case FileClose: QueryCloseProject(); return true;
    case UserProfile: m_App.EditUserProfile(); return true;
    case PrintSetup: RzPrintSetup(); return true;
    case About: {
        RzAboutDialog dialog(this);
        RzRunModal(dialog);
        return true;
    }
    case Multithreaded: m_App.OnMultithreaded(); return true;
    case ViewToolbar:
        if (m_pProjectFrame != nullptr)
            m_pProjectFrame->GetToolBar()->setVisible(!m_pProjectFrame->GetToolBar()->isVisible());
        return true;
    case ViewStatusBar: statusBar()->setVisible(!statusBar()->isVisible()); return true;
    case WindowCascade: m_pMdi->cascadeSubWindows(); return true;
    case WindowTile: m_pMdi->tileSubWindows(); return true;
    default:
        if (id >= RecentFile1 && id < RecentFile1 + 4) {
            // This is a copy, not a reference: opening the project adds to the recent list while
            // the chosen path is still in use.
            const auto files = m_App.GetRecentFileList().GetFiles();
            const size_t index = static_cast<size_t>(id - RecentFile1);
            if (index < files.size())
                OpenAnotherProject(files[index]);
            return true;
        }
        return false;
    }
}

bool RzMainFrame::OpenProject(const std::string& given)
{
    // A project's relative folders (TargetDir = <target/>) lie beside its
    // file, as on the command line: the desktop works in the project's folder
    // while the project is open, so its archives are found where they are.
    namespace fs = std::filesystem;
    std::error_code ec;
    // Made absolute before the folder changes, or a relative name would point elsewhere
    // afterwards. From /work, "demo/../app/A.pro" becomes /work/app/A.pro, and the project then
    // works in /work/app.
    const fs::path absolute = fs::absolute(given, ec).lexically_normal();
    const std::string path = ec ? given : absolute.string();
    const fs::path previous = fs::current_path(ec);
    // The folder changes only when no project is open, because an open one relies on the current
    // folder for its relative paths. It also needs a known folder to return to and an existing one
    // to enter.
    const bool moved = m_pProjectFrame == nullptr && !previous.empty() && fs::is_directory(absolute.parent_path(), ec);
    if (moved)
        fs::current_path(absolute.parent_path(), ec);
    std::string error;
    CProjectDoc* doc = m_App.OpenDocumentFile(path, &error, true);
    if (doc == nullptr) {
        // A failed open puts the old folder back; a successful one stays in the project's folder.
        if (moved)
            fs::current_path(previous, ec);
        // With a project open the document has said why in its own box.
        if (!error.empty() && m_pProjectFrame == nullptr)
            TavMessageBox(error, TavButtons::Ok, TavIcon::Error);
        return false;
    }
    m_App.AddToRecentFileList(path);
    AdoptProject(doc);
    return true;
}

bool RzMainFrame::OpenAnotherProject(const std::string& path)
{
    // The open project closes first, asking to save it; Cancel opens nothing.
    if (m_pProjectFrame != nullptr && !QueryCloseProject())
        return false;
    return OpenProject(path);
}

bool RzMainFrame::CloseEditors()
{
    // subWindowList returns a list of its own, so deleting windows inside the loop does not
    // disturb it.
    for (QMdiSubWindow* window : m_pMdi->subWindowList()) {
        if (window == m_pProjectWindow)
            continue;
        // Each editor asks to save its own document; Cancel keeps it open.
        // A closed one goes at once: its document leaves the project's list.
        if (!window->close())
            return false;
        delete window;
    }
    return true;
}

// No open project counts as closed, so callers may go on. The document is asked before
// CloseProject, which itself no longer asks about the project.
bool RzMainFrame::QueryCloseProject()
{
    if (m_pProjectFrame == nullptr)
        return true;
    // A console line runs in the message view's own loop: it stops first.
    if (RzMessageView* view = m_pProjectFrame->GetMessageView(); view->IsConsoleRunning()) {
        // This only asks the console to stop and refuses the close for now; the project has to be
        // closed again afterwards.
        view->StopConsole();
        return false;
    }
    if (!m_pProjectFrame->GetProjectDocument()->QueryClose())
        return false;
    CloseProject();
    return true;
}

// Either sign is enough: the document wrapper's running build or the project's own compile flag.
// Exit, Close and the opening of projects depend on this.
bool RzMainFrame::IsCompiling() const
{
    if (m_pProjectFrame == nullptr)
        return false;
    const RzProjectDocument* document = m_pProjectFrame->GetProjectDocument();
    return document->IsBuildRunning() || document->GetDoc()->IsCompiling() != 0;
}

// Wider than IsCompiling: a locked document counts too. This governs the status line, not whether
// a command is allowed.
bool RzMainFrame::IsProjectBusy() const
{
    if (m_pProjectFrame == nullptr)
        return false;
    const RzProjectDocument* document = m_pProjectFrame->GetProjectDocument();
    CProjectDoc* doc = document->GetDoc();
    return document->IsBuildRunning() || doc->IsCompiling() != 0 || doc->IsDocumentLocked() != 0;
}

// The texts for no project and for work in progress win over whatever is shown. Once neither
// applies, the idle text appears only if m_StatusOfIdle says that the line held an idle or build
// text; otherwise the function leaves early and a message from the user's last action stays.
void RzMainFrame::UpdateIdleStatus()
{
    QString text;
    if (m_pProjectFrame == nullptr) {
        text = "Use \"Open Project\" to open a project file";
    } else if (IsProjectBusy()) {
        CProjectDoc* doc = m_pProjectFrame->GetProjectDocument()->GetDoc();
        const bool compiling = m_pProjectFrame->GetProjectDocument()->IsBuildRunning() || doc->IsCompiling() != 0;
        text = compiling ? "Compiling..." : "Performing a critical task...";
    } else if (m_StatusOfIdle) {
        text = RzIdleStatusText;
    } else {
        return;  // the text of the user's last action stays
    }
    m_StatusOfIdle = true;
    // Called four times a second, so an unchanged text is not set again.
    if (statusBar()->currentMessage() != text)
        statusBar()->showMessage(text);
}

namespace {

// The file object of the tree below `node` whose file is `path`, or null.
CDObFile* FileObjectOf(CDOb* node, const std::filesystem::path& path)
{
    // Objects without a path, new files for instance, are passed over, but their children are
    // still searched.
    if (auto* file = dynamic_cast<CDObFile*>(node); file != nullptr && !file->GetPath().empty()) {
        std::error_code error;
        // Compares the files themselves, not the spelling, so "/p/a/../x.bas" finds "/p/x.bas". A
        // path that does not exist sets the error and counts as no match.
        if (std::filesystem::equivalent(file->GetAbsolutePath(), path, error))
            return file;
    }
    for (CDOb* child : node->GetChildList())
        if (CDObFile* found = FileObjectOf(child, path))
            return found;
    return nullptr;
}

}  // namespace

void RzMainFrame::OpenFiles(const QStringList& paths)
{
    for (const QString& dropped : paths) {
        const std::string path = dropped.toStdString();
        if (dropped.endsWith(".pro", Qt::CaseInsensitive)) {
            OpenProject(path);
            continue;
        }
        // Looked up anew for each path, because a project file earlier in the same list may have
        // opened a project.
        CProjectDoc* doc = m_pProjectFrame != nullptr ? m_pProjectFrame->GetProjectDocument()->GetDoc() : nullptr;
        CDObFile* file = doc != nullptr && doc->GetRoot() != nullptr ? FileObjectOf(doc->GetRoot(), path) : nullptr;
        if (file != nullptr)
            doc->Edit(file);
        else
            TavMessageBox(TavFormat("'%s' is not a file of the open project: there is no editor for it", path.c_str()),
                          TavButtons::Ok, TavIcon::Warning);
    }
}

void RzMainFrame::OpenFromDialog()
{
    TavFileDialog dialog;
    dialog.open = true;
    dialog.title = "Open";
    dialog.defaultExtension = "pro";
    // The last project is suggested only while none is open; otherwise the name starts empty.
    dialog.initialName = m_pProjectFrame == nullptr ? m_App.GetLastProject() : std::string();
    dialog.filter = "Qel editor project files (*.pro)|*.pro|Script files (*.bas)|*.bas|All files (*.*)|*.*||";
    const std::optional<std::string> chosen = TavGetUserInterface().BrowseForFile(dialog);
    if (!chosen)
        return;
    if (QString::fromStdString(*chosen).endsWith(".pro", Qt::CaseInsensitive)) {
        // Remembered before the open is tried, so it is the next suggestion even if the open is
        // cancelled or fails.
        m_App.SetLastProject(*chosen);
        OpenAnotherProject(*chosen);
    } else {
        OpenFiles({QString::fromStdString(*chosen)});
    }
}

QString RzMainFrame::HelpOfFocus() const
{
    // The nearest window round the focus that says what it is for.
    for (const QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget())
        if (!widget->whatsThis().isEmpty())
            return widget->whatsThis();
    return RzMainWindowHelp;
}

void RzMainFrame::ShowHelpOfFocus()
{
    TavMessageBox(HelpOfFocus().toStdString(), TavButtons::Ok, TavIcon::Information, "Rizuzida Help");
}

void RzMainFrame::ArrangeIcons()
{
    // The minimised windows in a row along the bottom of the MDI area.
    int x = 0;
    // Measured on the viewport, whose coordinates the child windows use. Two minimised windows 160
    // wide land at x = 0 and x = 160, each with its lower edge on the bottom.
    const int bottom = m_pMdi->viewport()->height();
    for (QMdiSubWindow* window : m_pMdi->subWindowList()) {
        if (!window->isMinimized())
            continue;
        const QSize size = window->size();
        window->move(x, bottom - size.height());
        x += size.width();
    }
}

void RzMainFrame::KeepAccelerators(QMdiSubWindow* window)
{
    // A child window's system menu closes it with Ctrl+F4 only: its other
    // keys belong to the accelerator table (Ctrl+W clears the log).
    QMenu* menu = window->systemMenu();
    if (menu == nullptr)
        return;
    // Gathers the keys of every action in the frame, whichever menus are shown, since all of them
    // are active accelerators.
    const QList<QKeySequence> table = [this] {
        QList<QKeySequence> keys;
        for (const auto& [id, action] : m_Actions)
            keys += action->shortcuts();
        return keys;
    }();
    for (QAction* item : menu->actions()) {
        QList<QKeySequence> keys = item->shortcuts();
        keys.removeIf([&table](const QKeySequence& key) { return table.contains(key); });
        item->setShortcuts(keys);
    }
}

// Takes a loaded document into a new project frame and wires it up before it is shown. The caller
// must have closed any earlier project, because the two project pointers are simply overwritten
// here.
void RzMainFrame::AdoptProject(CProjectDoc* doc)
{
    m_pProjectFrame = new RzProjectFrame(doc);
    m_pProjectFrame->FillToolBar([this](int id) { return GetAction(id); });
    connect(m_pProjectFrame->GetTree(), &RzProjectTreeView::OpenFilesRequested, this, &RzMainFrame::OpenFiles);
    m_pProjectFrame->GetTree()->SetOuterTargets({m_pProjectFrame, this});
    m_Ui.SetMessageView(m_pProjectFrame->GetMessageView());
    // The build's last status texts reach this thread before its end does:
    // they give way to the idle text.
    connect(m_pProjectFrame->GetProjectDocument(), &RzProjectDocument::BuildFinished, this, [this] {
        // Set first, or UpdateIdleStatus would take the build's last text for a message of the
        // user's and leave it.
        m_StatusOfIdle = true;
        UpdateIdleStatus();
    });
    m_pProjectWindow = m_pMdi->addSubWindow(m_pProjectFrame);
    KeepAccelerators(m_pProjectWindow);
    // Closing must not delete this window: m_pProjectWindow and m_pProjectFrame point to it and
    // its content until CloseProject deletes both.
    m_pProjectWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    m_pProjectWindow->setWindowTitle(m_pProjectFrame->windowTitle());
    setWindowTitle("Rizuzida - " + m_pProjectFrame->windowTitle());
    connect(m_pProjectFrame, &QWidget::windowTitleChanged, this, [this](const QString& title) {
        if (m_pProjectWindow != nullptr)
            m_pProjectWindow->setWindowTitle(title);
        setWindowTitle("Rizuzida - " + title);
    });
    m_Ui.SetProjectWindow(m_pProjectWindow, m_pMdi->viewport());
    // The project frame covers the whole MDI area.
    m_pProjectWindow->showMaximized();
    // Comes after the window is shown maximised, so the panes are divided at the full size.
    m_pProjectFrame->LayoutPanes();
    m_pMdi->setActiveSubWindow(m_pProjectWindow);
    BuildMenus(m_pProjectFrame->GetMenus());
    UpdateCommands();
}

void RzMainFrame::CloseProject()
{
    if (m_pProjectFrame == nullptr)
        return;
    // The editors close first (each may ask to save).
    for (QMdiSubWindow* window : m_pMdi->subWindowList())
        if (window != m_pProjectWindow)
            window->close();
    // The user interface lets go of the view and the window before they are deleted below.
    m_Ui.SetMessageView(nullptr);
    m_Ui.SetProjectWindow(nullptr, nullptr);
    // The members are cleared before the window is removed. Removal can activate another window,
    // which updates all commands, and those read m_pProjectFrame to see whether a project is open.
    QMdiSubWindow* window = m_pProjectWindow;
    m_pProjectFrame = nullptr;
    m_pProjectWindow = nullptr;
    m_pMdi->removeSubWindow(window);
    // removeSubWindow only takes the window out of the area; the delete frees it together with the
    // project frame inside.
    delete window;
    setWindowTitle("Rizuzida");
    BuildMenus(MainMenus());
}

RzScriptFrame* RzMainFrame::OpenEditor(const std::string& path, unsigned id)
{
    // One editor for each file: the path is compared as text, so the same file spelled differently
    // would not be found here. An editor already open is brought forward and the id is not used.
    for (QMdiSubWindow* window : m_pMdi->subWindowList()) {
        auto* open = dynamic_cast<RzScriptFrame*>(window->widget());
        if (open != nullptr && open->GetScriptDocument()->GetDoc()->GetPathName() == path) {
            m_pMdi->setActiveSubWindow(window);
            return open;
        }
    }
    std::string error;
    RzScriptFrame* frame = RzOpenScriptFrame(path, id, &error);
    if (frame == nullptr) {
        if (!error.empty())
            TavMessageBox(error, TavButtons::Ok, TavIcon::Error);
        return nullptr;
    }
    frame->FillToolBar([this](int command) { return GetAction(command); });
    QMdiSubWindow* window = m_pMdi->addSubWindow(frame);
    KeepAccelerators(window);
    // Unlike the project window, an editor goes away by itself once closed; no member keeps a
    // pointer to it.
    window->setAttribute(Qt::WA_DeleteOnClose, true);
    window->setWindowTitle(frame->windowTitle());
    connect(frame, &QWidget::windowTitleChanged, window, &QWidget::setWindowTitle);
    const QRect area = m_pMdi->viewport()->rect();
    if (!m_EditorPlaced && m_pProjectWindow != nullptr) {
        // The first editor puts the project into a strip at the left.
        m_EditorPlaced = true;
        m_pProjectWindow->showNormal();
        // The strip is 200 wide and as high as the area, which is where the editor begins below.
        // Leaving the maximised state has to come first for the geometry to apply.
        m_pProjectWindow->setGeometry(0, 0, 200, area.height());
    }
    window->show();
    // In an area 1000 wide the editor gets 800. In one 300 wide the rest would be 100, so it keeps
    // the minimum of 200 and reaches past the right edge.
    window->setGeometry(200, 0, std::max(200, area.width() - 200), area.height());
    m_pMdi->setActiveSubWindow(window);
    BuildMenus(frame->GetMenus());
    UpdateCommands();
    return frame;
}

void RzMainFrame::closeEvent(QCloseEvent* event)
{
    // Exit: not while compiling; the editors close first, then the project,
    // each asking to save what changed. A Cancel anywhere keeps everything
    // that is still open.
    if (IsCompiling() || !CloseEditors() || !QueryCloseProject()) {
        event->ignore();
        return;
    }
    // Reached only when everything has closed, so a cancelled exit does not touch the stored place
    // and size.
    SaveGeometry();
    event->accept();
}
