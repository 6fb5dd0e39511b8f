/*
 * Runs the commands of an open project and shows it in three panes. RzProjectDocument owns the
 * core document, the edit stack, the file watch and the build thread; RzProjectFrame owns that
 * document and refreshes its panes after a restored edit, a reload or a finished build. A build
 * reports its end through m_BuildRunning and a queued signal, and saving, undo and further builds
 * are disabled until then. Saving and the file watch both compare the file with the document's
 * copy of it, to notice another program's change. Teardown ends the build first, then removes the
 * panes, then the document.
 */
#include "RzProjectFrame.h"

#include "Edits/SettingEdits.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzArchiveView.h"
#include "RzCommandIds.h"
#include "RzDialogs.h"
#include "RzMessageView.h"
#include "RzOutsideChange.h"
#include "RzQtUi.h"
#include "Tavdoc/DiskCopy.h"
#include "Tavdoc/ProjectChanges.h"
#include "TavApi.h"
#include "TavFileLock.h"
#include "TavFormat.h"
#include "TavTrace.h"

#include <QAction>
#include <QApplication>
#include <QSplitter>
#include <QThread>
#include <QToolBar>
#include <chrono>
#include <filesystem>
#include <strings.h>

// ------------------------------------------------------------ document

RzProjectDocument::RzProjectDocument(CProjectDoc* doc) : m_pDoc(doc), m_pEdits(std::make_unique<RzEditStack>(doc))
{
    m_pEdits->SetBusyCheck([this] { return IsBuildRunning(); });
    m_Watch.Watch(QString::fromStdString(doc->GetPathName()));
    connect(&m_Watch, &RzFileWatch::Changed, this, [this] { CheckOutsideChange(); });
}

// The build ends first because its thread uses both m_pDoc and this object, and destroying a
// std::thread that is still joinable terminates the process.
RzProjectDocument::~RzProjectDocument()
{
    FinishBuild();
    // The steps hold objects of the project's tree: they go before it.
    m_pEdits.reset();
    m_pDoc->OnCloseDocument();
    delete m_pDoc;
}

// Without a root the title is "Project"; a root named Demo with unsaved edits gives "Demo *".
QString RzProjectDocument::GetTitle() const
{
    CDObRoot* root = m_pDoc->GetRoot();
    QString title = root != nullptr ? QString::fromStdString(root->GetName()) : QString("Project");
    if (m_pEdits->IsModified())
        title += " *";
    return title;
}

bool RzProjectDocument::StartBuild(std::function<void()> work)
{
    // The exchange tests and claims the flag in one step, so a second call is refused until the
    // running build clears it.
    if (m_BuildRunning.exchange(true))
        return false;
    // A build that ended by itself leaves its thread joinable, and assigning over a joinable
    // std::thread terminates the process. The flag is already clear here, so this waits at most
    // for that thread's last statements.
    if (m_Build.joinable())
        m_Build.join();
    m_Build = std::thread([this, work = std::move(work)] {
        work();
        // Cleared before the signal is queued, so that slots of BuildFinished already see no build
        // running. The queued call brings the signal to the thread this object lives in.
        m_BuildRunning = false;
        QMetaObject::invokeMethod(this, [this] { emit BuildFinished(); }, Qt::QueuedConnection);
    });
    return true;
}

void RzProjectDocument::FinishBuild()
{
    if (m_BuildRunning) {
        m_pDoc->OnProjectStop();
        // The build may wait for an answer of this thread: keep the events going.
        while (m_BuildRunning) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }
    // Outside the test above, because a build that finished earlier still has a thread to join.
    if (m_Build.joinable())
        m_Build.join();
}

// Picks the path, takes the lock, compares with the disk and only then writes. Each refusal on the
// way returns before the edits are marked saved, so the project still counts as modified.
bool RzProjectDocument::Save(bool choose)
{
    std::string path = m_pDoc->GetPathName();
    if (choose || path.empty()) {
        TavFileDialog dialog;
        dialog.open = false;
        dialog.title = "Save As";
        dialog.defaultExtension = "pro";
        dialog.filter = "Project files (*.pro)|*.pro|All files (*.*)|*.*||";
        dialog.initialName = path;
        std::optional<std::string> chosen = TavGetUserInterface().BrowseForFile(dialog);
        if (!chosen)
            return false;
        path = *chosen;
    }
    // The lock keeps a command-line edit out while the file is compared and
    // written; it is held for the save alone.
    CTavFileLock lock;
    std::string error;
    if (!lock.Acquire(path, "saved", &error)) {
        TavMessageBox(TavFormat("The project was not saved: %s.", error.c_str()), TavButtons::Ok, TavIcon::Error);
        return false;
    }
    // The document's disk copy describes its own path only, so a save to another path has nothing
    // to compare with.
    if (path == m_pDoc->GetPathName()) {
        std::string now;
        const CTavDiskCopy::State state = m_pDoc->CompareWithDisk(&now);
        // A file that holds the same project in another form loses nothing.
        const TavProjectChanges changes = state == CTavDiskCopy::State::changed
                                              ? TavCompareProjectTexts(m_pDoc->GetDiskCopy().Bytes(), now)
                                              : TavProjectChanges();
        // Asks for a file whose project content differs and for one that cannot be read; a file
        // that merely spells the same project differently is overwritten without a question.
        if ((state == CTavDiskCopy::State::changed && !changes.None()) ||
            state == CTavDiskCopy::State::unreadable) {
            const std::string what = state == CTavDiskCopy::State::changed ? TavDescribeProjectChanges(changes)
                                                                           : std::string("it cannot be read now");
            if (!RzAskOverwrite(path, what))
                return false;
        }
    }
    if (!m_pDoc->OnSaveDocument(path)) {
        TavMessageBox(m_pDoc->GetLastError(), TavButtons::Ok, TavIcon::Error);
        return false;
    }
    lock.Release();
    // The file now holds this project, so the text the user once kept it over no longer matters;
    // if another program writes that same text again, it is asked about again.
    m_KeptOver.clear();
    if (QString::fromStdString(path) != m_Watch.Path())
        m_Watch.Watch(QString::fromStdString(path));
    m_pEdits->MarkSaved();
    return true;
}

// m_Checking is part of this because the reload question can let events run, and a watch signal
// arriving meanwhile must not start a second check inside the first.
bool RzProjectDocument::IsBusyForReload() const
{
    return m_BuildRunning || m_pDoc->IsCompiling() != 0 || m_pDoc->IsDocumentLocked() != 0 || m_Checking ||
           RzEventsHeld::Active() || QApplication::activeModalWidget() != nullptr;
}

// With a changed file there are four outcomes: an unreadable text is reported and ignored, an
// equal project with edits pending is ignored silently, other changes with edits pending are put
// to the user, and without pending edits the file is reloaded at once.
bool RzProjectDocument::CheckOutsideChange()
{
    if (m_pDoc->GetRoot() == nullptr || m_pDoc->GetPathName().empty())
        return false;
    if (IsBusyForReload()) {
        // The change is not dropped while busy: the watch is asked to come back to it.
        m_Watch.Retry();
        return false;
    }
    std::string now;
    // m_KeptOver holds the whole text that was turned down, so the same text is not raised twice,
    // while a further change to the file differs from it and is looked at again.
    if (m_pDoc->CompareWithDisk(&now) != CTavDiskCopy::State::changed || now == m_KeptOver)
        return false;
    const std::string path = m_pDoc->GetPathName();
    const TavProjectChanges changes = TavCompareProjectTexts(m_pDoc->GetDiskCopy().Bytes(), now);
    const std::string what = TavDescribeProjectChanges(changes);
    const bool pending = m_pEdits->IsModified();
    if (changes.unreadable) {
        // Half written, or no project any more: nothing to take in.
        TavGetUserInterface().SetStatusText(std::filesystem::path(path).filename().string() +
                                            " was changed by another program and does not read as a project; "
                                            "the project stays as it was");
        m_KeptOver = now;
        return false;
    }
    if (pending && changes.None()) {
        // The same project in another form: the edits here lose nothing by it.
        m_KeptOver = now;
        return false;
    }
    // Stays set over both the question and the reload, and is reset on each way out; left set, it
    // would make IsBusyForReload hold back later checks for good.
    m_Checking = true;
    if (pending && !RzAskReload(path, what)) {
        m_KeptOver = now;
        m_Checking = false;
        return false;
    }
    const bool reloaded = Reload();
    m_Checking = false;
    if (reloaded)
        TavGetUserInterface().SetStatusText(RzReloadedText(path, what));
    return reloaded;
}

// AboutToReload and Reloaded come as a pair around the read: on the first the tree view lets go of
// its objects, on the second the frame rebuilds the panes.
bool RzProjectDocument::Reload()
{
    emit AboutToReload();
    std::string error;
    const bool ok = m_pDoc->ReloadFromDisk(&error);
    if (ok) {
        m_KeptOver.clear();
        // The undo steps hold objects of the tree that was just replaced, so they cannot outlive
        // it. The project now matches the file and counts as saved.
        m_pEdits->Clear();
        m_pEdits->MarkSaved();
    }
    // Emitted after a failed read too, because the tree view has already forgotten its objects and
    // must be rebuilt from the tree that stayed. The error box follows, so it opens over filled
    // panes.
    emit Reloaded();
    if (!ok)
        TavMessageBox(error, TavButtons::Ok, TavIcon::Error);
    return ok;
}

// The checks that need no answer come first, so the user is asked about saving only when nothing
// else keeps the project open.
bool RzProjectDocument::QueryClose()
{
    if (!m_pDoc->CanCloseFrame() || !m_pDoc->CanCloseNow())
        return false;
    if (m_BuildRunning || m_pDoc->IsCompiling() != 0)
        return false;
    if (!m_pEdits->IsModified())
        return true;
    std::string name = std::filesystem::path(m_pDoc->GetPathName()).filename().string();
    if (name.empty())
        name = GetTitle().toStdString();
    const TavAnswer answer = TavMessageBox(TavFormat("Save changes to %s?", name.c_str()), TavButtons::YesNoCancel,
                                           TavIcon::Question, "Rizuzida", TavAnswer::Cancel);
    if (answer == TavAnswer::Cancel)
        return false;
    // "No" closes without saving. "Yes" closes only if the save succeeds: cancelling the file
    // dialog or a failed write keeps the project open with its edits.
    return answer == TavAnswer::No || Save(false);
}

// Returning true means the state is settled here; false passes the command on. State members that
// a case does not set keep the values they came with.
bool RzProjectDocument::OnUpdateCommand(int id, RzCommandState& state)
{
    // Both flags are needed: m_BuildRunning is set before the thread starts, while the core's
    // compiling flag is raised later by the build itself.
    const bool idle = !m_BuildRunning && !m_pDoc->IsCompiling();
    const bool haveRoot = m_pDoc->GetRoot() != nullptr;
    switch (id) {
    case RzCmd::Build:
    case RzCmd::Rebuild:
    case RzCmd::Link:
    case RzCmd::Relink:
    case RzCmd::GenerateHeaders:
    case RzCmd::Find:
    case RzCmd::CheckDoubles:
    case RzCmd::CheckDoublesKey:
    case RzCmd::ProjectSettings:
    case RzCmd::FileSave:
    case RzCmd::FileSaveAs:
        state.enabled = idle && haveRoot && !m_pDoc->IsDocumentLocked();
        return true;
    case RzCmd::ResourceCatalogs: return true;
    case RzCmd::Server:
    case RzCmd::Monitor:
        state.enabled = haveRoot;
        return true;
    case RzCmd::Verbose:
        state.checkable = true;
        state.checked = haveRoot && m_pDoc->GetRoot()->GetVerbose();
        state.enabled = haveRoot;
        return true;
    case RzCmd::EditUndo:
    case RzCmd::EditRedo: {
        const QUndoStack& stack = m_pEdits->Stack();
        // One case serves both directions, with `id` choosing the side of the stack. A step named
        // Rename turns the entry into "&Undo Rename" followed by a tab and the shortcut; a step
        // without a name leaves the text alone.
        const bool can = id == RzCmd::EditUndo ? stack.canUndo() : stack.canRedo();
        state.enabled = idle && haveRoot && can;
        const QString what = id == RzCmd::EditUndo ? stack.undoText() : stack.redoText();
        if (can && !what.isEmpty())
            state.text = QString(id == RzCmd::EditUndo ? "&Undo %1\tCtrl+Z" : "&Redo %1\tCtrl+Shift+Z").arg(what);
        return true;
    }
    case RzCmd::Stop:
        // Not building: the console's Stop, which the frame handles.
        if (idle)
            return false;
        // Enabled once the build took the compiling flag: a Stop before that
        // would be lost.
        state.enabled = m_pDoc->IsCompiling() != 0;
        return true;
    default: return false;
    }
}

// The build cases return what StartBuild returns, so false there means a build was already
// running, not that the id is unknown. Their lambdas hold the bare document pointer, which stays
// valid because the destructor ends the build before deleting it.
bool RzProjectDocument::OnCommand(int id)
{
    CProjectDoc* doc = m_pDoc;
    switch (id) {
    case RzCmd::Build: return StartBuild([doc] { doc->OnProjectBuild(); });
    case RzCmd::Rebuild: return StartBuild([doc] { doc->OnProjectRebuild(); });
    case RzCmd::Link: return StartBuild([doc] { doc->OnProjectLink(); });
    case RzCmd::Relink: return StartBuild([doc] { doc->OnProjectRelink(); });
    case RzCmd::GenerateHeaders: return StartBuild([doc] { doc->GenerateHeaders(); });
    case RzCmd::Stop: doc->OnProjectStop(); return true;
    case RzCmd::EditUndo: return m_pEdits->Undo();
    case RzCmd::EditRedo: return m_pEdits->Redo();
    case RzCmd::ResourceCatalogs: doc->ShowResourceCatalogs(); return true;
    case RzCmd::FileSave:
    case RzCmd::FileSaveAs: Save(id == RzCmd::FileSaveAs); return true;
    case RzCmd::Find: {
        // The last search text is kept in the profile and offered again; cancelling the dialog
        // leaves the stored text as it was.
        std::string text = DObGetProfile().GetString("ResourceFinder", "FindString", "");
        if (!RzRunFindDialog(text))
            return true;
        DObGetProfile().WriteString("ResourceFinder", "FindString", text);
        doc->FindResource(text);
        return true;
    }
    case RzCmd::CheckDoubles:
    case RzCmd::CheckDoublesKey: doc->OnProjectDoubles(); return true;
    case RzCmd::Verbose: doc->OnVerbosity(); return true;
    case RzCmd::ProjectSettings:
        // The sheet is opened through the edit stack rather than directly, so that a change to the
        // settings goes through the stack like other edits. Without a root the command does
        // nothing but still counts as handled.
        if (CDObRoot* root = doc->GetRoot())
            m_pEdits->Push(std::make_unique<CTavSheetEdit>(*root, root, "Project settings",
                                                           [root] { return root->EditProperties() == TAV_SUCCESS; }),
                           "You cannot edit the project settings while compiling or linking");
        return true;
    case RzCmd::Server: doc->OnToolsLaunchServer(); return true;
    case RzCmd::Monitor: doc->OnLaunchMonitor(); return true;
    default: return false;
    }
}

// ------------------------------------------------------------ frame

class RzProjectFrame::ArchiveAdapter : public CProjectArchiveView {
public:
    explicit ArchiveAdapter(RzArchiveView& view) : m_View(view) {}
    // Queued, so the core may call it from the build thread: the reload runs later on the view's
    // own thread, and Qt drops the call if the view is destroyed first. qOverload picks the Reload
    // without arguments.
    void Refresh() override
    {
        QMetaObject::invokeMethod(&m_View, qOverload<>(&RzArchiveView::Reload), Qt::QueuedConnection);
    }

private:
    RzArchiveView& m_View;
};

RzProjectFrame::RzProjectFrame(CProjectDoc* doc, QWidget* parent)
    : QMainWindow(parent), m_pDocument(std::make_unique<RzProjectDocument>(doc)), m_pSplitter(new QSplitter)
{
    setWindowTitle(m_pDocument->GetTitle());
    m_pTree = new RzProjectTreeView(m_pDocument.get());
    m_pMessageView = new RzMessageView;
    m_pMessageView->SetVariableList(doc->GetVariableList());
    m_pMessageView->SetDragResolver(
        [this](const QMimeData* data) { return m_pTree != nullptr ? m_pTree->ResolveDragData(data, nullptr) : nullptr; });
    m_pArchiveView = new RzArchiveView;
    m_pArchiveView->Reload(doc->GetRoot());
    m_pArchiveAdapter = std::make_unique<ArchiveAdapter>(*m_pArchiveView);
    m_pTree->setWhatsThis(
        "The project tree: the root, one group per resource type, their folders and files. Enter edits the "
        "selection, Ctrl+Space shows its properties, F2 to F4 compile and link it, Ctrl+A opens every folder, "
        "Ctrl+Num + and Ctrl+Num - open and close the selection's branch, Ctrl+Y copies its ID name.");
    m_pMessageView->setWhatsThis(
        "The message view: the log of every build, and a console. A line typed here and ended with Return runs "
        "as a script line; HELP lists the commands, Escape or Stop ends a running line, Ctrl+W clears the log.");
    m_pArchiveView->setWhatsThis(
        "The archives of the project: double-click one to open its editor, which lists, extracts and repairs "
        "its entries.");
    m_pSplitter->addWidget(m_pTree);
    m_pSplitter->addWidget(m_pMessageView);
    m_pSplitter->addWidget(m_pArchiveView);
    setCentralWidget(m_pSplitter);
    m_pToolBar = addToolBar("Project");
    m_pToolBar->setObjectName("toolbar131");
    m_pToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    // The core gets the panes only once they exist; the destructor takes both pointers back before
    // the panes are deleted.
    doc->SetMessageView(m_pMessageView);
    doc->SetArchiveView(m_pArchiveAdapter.get());
    connect(&m_pDocument->GetEdits(), &RzEditStack::ModifiedChanged, this,
            [this] { setWindowTitle(m_pDocument->GetTitle()); });
    // Restoring an edit can replace objects of the tree, so the view forgets its pointers before
    // and is rebuilt after. A reload from disk below follows the same pattern.
    connect(&m_pDocument->GetEdits(), &RzEditStack::AboutToRestore, m_pTree, &RzProjectTreeView::Forget);
    connect(&m_pDocument->GetEdits(), &RzEditStack::Restored, this, [this] {
        m_pTree->Rebuild();
        m_pArchiveView->Reload();
    });
    connect(m_pDocument.get(), &RzProjectDocument::AboutToReload, m_pTree, &RzProjectTreeView::Forget);
    connect(m_pDocument.get(), &RzProjectDocument::Reloaded, this, [this] {
        m_pTree->Rebuild();
        m_pArchiveView->Reload();
        setWindowTitle(m_pDocument->GetTitle());
    });
    connect(m_pDocument.get(), &RzProjectDocument::BuildFinished, this, [this] {
        m_pTree->Rebuild();
        m_pArchiveView->Reload();
    });
    m_pTree->setFocus();
}

// The order matters: no build may still be writing to the panes when the document is detached from
// them, and the message view is flushed while it still exists.
RzProjectFrame::~RzProjectFrame()
{
    m_pDocument->FinishBuild();
    CProjectDoc* doc = m_pDocument->GetDoc();
    doc->SetMessageView(nullptr);
    doc->SetArchiveView(nullptr);
    m_pMessageView->Flush();
    // The panes go before the document they show: the tree view leaves the
    // document's view list in its destructor.
    delete m_pSplitter;
    m_pSplitter = nullptr;
    m_pTree = nullptr;
    m_pMessageView = nullptr;
    m_pArchiveView = nullptr;
}

void RzProjectFrame::LayoutPanes()
{
    // The three sizes add up to the width, as 370 is 200 + 170: a width of 1000 gives 200, 630 and
    // 170. The floor of 400 keeps the middle size positive, at 30.
    const int width = std::max(m_pSplitter->width(), 400);
    m_pSplitter->setSizes({200, width - 370, 10 + 160});
}

// A 0 in the table stands for a separator, and an id for which `action` returns null is left out.
void RzProjectFrame::FillToolBar(const std::function<QAction*(int)>& action)
{
    static const int buttons[] = {RzCmd::FileSave,
                                  0,
                                  RzCmd::Server,
                                  0,
                                  RzCmd::NewFolder,
                                  RzCmd::NewFile,
                                  0,
                                  RzCmd::GenerateHeaders,
                                  RzCmd::Compile,
                                  RzCmd::CompileAndLink,
                                  RzCmd::IncrCompileAlwaysLink,
                                  RzCmd::IncrCompileAndLink,
                                  RzCmd::Stop,
                                  0,
                                  RzCmd::Properties,
                                  RzCmd::ProjectSettings};
    for (int id : buttons) {
        if (id == 0)
            m_pToolBar->addSeparator();
        else if (QAction* a = action(id))
            m_pToolBar->addAction(a);
    }
}

const RzMenuBarDefinition& RzProjectFrame::GetMenus() const
{
    using namespace RzCmd;
    // Static, so the table is built once and the returned reference stays valid after the call.
    static const RzMenuBarDefinition menus = {
        {"&File",
         {NewProject, OpenProject, FileClose, FileSave, FileSaveAs, 0, Print, PrintPreview, PrintSetup, 0, RzMenuRecentFiles,
          0, Exit}},
        {"&Edit", {EditUndo, EditRedo, 0, CopyIDName}},
        {"&Project",
         {Build, Rebuild, Link, Relink, IncrementalLink, 0, Stop, 0, GenerateHeaders, Find, CheckDoubles, 0, Verbose,
          Multithreaded, 0, ProjectSettings}},
        {"&Resource",
         {IncrCompileAlwaysLink, IncrCompileAndLink, CompileAndLink, Compile, 0, NewFolder, NewFile, 0, EditObject,
          Preview, DeleteObject, StartupResource, 0, Properties}},
        {"&Tools", {Server, Client, Monitor}},
        {"&View",
         {ViewToolbar, ViewStatusBar, 0, ExpandAll, ExpandBranch, CollapseBranch, 0, ClearLog, 0, UserProfile}},
        {"&Window", {WindowCascade, WindowTile, 0, NextPane, PreviousPane}},
        {"&Help", {TipOfTheDay, 0, Help, ContextHelp, HelpIndex, HelpUsing, 0, About}},
    };
    return menus;
}

bool RzProjectFrame::OnUpdateCommand(int id, RzCommandState& state)
{
    // The document answers for Stop while a build runs and declines it otherwise; here Stop
    // belongs to a line running in the console.
    if (id == RzCmd::Stop) {
        state.enabled = m_pMessageView->IsConsoleRunning();
        return true;
    }
    if (id == RzCmd::NextPane || id == RzCmd::PreviousPane)
        return true;
    if (id == RzCmd::ClearLog) {
        state.enabled = !m_pMessageView->IsConsoleRunning();
        return true;
    }
    return false;
}

bool RzProjectFrame::OnCommand(int id)
{
    if (id == RzCmd::Stop) {
        m_pMessageView->StopConsole();
        return true;
    }
    if (id == RzCmd::ClearLog) {
        // As the console's CLEAR leaves it.
        if (!m_pMessageView->IsConsoleRunning())
            m_pMessageView->SetMessage("Ready.\n");
        return true;
    }
    if (id == RzCmd::NextPane || id == RzCmd::PreviousPane) {
        // The focus moves round the tree, the message view and the archives.
        QWidget* panes[] = {m_pTree, m_pMessageView, m_pArchiveView};
        QWidget* focus = focusWidget();  // this window's, active or not
        // The focus usually sits in a child of a pane, hence the ancestor test. With no focus, or
        // focus outside the panes, the count starts from the tree.
        int at = 0;
        for (int i = 0; i < 3; ++i)
            if (panes[i] == focus || panes[i]->isAncestorOf(focus))
                at = i;
        // Adding 2 steps back by one without going negative: Previous from the tree gives (0 + 2)
        // % 3 = 2, the archives, and Next from the archives gives (2 + 1) % 3 = 0, the tree.
        panes[(at + (id == RzCmd::NextPane ? 1 : 2)) % 3]->setFocus(Qt::ShortcutFocusReason);
        return true;
    }
    return false;
}
