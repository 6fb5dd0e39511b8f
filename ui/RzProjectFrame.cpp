#include "RzProjectFrame.h"

#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "RzArchiveView.h"
#include "RzCommandIds.h"
#include "RzDialogs.h"
#include "RzMessageView.h"
#include "TavApi.h"
#include "TavTrace.h"

#include <QAction>
#include <QApplication>
#include <QSplitter>
#include <QThread>
#include <QToolBar>
#include <chrono>
#include <strings.h>

// ------------------------------------------------------------ document

RzProjectDocument::RzProjectDocument(CProjectDoc* doc) : m_pDoc(doc) {}

RzProjectDocument::~RzProjectDocument()
{
    FinishBuild();
    m_pDoc->OnCloseDocument();
    delete m_pDoc;
}

QString RzProjectDocument::GetTitle() const
{
    CDObRoot* root = m_pDoc->GetRoot();
    return root != nullptr ? QString::fromStdString(root->GetName()) : QString("Project");
}

bool RzProjectDocument::StartBuild(std::function<void()> work)
{
    if (m_BuildRunning.exchange(true))
        return false;
    if (m_Build.joinable())
        m_Build.join();
    m_Build = std::thread([this, work = std::move(work)] {
        work();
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
    if (m_Build.joinable())
        m_Build.join();
}

bool RzProjectDocument::OnUpdateCommand(int id, RzCommandState& state)
{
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
    case RzCmd::ProjectSettings:
    case RzCmd::FileSave:
    case RzCmd::FileSaveAs:
        state.enabled = idle && haveRoot && !m_pDoc->IsDocumentLocked();
        return true;
    case RzCmd::Server:
    case RzCmd::Monitor:
        state.enabled = haveRoot;
        return true;
    case RzCmd::Verbose:
        state.checkable = true;
        state.checked = haveRoot && m_pDoc->GetRoot()->GetVerbose();
        state.enabled = haveRoot;
        return true;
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
    case RzCmd::FileSave:
    case RzCmd::FileSaveAs: {
        std::string path = doc->GetPathName();
        if (id == RzCmd::FileSaveAs || path.empty()) {
            TavFileDialog dialog;
            dialog.open = false;
            dialog.title = "Save As";
            dialog.defaultExtension = "pro";
            dialog.filter = "Project files (*.pro)|*.pro|All files (*.*)|*.*||";
            dialog.initialName = path;
            std::optional<std::string> chosen = TavGetUserInterface().BrowseForFile(dialog);
            if (!chosen)
                return true;
            path = *chosen;
        }
        if (!doc->OnSaveDocument(path))
            TavMessageBox(doc->GetLastError(), TavButtons::Ok, TavIcon::Error);
        return true;
    }
    case RzCmd::Find: {
        std::string text = DObGetProfile().GetString("ResourceFinder", "FindString", "");
        if (!RzRunFindDialog(text))
            return true;
        DObGetProfile().WriteString("ResourceFinder", "FindString", text);
        doc->FindResource(text);
        return true;
    }
    case RzCmd::CheckDoubles: doc->OnProjectDoubles(); return true;
    case RzCmd::Verbose: doc->OnVerbosity(); return true;
    case RzCmd::ProjectSettings: doc->OnProjectSettings(); return true;
    case RzCmd::Server: doc->OnToolsLaunchServer(); return true;
    case RzCmd::Monitor: doc->OnLaunchMonitor(); return true;
    default: return false;
    }
}

// ------------------------------------------------------------ tree view

// The core's tree-view interface: every change rebuilds the tree (queued, so
// a change made on the build thread reaches the tree on its own thread).
class RzProjectTreeView::Adapter : public CProjectView {
public:
    explicit Adapter(RzProjectTreeView& tree) : m_Tree(tree) {}
    void InsertObject(CDOb*) override { Post(); }
    void RemoveObject(CDOb*) override { Post(); }
    void UpdateObject(CDOb*) override { Post(); }
    void SelectObject(CDOb* object) override
    {
        if (object != nullptr && QThread::currentThread() == m_Tree.thread()) {
            m_Tree.Rebuild();
            m_Tree.SelectByName(QString::fromStdString(object->GetIDName()));
        }
    }

private:
    void Post()
    {
        QMetaObject::invokeMethod(&m_Tree, &RzProjectTreeView::Rebuild, Qt::QueuedConnection);
    }
    RzProjectTreeView& m_Tree;
};

RzProjectTreeView::RzProjectTreeView(RzProjectDocument* document, QWidget* parent)
    : QTreeWidget(parent), m_pDocument(document), m_pAdapter(std::make_unique<Adapter>(*this))
{
    setHeaderHidden(true);
    setColumnCount(1);
    Rebuild();
    m_pDocument->GetDoc()->AddView(m_pAdapter.get());
}

RzProjectTreeView::~RzProjectTreeView()
{
    m_pDocument->GetDoc()->RemoveView(m_pAdapter.get());
}

namespace {

void AddNode(QTreeWidgetItem* parent, CDOb* node)
{
    QString text = QString::fromStdString(node->GetName());
    if (node->IsFile() && !node->GetIDName().empty())
        text += QString(" (%1)").arg(QString::fromStdString(node->GetIDName()));
    auto* item = new QTreeWidgetItem(parent, QStringList(text));
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(node)));
    for (CDOb* child : node->GetChildList())
        AddNode(item, child);
}

}  // namespace

void RzProjectTreeView::Rebuild()
{
    // The tree stays as it is while a build runs on the project.
    if (m_pDocument->IsBuildRunning())
        return;
    const QString selected = currentItem() != nullptr ? currentItem()->text(0) : QString();
    clear();
    CDObRoot* root = m_pDocument->GetDoc()->GetRoot();
    if (root == nullptr)
        return;
    auto* top = new QTreeWidgetItem(this, QStringList(QString::fromStdString(root->GetName())));
    top->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(root)));
    for (CDOb* child : root->GetChildList())
        AddNode(top, child);
    expandToDepth(1);
    if (!selected.isEmpty()) {
        const QList<QTreeWidgetItem*> found = findItems(selected, Qt::MatchExactly | Qt::MatchRecursive);
        if (!found.isEmpty())
            setCurrentItem(found.front());
    }
}

CDOb* RzProjectTreeView::GetSelectedObject() const
{
    QTreeWidgetItem* item = currentItem();
    return item != nullptr ? static_cast<CDOb*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

bool RzProjectTreeView::SelectByName(const QString& name)
{
    for (QTreeWidgetItemIterator it(this); *it != nullptr; ++it) {
        auto* node = static_cast<CDOb*>((*it)->data(0, Qt::UserRole).value<void*>());
        if (node != nullptr && (QString::fromStdString(node->GetName()) == name ||
                                strcasecmp(node->GetIDName().c_str(), name.toStdString().c_str()) == 0)) {
            setCurrentItem(*it);
            return true;
        }
    }
    return false;
}

bool RzProjectTreeView::OnUpdateCommand(int id, RzCommandState& state)
{
    switch (id) {
    case RzCmd::IncrCompileAlwaysLink:
    case RzCmd::IncrCompileAndLink:
    case RzCmd::CompileAndLink:
    case RzCmd::Compile:
    case RzCmd::Properties: {
        CProjectDoc* doc = m_pDocument->GetDoc();
        state.enabled = GetSelectedObject() != nullptr && !m_pDocument->IsBuildRunning() && !doc->IsCompiling() &&
                        !doc->IsDocumentLocked();
        return true;
    }
    default: return false;
    }
}

bool RzProjectTreeView::OnCommand(int id)
{
    CDOb* object = GetSelectedObject();
    CProjectDoc* doc = m_pDocument->GetDoc();
    switch (id) {
    case RzCmd::IncrCompileAlwaysLink: return m_pDocument->StartBuild([=] { doc->CompileAndLink(object, 0, 1); });
    case RzCmd::IncrCompileAndLink: return m_pDocument->StartBuild([=] { doc->CompileAndLink(object, 0, 0); });
    case RzCmd::CompileAndLink: return m_pDocument->StartBuild([=] { doc->CompileAndLink(object, 1, 1); });
    case RzCmd::Compile: return m_pDocument->StartBuild([=] { doc->Compile(object); });
    case RzCmd::Properties:
        if (object->EditProperties() == TAV_SUCCESS) {
            doc->SetModifiedFlag();
            Rebuild();
        }
        return true;
    default: return false;
    }
}

// ------------------------------------------------------------ frame

class RzProjectFrame::ArchiveAdapter : public CProjectArchiveView {
public:
    explicit ArchiveAdapter(RzArchiveView& view) : m_View(view) {}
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
    m_pArchiveView = new RzArchiveView;
    m_pArchiveView->Reload(doc->GetRoot());
    m_pArchiveAdapter = std::make_unique<ArchiveAdapter>(*m_pArchiveView);
    m_pSplitter->addWidget(m_pTree);
    m_pSplitter->addWidget(m_pMessageView);
    m_pSplitter->addWidget(m_pArchiveView);
    setCentralWidget(m_pSplitter);
    m_pToolBar = addToolBar("Project");
    m_pToolBar->setObjectName("toolbar131");
    m_pToolBar->setAllowedAreas(Qt::AllToolBarAreas);
    doc->SetMessageView(m_pMessageView);
    doc->SetArchiveView(m_pArchiveAdapter.get());
    connect(m_pDocument.get(), &RzProjectDocument::BuildFinished, this, [this] {
        m_pTree->Rebuild();
        m_pArchiveView->Reload();
    });
    m_pTree->setFocus();
}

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
    const int width = std::max(m_pSplitter->width(), 400);
    m_pSplitter->setSizes({200, width - 370, 10 + 160});
}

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
    static const RzMenuBarDefinition menus = {
        {"&File",
         {NewProject, OpenProject, FileClose, FileSave, FileSaveAs, 0, PrintSetup, 0, RzMenuRecentFiles, 0, Exit}},
        {"&Project",
         {Build, Rebuild, Link, Relink, IncrementalLink, 0, Stop, 0, GenerateHeaders, Find, CheckDoubles, 0, Verbose,
          Multithreaded, 0, ProjectSettings}},
        {"&Resource",
         {IncrCompileAlwaysLink, IncrCompileAndLink, CompileAndLink, Compile, 0, NewFolder, NewFile, 0, Properties}},
        {"&Tools", {Server, Client, Monitor}},
        {"&View", {ViewToolbar, ViewStatusBar, 0, UserProfile}},
        {"&Window", {WindowCascade, WindowTile}},
        {"&Help", {TipOfTheDay, 0, HelpIndex, HelpUsing, 0, About}},
    };
    return menus;
}

bool RzProjectFrame::OnUpdateCommand(int id, RzCommandState& state)
{
    if (id == RzCmd::Stop) {
        state.enabled = m_pMessageView->IsConsoleRunning();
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
    return false;
}
