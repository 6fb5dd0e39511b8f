/*
 * Shows the project's objects as a tree and turns mouse, keyboard, drag and menu input into edits
 * of the project. The nested Adapter hears of changes in the project document and queues a
 * Rebuild, which makes the items anew and restores expansion and selection. Two maps, item to
 * object and object to item, link the widget to the project and must be emptied whenever the items
 * go. Edits are pushed on the document's edit stack; the methods then rebuild the tree before they
 * select anything, because the old items no longer exist. Drags carry a token instead of a
 * pointer, looked up again at the drop.
 */
#include "RzTreeView.h"

#include "ProjView/DOb.h"
#include "ProjView/DObFile.h"
#include "ProjView/DObFolder.h"
#include "ProjView/DObRoot.h"
#include "Extprog/FileOps.h"
#include "ProjView/Names.h"
#include "ProjView/Progress.h"
#include "ProjView/ScriptReferences.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"
#include "Edits/CreateEdits.h"
#include "Edits/SettingEdits.h"
#include "Edits/TreeEdits.h"
#include "RzCommandIds.h"
#include "RzIcons.h"
#include "RzDialogs.h"
#include "RzPrinting.h"
#include "RzProjectFrame.h"
#include "RzQtUi.h"
#include "RzUndo.h"
#include "TavApi.h"
#include "TavFormat.h"
#include "TavTrace.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QThread>
#include <QUrl>
#include <filesystem>
#include <random>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

// MakeDragData writes the same payload under both types; ResolveDragData reads back the first one.
const char* const RzTreeItemMime = "application/x-qel-projectview-treeitem";
const char* const RzResourceMime = "application/x-qel-project-resource";

namespace {

// The running instance: a drag payload of another one is foreign.
uint64_t InstanceID()
{
    // Made on the first call and kept for the life of the process, so a payload written earlier
    // still matches. The first random number fills the upper 32 bits, the second the lower ones.
    // Mixing in the process ID keeps two running instances apart even where the random device
    // repeats its sequence.
    static const uint64_t id = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device()) ^
               static_cast<uint64_t>(getpid());
    }();
    return id;
}

QIcon IconOf(const CDOb* object)
{
    return RzObjectIcon(object);
}

// The item's text: the name, at most 64 characters of it.
QString LabelOf(const CDOb* object)
{
    // A longer name is shown cut, so label and name can differ. Code that asks whether a label was
    // edited has to compare with this result and not with the name.
    return QString::fromStdString(object->GetName()).left(64);
}

// The path as the user finds it: whole, from the file system's root, with
// a relative one taken from the project's folder.
std::string WholePath(const std::string& path, const std::filesystem::path& projectDir)
{
    // An empty path stays empty; joined to the project's folder it would come out as the folder
    // itself.
    if (path.empty())
        return path;
    std::filesystem::path whole(path);
    if (whole.is_relative() && !projectDir.empty())
        whole = projectDir / whole;
    // The error code form does not throw; on failure the joined path is used as it is. Normalising
    // works on the text alone: "art/../wav/a.wav" in the project folder "/home/p" becomes
    // "/home/p/wav/a.wav", whether or not the file exists.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(whole, error);
    return (error ? whole : absolute).lexically_normal().string();
}

// Goes from the root through groups and folders to files, and the first test that fits decides the
// text. An object that fits none of them gets the fixed text at the end.
QString StatusOf(CDOb* object, const std::filesystem::path& projectDir)
{
    const std::string type = object->GetFileTypeName();
    if (object->IsRoot())
        return QString::fromStdString(TavFormat("\"%s\": %d resource groups", object->GetName().c_str(),
                                                static_cast<int>(object->GetChildList().size())));
    if (object->IsGroup() || object->IsFolder())
        return QString::fromStdString(
            TavFormat("%s %s: \"%s\"", type.c_str(), object->GetBaseTypeName(), object->GetName().c_str()));
    if (auto* file = dynamic_cast<CDObFile*>(object)) {
        const std::string target = file->GetTargetFilename();
        // The strings made inside this call live until TavFormat has returned, so their c_str()
        // pointers hold that long. The ID is cast to int to match its %d.
        return QString::fromStdString(TavFormat("%s: \"%s\", %s = %d, file:\"%s\" target:\"%s\"", type.c_str(),
                                                file->GetName().c_str(), file->GetIDName().c_str(),
                                                static_cast<int>(file->GetID()),
                                                WholePath(file->GetAbsolutePath(), projectDir).c_str(),
                                                target.c_str()));
    }
    return "unknown object";
}

// Instance in hexadecimal, a blank, token in decimal: instance 0x1a2b with token 7 gives "1a2b 7".
// ResolveDragData splits at the blank and reads the parts in the same bases, so both have to
// change together.
QByteArray Payload(uint64_t token)
{
    return QByteArray::number(static_cast<qulonglong>(InstanceID()), 16) + " " +
           QByteArray::number(static_cast<qulonglong>(token));
}

}  // namespace

// ------------------------------------------------------------ delay

RzDelay::RzDelay(std::function<void()> action) : m_Action(std::move(action))
{
    // One Start gives at most one Fire; a Start before the time is up begins the wait again.
    m_Timer.setSingleShot(true);
    QObject::connect(&m_Timer, &QTimer::timeout, [this] { Fire(); });
}

// In manual mode the timer does not run, and Fire has to be called by hand. A delay already
// started stays pending, since m_Running is left alone, so such a call still runs its action.
// Leaving manual mode does not start the timer for a pending delay.
void RzDelay::SetManual(bool manual)
{
    m_Manual = manual;
    if (manual)
        m_Timer.stop();
}

void RzDelay::Start(int milliseconds)
{
    // The interval is noted in manual mode as well, where no timer shows it.
    m_Interval = milliseconds;
    m_Running = true;
    if (!m_Manual)
        m_Timer.start(milliseconds);
}

void RzDelay::Stop()
{
    m_Running = false;
    m_Timer.stop();
}

void RzDelay::Fire()
{
    // Without a pending Start there is nothing to do, which makes a Fire after Stop harmless to
    // the action.
    if (!m_Running)
        return;
    // Stopped before the action runs, so that the action may call Start again for another round.
    // Stopping afterwards would cancel that new delay.
    Stop();
    m_Action();
}

// ------------------------------------------------------------ the core's view

// The core's tree-view interface: every change rebuilds the tree (queued, so
// a change made on the build thread reaches the tree on its own thread).
class RzProjectTreeView::Adapter : public CProjectView {
public:
    explicit Adapter(RzProjectTreeView& tree) : m_Tree(tree) {}
    void InsertObject(CDOb*) override { Post(); }
    void RemoveObject(CDOb* object) override
    {
        // The tree's members belong to its own thread, so a call from another thread leaves them
        // alone and just queues the rebuild. Here the preview ends at once, because EndPreview
        // uses the object and the queued Rebuild would come to it too late.
        if (QThread::currentThread() == m_Tree.thread()) {
            if (m_Tree.m_pPreviewed == object)
                m_Tree.EndPreview();
            // Its tokens go at once: a drag of it is stale from now on.
            for (auto it = m_Tree.m_Tokens.begin(); it != m_Tree.m_Tokens.end();)
                it = it->second == object ? m_Tree.m_Tokens.erase(it) : std::next(it);
        }
        Post();
    }
    void UpdateObject(CDOb* object) override
    {
        // A changed name needs no rebuild when the object has an item: its text is replaced in
        // place. A call from another thread, or for an object without an item, falls through to
        // the queued rebuild.
        if (QThread::currentThread() == m_Tree.thread())
            if (QTreeWidgetItem* item = m_Tree.ItemOf(object)) {
                // This raises itemChanged, but OnItemRenamed finds the text equal to the object's
                // label and returns, so no rename results.
                item->setText(0, LabelOf(object));
                return;
            }
        Post();
    }
    void SelectObject(CDOb* object) override
    {
        // The selection cannot wait for the queued rebuild, because a new object has no item
        // before it. So the tree is rebuilt at once and the object selected then. Null, and calls
        // from another thread, are ignored.
        if (object != nullptr && QThread::currentThread() == m_Tree.thread()) {
            m_Tree.Rebuild();
            m_Tree.SelectObject(object);
        }
    }

private:
    void Post()
    {
        // The exchange sets the flag and tells whether it was set before, in one step, so several
        // threads can post at once and one queued rebuild serves them all. A hundred inserted
        // objects in a row cost one Rebuild.
        if (m_Tree.m_RebuildPosted.exchange(true))
            return;
        RzProjectTreeView* tree = &m_Tree;
        // The tree is the context object: the call runs on the tree's thread, and Qt drops it if
        // the tree is destroyed first.
        QMetaObject::invokeMethod(
            &m_Tree, [tree] {
                // A direct Rebuild in the meantime has cleared the flag and shown the change
                // already, so the queued one is skipped.
                if (tree->m_RebuildPosted)
                    tree->Rebuild();
            },
            Qt::QueuedConnection);
    }
    RzProjectTreeView& m_Tree;
};

// The document must outlive the view, whose destructor still calls it. The two delays drive the
// preview: one waits after a selection before starting it, the other ends it after its length.
RzProjectTreeView::RzProjectTreeView(RzProjectDocument* document, QWidget* parent)
    : QTreeWidget(parent), m_pDocument(document), m_pAdapter(std::make_unique<Adapter>(*this)),
      m_PreviewStart([this] { StartPreview(); }), m_PreviewEnd([this] { EndPreview(); })
{
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // A click on the item that is already selected opens its label for renaming; the result
    // arrives through itemChanged in OnItemRenamed.
    setEditTriggers(QAbstractItemView::SelectedClicked);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The signals are connected before the first Rebuild, which therefore relies on m_Rebuilding
    // to keep its own changes from being taken for the user's.
    connect(this, &QTreeWidget::currentItemChanged, this, [this] { OnSelectionChanged(); });
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { OnItemRenamed(item); });
    connect(this, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem* item) { item->setSelected(item->isSelected()); });
    Rebuild();
    // Registered last, so that the document's calls meet a tree that is filled and connected.
    m_pDocument->GetDoc()->AddView(m_pAdapter.get());
}

RzProjectTreeView::~RzProjectTreeView()
{
    // The preview ends while the document and its objects are still there. The adapter is then
    // taken off the document before the member holding it is destroyed; otherwise the document
    // would keep a dangling view.
    m_PreviewStart.Stop();
    EndPreview();
    m_pDocument->GetDoc()->RemoveView(m_pAdapter.get());
}

RzDocument* RzProjectTreeView::GetDocument() const
{
    return m_pDocument;
}

// Adds the object's item and then, by recursion, those of its children in the order of the child
// list. A null parent makes a top-level item.
void RzProjectTreeView::AddNode(QTreeWidgetItem* parent, CDOb* node)
{
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, LabelOf(node));
    item->setIcon(0, IconOf(node));
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable;
    // The root and the groups stay where they are, so they cannot be dragged; startDrag tests the
    // same. Files take no drops, which DropActionFor tests as well.
    if (!node->IsRoot() && !node->IsGroup())
        flags |= Qt::ItemIsDragEnabled;
    if (!node->IsFile())
        flags |= Qt::ItemIsDropEnabled;
    item->setFlags(flags);
    // Both maps get their entry together and must stay each other's inverse. Setting text, icon
    // and flags before this is harmless: OnItemRenamed finds no object for the item and returns.
    m_Objects[item] = node;
    m_Items[node] = item;
    for (CDOb* child : node->GetChildList())
        AddNode(item, child);
}

// Makes all items anew from the document's objects. Pointers to items are invalid after this call,
// so callers look them up again with ItemOf. During a build it returns before touching anything:
// the state kept by Forget remains, and so does m_RebuildPosted, which means further posts queue
// nothing until a direct call gets past this check.
void RzProjectTreeView::Rebuild()
{
    // The tree stays as it is while a build runs on the project.
    if (m_pDocument->IsBuildRunning())
        return;
    m_RebuildPosted = false;
    // The items' expansion and the selection come back: by object while the
    // objects live, by path after Forget (the tree was restored from text).
    CDOb* selected = GetSelectedObject();
    // These are pointers from the old tree, and some of their objects may have been removed from
    // the project. They serve below as keys for ItemOf and are not dereferenced.
    QList<CDOb*> expanded;
    for (auto& [item, object] : m_Objects)
        if (item->isExpanded())
            expanded.push_back(object);
    // Taken over and reset in one go, so that the paths serve one rebuild. A moved-from string or
    // vector has no defined content, hence the clear() calls.
    const bool byPath = m_Kept;
    std::vector<std::string> expandedPaths = std::move(m_KeptExpanded);
    std::string selectedPath = std::move(m_KeptSelected);
    m_Kept = false;
    m_KeptExpanded.clear();
    m_KeptSelected.clear();
    // While this is set, OnSelectionChanged neither writes the status line nor starts a preview,
    // and OnItemRenamed ignores the text changes. It must be reset on the way out, or the tree
    // would stop answering to the user.
    m_Rebuilding = true;
    // The highlighted item is about to be deleted; a pointer kept here would dangle.
    m_pDropTarget = nullptr;
    EndPreview();
    m_PreviewStart.Stop();
    // Deletes the items, so the maps that use them as keys are emptied right after. Without the
    // tokens, drags begun before the rebuild become stale.
    clear();
    m_Objects.clear();
    m_Items.clear();
    m_Tokens.clear();
    CDObRoot* root = m_pDocument->GetDoc()->GetRoot();
    if (root != nullptr) {
        AddNode(nullptr, root);
        // The root starts open, so its groups are in view even when nothing else is restored.
        expandToDepth(0);
        if (byPath) {
            // The new objects' paths lead to their items. Where two objects share a path, emplace
            // keeps the first one met.
            std::map<std::string, QTreeWidgetItem*> byName;
            for (auto& [object, item] : m_Items)
                byName.emplace(TavObjectPath(object), item);
            for (const std::string& path : expandedPaths)
                if (auto it = byName.find(path); it != byName.end())
                    it->second->setExpanded(true);
            // An object that is gone (an undone new one) leaves the selection
            // on the nearest parent that is still there.
            for (std::string path = selectedPath; !path.empty();) {
                if (auto it = byName.find(path); it != byName.end()) {
                    setCurrentItem(it->second);
                    break;
                }
                // Cuts the last part off and tries again: with "A/B/C" gone, "A/B" is looked up,
                // then "A". Once no slash is left the path becomes empty, the loop ends and
                // nothing is selected.
                const size_t slash = path.rfind('/');
                path = slash == std::string::npos ? std::string() : path.substr(0, slash);
            }
        } else {
            // Objects without an item in the new tree are skipped.
            for (CDOb* object : expanded)
                if (QTreeWidgetItem* item = ItemOf(object))
                    item->setExpanded(true);
            if (QTreeWidgetItem* item = ItemOf(selected))
                setCurrentItem(item);
        }
    }
    m_Rebuilding = false;
}

// First half of a pair: call it while the old objects still live, since their paths are read here,
// then replace them, then call Rebuild. Between the two the tree is empty. A second call before
// the Rebuild finds no items and drops the paths kept by the first.
void RzProjectTreeView::Forget()
{
    // The objects are about to go: what the rebuild puts back is kept by path.
    m_KeptExpanded.clear();
    for (auto& [item, object] : m_Objects)
        if (item->isExpanded())
            m_KeptExpanded.push_back(TavObjectPath(object));
    m_KeptSelected = GetSelectedObject() != nullptr ? TavObjectPath(GetSelectedObject()) : std::string();
    // A tree that was empty has nothing to give back, so Rebuild then works by object as usual.
    m_Kept = !m_Objects.empty();
    // Clearing the tree changes the current item, and the signal must not reach objects that are
    // on their way out.
    m_Rebuilding = true;
    EndPreview();
    m_pDropTarget = nullptr;
    clear();
    m_Objects.clear();
    m_Items.clear();
    m_Tokens.clear();
    m_Rebuilding = false;
}

QTreeWidgetItem* RzProjectTreeView::ItemOf(CDOb* object) const
{
    // The object is a key here and is not dereferenced, so a pointer to one that is gone gives
    // null instead of a crash.
    auto it = m_Items.find(object);
    return it == m_Items.end() ? nullptr : it->second;
}

CDOb* RzProjectTreeView::ObjectOf(const QTreeWidgetItem* item) const
{
    auto it = m_Objects.find(item);
    return it == m_Objects.end() ? nullptr : it->second;
}

CDOb* RzProjectTreeView::GetSelectedObject() const
{
    return ObjectOf(currentItem());
}

// False when the object has no item, as with null or an object newer than the last Rebuild. The
// parents are opened from the inside outwards, so the item can be scrolled into view; the item
// itself is not opened.
bool RzProjectTreeView::SelectObject(CDOb* object)
{
    QTreeWidgetItem* item = ItemOf(object);
    if (item == nullptr)
        return false;
    for (QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent())
        up->setExpanded(true);
    setCurrentItem(item);
    scrollToItem(item);
    return true;
}

// Goes through the items from top to bottom and takes the first match. The name must match
// exactly, the ID name in any letter case: "hero" finds the ID name "HERO" but not an object named
// "Hero".
bool RzProjectTreeView::SelectByName(const QString& name)
{
    const std::string wanted = name.toStdString();
    for (QTreeWidgetItemIterator it(this); *it != nullptr; ++it) {
        CDOb* node = ObjectOf(*it);
        if (node != nullptr &&
            (node->GetName() == wanted || strcasecmp(node->GetIDName().c_str(), wanted.c_str()) == 0))
            return SelectObject(node);
    }
    return false;
}

bool RzProjectTreeView::IsBusy() const
{
    // Two separate states count as busy: a build started through the document's frame side and a
    // compile the project document reports itself.
    return m_pDocument->IsBuildRunning() || m_pDocument->GetDoc()->IsCompiling();
}

// True means go on. When busy it shows the message itself, so callers just return.
bool RzProjectTreeView::CheckNotCompiling(const char* message) const
{
    if (!IsBusy())
        return true;
    TavMessageBox(message, TavButtons::Ok, TavIcon::Warning);
    return false;
}

// ------------------------------------------------------------ selection and preview

void RzProjectTreeView::OnSelectionChanged()
{
    // Comes before the m_Rebuilding test, because a preview of the former selection has to end
    // during a rebuild too.
    EndPreview();
    if (m_Rebuilding)
        return;
    CDOb* object = GetSelectedObject();
    if (object == nullptr)
        return;
    TavGetUserInterface().SetStatusText(
        StatusOf(object, std::filesystem::path(m_pDocument->GetDoc()->GetPathName()).parent_path()).toStdString());
    // Each new selection restarts the delay, so running through the tree with the arrow keys
    // previews the item on which the user stops.
    m_PreviewStart.Start(previewDelay);
}

void RzProjectTreeView::StartPreview()
{
    // Taking the focus below would close a label editor, so nothing starts during a rename.
    if (IsRenaming() || m_RightClick)
        return;
    auto* file = dynamic_cast<CDObFile*>(GetSelectedObject());
    if (file == nullptr)
        return;
    file->OnPreview();
    // Remembered so that EndPreview reaches this object even after the selection has moved on. The
    // second delay ends the preview without the user's doing.
    m_pPreviewed = file;
    m_PreviewEnd.Start(previewLength);
    setFocus();
}

void RzProjectTreeView::EndPreview()
{
    // The cast gives null for a null pointer, so the method may be called at any time, with or
    // without a preview running. It also cancels a preview that is still waiting to start.
    if (auto* file = dynamic_cast<CDObFile*>(m_pPreviewed))
        file->OnEndPreview();
    m_pPreviewed = nullptr;
    m_PreviewEnd.Stop();
    m_PreviewStart.Stop();
}

// ------------------------------------------------------------ edits

CDObRoot* RzProjectTreeView::Root() const
{
    return m_pDocument->GetDoc()->GetRoot();
}

bool RzProjectTreeView::RenameObject(CDOb* object, const QString& name)
{
    const std::string text = name.toStdString();
    // An unchanged name is no edit and leaves nothing on the undo stack; the result is false as
    // for a refused one.
    if (object == nullptr || Root() == nullptr || text == object->GetName())
        return false;
    bool done = m_pDocument->GetEdits().Push(std::make_unique<CTavRenameEdit>(*Root(), object, text),
                                             "You cannot rename an item while compiling or linking");
    // The label is set whatever the outcome: after a refusal it shows the old name again, after a
    // success the new one, cut to its 64 characters. The blocker keeps this change from coming
    // back through OnItemRenamed.
    if (QTreeWidgetItem* item = ItemOf(object)) {
        QSignalBlocker block(this);
        item->setText(0, LabelOf(object));
    }
    return done;
}

void RzProjectTreeView::OnItemRenamed(QTreeWidgetItem* item)
{
    CDOb* object = ObjectOf(item);
    if (object == nullptr || m_Rebuilding)
        return;
    const QString text = item->text(0);
    // itemChanged also reports changes of icon, flags or background. The text then still equals
    // the label and there is nothing to rename.
    if (text == LabelOf(object))
        return;
    // A refused name puts the old one back.
    QMetaObject::invokeMethod(this, [this, object, text] {
        if (!RenameObject(object, text))
            if (QTreeWidgetItem* again = ItemOf(object)) {
                QSignalBlocker block(this);
                again->setText(0, LabelOf(object));
            }
    }, Qt::QueuedConnection);
}

CDOb* RzProjectTreeView::Create(std::unique_ptr<CTavCreateEdit> edit)
{
    // The pointer stays usable after the move because the stack keeps an edit that succeeded.
    // After a refusal it must not be touched, hence the early return. Of several objects made, the
    // first is returned.
    CTavCreateEdit* made = edit.get();
    if (!m_pDocument->GetEdits().Push(std::move(edit), "You cannot create an item while compiling or linking"))
        return nullptr;
    const std::vector<CDOb*> objects = made->Made();
    return objects.empty() ? nullptr : objects.front();
}

CDOb* RzProjectTreeView::NewFolder()
{
    CDOb* parent = GetSelectedObject();
    if (parent == nullptr || IsRenaming() || Root() == nullptr)
        return nullptr;
    // With a file selected, the new folder goes beside it, into the file's parent.
    if (parent->IsFile())
        parent = parent->GetParent();
    CDOb* folder = Create(std::make_unique<CTavNewFolderEdit>(*Root(), parent));
    if (folder != nullptr) {
        // The new folder has no item before this, so SelectObject would fail.
        Rebuild();
        // The new folder's properties first: a dialog over the label editor
        // would end the rename.
        if (SelectObject(folder))
            EditProperties(folder);
        // Selected a second time because EditProperties rebuilt the tree and the earlier item is
        // gone. If the folder has no item any more, no label editor opens. The name typed there
        // becomes a rename step of its own.
        if (SelectObject(folder))
            editItem(ItemOf(folder), 0);
    }
    return folder;
}

// The object must not be null. The tree is rebuilt even when the sheet was cancelled.
void RzProjectTreeView::EditProperties(CDOb* object)
{
    if (!CheckNotCompiling("You cannot edit an item's properties while compiling or linking") || Root() == nullptr)
        return;
    // Built before the sheet opens, so the step carries the name the object had until then, even
    // if the sheet changes it.
    const std::string step = "Properties of '" + object->GetName() + "'";
    // The lambda opens the object's sheet and reports whether it ended with TAV_SUCCESS.
    m_pDocument->GetEdits().Push(
        std::make_unique<CTavSheetEdit>(*Root(), object, step, [object] { return object->EditProperties() == TAV_SUCCESS; }),
        "You cannot edit an item's properties while compiling or linking");
    Rebuild();
}

CDOb* RzProjectTreeView::NewFile(const QString& name, const QString& directory)
{
    CDOb* parent = GetSelectedObject();
    // The root takes no files directly, so it is refused as the parent, along with an empty name.
    if (parent == nullptr || parent->IsRoot() || IsRenaming() || name.isEmpty() || Root() == nullptr)
        return nullptr;
    if (parent->IsFile())
        parent = parent->GetParent();
    std::string dir = directory.toStdString();
    MakeValidPath(dir);
    // Remembered before the edit is pushed, so a refused attempt also becomes the next proposal of
    // the NewFile command.
    m_LastDirectory = QString::fromStdString(dir);
    m_LastName = name;
    const std::string fileName = name.toStdString();
    CDOb* file = Create(std::make_unique<CTavNewFileEdit>(*Root(), parent, fileName,
                                                          TavNewFilePath(parent, dir, fileName), std::string(), true));
    if (file != nullptr) {
        Rebuild();
        SelectObject(file);
    }
    return file;
}

void RzProjectTreeView::RebuildShowing(CDOb* parent)
{
    Rebuild();
    if (QTreeWidgetItem* item = ItemOf(parent)) {
        // SelectObject opens just the parents of its item, so the item is opened here to show what
        // was added.
        item->setExpanded(true);
        SelectObject(parent);
    }
}

int RzProjectTreeView::NewFolders(const std::string& prefix, int number, int start)
{
    CDOb* parent = GetSelectedObject();
    if (parent == nullptr || IsRenaming() || number <= 0 || Root() == nullptr)
        return 0;
    if (parent->IsFile())
        parent = parent->GetParent();
    auto edit = std::make_unique<CTavNewFoldersEdit>(*Root(), parent, prefix, number, start);
    CTavCreateEdit* made = edit.get();
    // Made() is read just after a successful Push; a refused edit counts as 0 and its pointer is
    // not used. The count is what was really made, which need not be the number asked for.
    const int count = m_pDocument->GetEdits().Push(std::move(edit), "You cannot create an item while compiling or linking")
                          ? static_cast<int>(made->Made().size())
                          : 0;
    RebuildShowing(parent);
    return count;
}

int RzProjectTreeView::NewFiles(const std::vector<std::string>& answer)
{
    CDOb* parent = GetSelectedObject();
    CProjectDoc* doc = m_pDocument->GetDoc();
    if (parent == nullptr || IsRenaming() || answer.empty() || doc->GetRoot() == nullptr || doc->IsDocumentLocked())
        return 0;
    if (parent->IsFile())
        parent = parent->GetParent();
    // Each file as {full path, name, base of its ID name}. The dialog's answer
    // is one full path, or a directory followed by the names chosen in it;
    // the desktop's dialog answers with a full path for every file.
    std::vector<CTavNewFilesEdit::Chosen> files;
    auto nameOf = [](const std::string& path) {
        const size_t slash = path.find_last_of("/\\");
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // plain char can hold for letters beyond ASCII.
    auto upper = [](std::string text) {
        for (char& c : text)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // The second entry decides: without a slash or backslash it is a bare name, and the first
    // entry is then the directory. A single entry is taken as a full path.
    const bool listed = answer.size() > 1 && answer[1].find_first_of("/\\") == std::string::npos;
    if (listed) {
        std::string dir = answer.front();
        if (!dir.empty() && dir.back() != '/' && dir.back() != '\\')
            dir += '/';
        // {"/art", "hero.bmp"} gives the path "/art/hero.bmp", the name "hero.bmp" and the ID base
        // "HERO". An empty entry ends the list. A name without a dot is used whole.
        for (size_t i = 1; i < answer.size() && !answer[i].empty(); ++i)
            files.push_back({dir + answer[i], answer[i], upper(answer[i].substr(0, answer[i].find('.')))});
    } else {
        for (const std::string& path : answer) {
            const std::string name = nameOf(path);
            // Here the last dot counts: "/art/hero.old.bmp" gives the ID base "HERO.OLD".
            const size_t dot = name.rfind('.');
            files.push_back({path, name, upper(dot == std::string::npos ? name : name.substr(0, dot))});
        }
    }
    auto edit = std::make_unique<CTavNewFilesEdit>(*doc->GetRoot(), parent, std::move(files));
    CTavCreateEdit* made = edit.get();
    const int count = m_pDocument->GetEdits().Push(std::move(edit), "You cannot create an item while compiling or linking")
                          ? static_cast<int>(made->Made().size())
                          : 0;
    RebuildShowing(parent);
    return count;
}

CDOb* RzProjectTreeView::NewGroup()
{
    CDOb* parent = GetSelectedObject();
    CProjectDoc* doc = m_pDocument->GetDoc();
    if (parent == nullptr || IsRenaming() || doc->GetRoot() == nullptr || doc->IsDocumentLocked())
        return nullptr;
    // Which parents may hold a group is the edit's decision; a refusal comes back as null and
    // leaves the tree as it is.
    CDOb* group = Create(std::make_unique<CTavNewGroupEdit>(*doc->GetRoot(), parent));
    if (group != nullptr) {
        Rebuild();
        if (QTreeWidgetItem* item = ItemOf(parent))
            item->setExpanded(true);
        if (SelectObject(group))
            editItem(ItemOf(group), 0);
    }
    return group;
}

bool RzProjectTreeView::DeleteFileOnDisk(CDOb* object)
{
    auto* file = dynamic_cast<CDObFile*>(object);
    // Without a stored path there is no file to delete, so the edit is not made.
    if (file == nullptr || IsRenaming() || file->GetPath().empty() || Root() == nullptr)
        return false;
    // Ends the preview first, so that none is running on the file while it is deleted.
    EndPreview();
    // Undo gives the object its stored path back; the file on disk stays
    // deleted, as the step's name says.
    const bool deleted = m_pDocument->GetEdits().Push(std::make_unique<CTavDeleteSourceEdit>(*Root(), file),
                                                      "You cannot delete an item while compiling or linking");
    Rebuild();
    // The object itself stays in the project, so it can be selected again after the rebuild.
    SelectObject(file);
    return deleted;
}

bool RzProjectTreeView::RemoveFile(CDOb* object)
{
    auto* file = dynamic_cast<CDObFile*>(object);
    CProjectDoc* doc = m_pDocument->GetDoc();
    // In addition to what DeleteFileOnDisk asks for, the document must not be locked.
    if (file == nullptr || IsRenaming() || file->GetPath().empty() || doc->GetRoot() == nullptr ||
        doc->IsDocumentLocked())
        return false;
    EndPreview();
    // Undo moves the file back from UNUSED (unless another file has taken its
    // place); redo moves it there again.
    const bool moved = m_pDocument->GetEdits().Push(std::make_unique<CTavRemoveSourceEdit>(*doc->GetRoot(), file),
                                                    "You cannot remove a file while compiling or linking");
    Rebuild();
    SelectObject(file);
    return moved;
}

bool RzProjectTreeView::DropObject(CDOb* object, CDOb* target, bool copy)
{
    if (!CheckNotCompiling("You cannot use drag & drop while compiling or linking"))
        return false;
    if (object == nullptr || target == nullptr || Root() == nullptr)
        return false;
    auto edit = std::make_unique<CTavMoveEdit>(*Root(), object, target, copy, std::string(), true);
    // Needed for the result: the edit itself has moved to the stack by then.
    CTavMoveEdit* move = edit.get();
    const bool done = m_pDocument->GetEdits().Push(std::move(edit), "You cannot use drag & drop while compiling or linking",
                                                   RzEditStack::Refusal::trace);
    Rebuild();
    SelectObject(target);
    // The order matters: Placed() is read only if the stack took the edit. A drop that placed no
    // object counts as failed, and dropEvent then ignores the event.
    return done && move->Placed() != nullptr;
}

bool RzProjectTreeView::DropFiles(const QStringList& paths, CDOb* target)
{
    if (!CheckNotCompiling("You cannot use drag & drop while compiling or linking"))
        return false;
    if (target == nullptr || paths.isEmpty() || Root() == nullptr)
        return false;
    std::vector<std::string> files;
    for (const QString& path : paths)
        files.push_back(path.toStdString());
    // As the command line adds: what the project has already is left out,
    // and every file left out is named in the message view with the reason.
    CProjectDoc* doc = m_pDocument->GetDoc();
    CTavAddEdit::Options options;
    // Captures the document by value, since the edit holds this function after the method's own
    // variables are gone.
    options.report = [doc](const std::vector<CTavLeftOut>& leftOut) {
        for (const CTavLeftOut& file : leftOut)
            doc->TavAppendMessage("Left out '" + file.path + "': " + file.reason + "\n");
    };
    auto edit = std::make_unique<CTavAddEdit>(*Root(), target, std::move(files), std::move(options));
    // Checked before the push so that the reason can be written to the message view. An empty text
    // means there is no objection.
    if (std::string refusal = edit->Check(); !refusal.empty()) {
        doc->TavAppendMessage("Drop refused: " + refusal + "\n");
        return false;
    }
    const bool taken = m_pDocument->GetEdits().Push(std::move(edit), "You cannot use drag & drop while compiling or linking",
                                                    RzEditStack::Refusal::trace);
    if (!taken)
        doc->TavAppendMessage("Nothing was added to '" + TavObjectPath(target) + "'\n");
    Rebuild();
    SelectObject(target);
    return taken;
}

// ------------------------------------------------------------ dragging

uint64_t RzProjectTreeView::TokenOf(CDOb* object)
{
    // An object keeps its token for as long as the map holds it, so dragging it again gives the
    // same payload.
    for (auto& [token, known] : m_Tokens)
        if (known == object)
            return token;
    // The counter goes on when Rebuild or Forget empties the map. An old payload thus finds no
    // entry instead of some other object that got its number.
    const uint64_t token = m_NextToken++;
    m_Tokens[token] = object;
    return token;
}

bool RzProjectTreeView::IsInTree(const CDOb* object) const
{
    CDObRoot* root = m_pDocument->GetDoc()->GetRoot();
    if (object == nullptr || root == nullptr)
        return false;
    // Walk from the root: an object of another project or a freed one is
    // never reached.
    std::vector<const CDOb*> open = {root};
    while (!open.empty()) {
        const CDOb* node = open.back();
        open.pop_back();
        if (node == object)
            return true;
        for (const CDOb* child : node->GetChildList())
            open.push_back(child);
    }
    return false;
}

CDOb* RzProjectTreeView::ResolveToken(uint64_t token) const
{
    auto it = m_Tokens.find(token);
    // A known token is not enough: the object must also still hang in the project's tree, because
    // the map may hold one that was removed since the last rebuild.
    if (it == m_Tokens.end() || !IsInTree(it->second))
        return nullptr;
    return it->second;
}

QMimeData* RzProjectTreeView::MakeDragData(CDOb* object)
{
    // The caller owns the result; startDrag hands it on to the QDrag.
    auto* data = new QMimeData;
    const QByteArray payload = Payload(TokenOf(object));
    data->setData(RzTreeItemMime, payload);
    data->setData(RzResourceMime, payload);
    data->setText(QString::fromStdString(object->GetIDName()));
    // A file with a path also travels as a URL, so other programs can take it. Drops in this tree
    // must therefore look for the tree item type before URLs, or the object would be added as a
    // foreign file.
    if (auto* file = dynamic_cast<CDObFile*>(object); file != nullptr && !file->GetPath().empty())
        data->setUrls({QUrl::fromLocalFile(QFileInfo(QString::fromStdString(file->GetAbsolutePath())).absoluteFilePath())});
    return data;
}

CDOb* RzProjectTreeView::ResolveDragData(const QMimeData* data, QString* reason) const
{
    // Returns null, so that a failed check can store its reason and leave in one statement. The
    // reason may be null when the caller does not want it.
    auto say = [reason](const QString& text) {
        if (reason != nullptr)
            *reason = text;
        return nullptr;
    };
    if (data == nullptr || !data->hasFormat(RzTreeItemMime))
        return say("not a tree item");
    const QList<QByteArray> parts = data->data(RzTreeItemMime).split(' ');
    bool okInstance = false, okToken = false;
    // Anything but exactly two parts leaves both flags false and ends as damaged. So does "1a2b
    // x", where the token is not a number.
    const uint64_t instance = parts.size() == 2 ? parts[0].toULongLong(&okInstance, 16) : 0;
    const uint64_t token = parts.size() == 2 ? parts[1].toULongLong(&okToken) : 0;
    if (!okInstance || !okToken)
        return say("a damaged tree item");
    // Compared before the token is looked up: instances count their tokens alike, so token 7 of
    // another one could match an unrelated object here.
    if (instance != InstanceID())
        return say("a tree item of another instance");
    CDOb* object = ResolveToken(token);
    if (object == nullptr)
        return say("a stale tree item");
    return object;
}

// Runs on every mouse move over an item, so it must change nothing and show no message. Ignore
// means the target refuses.
Qt::DropAction RzProjectTreeView::DropActionFor(const QMimeData* data, CDOb* target, bool copy) const
{
    if (target == nullptr || target->IsFile() || data == nullptr)
        return Qt::IgnoreAction;
    if (data->hasFormat(RzTreeItemMime)) {
        CDOb* object = ResolveDragData(data, nullptr);
        // The drop's own check: the same edit refuses it on the drop.
        if (object == nullptr || Root() == nullptr ||
            !CTavMoveEdit(*Root(), object, target, copy, std::string(), true).Check().empty())
            return Qt::IgnoreAction;
        return copy ? Qt::CopyAction : Qt::MoveAction;
    }
    if (data->hasUrls()) {
        // One file the target would accept is enough for the drop to be offered; DropFiles then
        // sorts out the rest. The link action tells the source that its files stay where they are.
        for (const QUrl& url : data->urls())
            if (url.isLocalFile() && target->WouldAcceptDroppedDir(url.toLocalFile().toStdString().c_str()))
                return Qt::LinkAction;
    }
    return Qt::IgnoreAction;
}

void RzProjectTreeView::startDrag(Qt::DropActions actions)
{
    (void)actions;
    if (!CheckNotCompiling("You cannot use drag & drop while compiling or linking"))
        return;
    CDOb* object = GetSelectedObject();
    if (object == nullptr) {
        TavTrace("Item handle of dragged item is invalid\n");
        return;
    }
    if (object->IsRoot() || object->IsGroup())
        return;
    EndPreview();
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData(object));
    drag->setPixmap(IconOf(object).pixmap(16, 16));
    // Returns when the drag has ended. The drop may have rebuilt the tree by then, so neither item
    // nor object is used afterwards. The resulting action is not needed: for a move inside this
    // tree, dropEvent has already done the work, and removing the source item here would do it
    // twice.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::MoveAction);
}

void RzProjectTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // Just the kind of data is tested; whether an item takes it is settled at each move.
    if (event->mimeData()->hasFormat(RzTreeItemMime) || event->mimeData()->hasUrls())
        event->accept();
    else
        event->ignore();
}

void RzProjectTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    if (item == nullptr) {
        // Near the edges the tree scrolls; files dropped on empty space open.
        if (pos.y() <= 0)
            verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
        else if (pos.y() >= viewport()->height() - 1)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
        // Foreign files over empty space are offered as a copy, and dropEvent passes them on to be
        // opened. A dragged tree item also carries a URL and is excluded, since it needs a target.
        if (event->mimeData()->hasUrls() && !event->mimeData()->hasFormat(RzTreeItemMime)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    const bool copy = (event->modifiers() & Qt::ControlModifier) != 0;
    const Qt::DropAction action = DropActionFor(event->mimeData(), ObjectOf(item), copy);
    // The highlight follows the answer, so an item that would refuse the drop is not marked.
    SetDropTarget(action == Qt::IgnoreAction ? nullptr : item);
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void RzProjectTreeView::dragLeaveEvent(QDragLeaveEvent* event)
{
    SetDropTarget(nullptr);
    event->accept();
}

void RzProjectTreeView::SetDropTarget(QTreeWidgetItem* item)
{
    if (m_pDropTarget == item)
        return;
    // A changed background raises itemChanged, which is of no interest here.
    QSignalBlocker block(this);
    // Looks the old item up before touching it; the pointer is just compared, so an item no longer
    // in the tree is left alone.
    if (m_pDropTarget != nullptr && m_Objects.count(m_pDropTarget) != 0)
        m_pDropTarget->setBackground(0, QBrush());
    m_pDropTarget = item;
    if (item != nullptr)
        item->setBackground(0, palette().brush(QPalette::Highlight).color().lighter(160));
}

void RzProjectTreeView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    // Cleared first, while the highlighted item still exists; the drop below rebuilds the tree.
    // The target is likewise fetched as an object, which outlives its item.
    SetDropTarget(nullptr);
    CDOb* target = ObjectOf(itemAt(event->position().toPoint()));
    // Taken: the drop says how; refused: it is ignored.
    auto finish = [event](Qt::DropAction action) {
        if (action == Qt::IgnoreAction) {
            event->ignore();
            return;
        }
        event->setDropAction(action);
        event->accept();
    };
    if (data->hasFormat(RzTreeItemMime)) {
        QString reason;
        CDOb* object = ResolveDragData(data, &reason);
        const bool copy = (event->modifiers() & Qt::ControlModifier) != 0;
        if (object == nullptr)
            TavTrace("Drop refused: %s\n", reason.toStdString().c_str());
        // The base class is not called, so Qt moves no items of its own; the rebuild in DropObject
        // shows the result. On empty space there is no target and the drop is refused.
        finish(object != nullptr && target != nullptr && DropObject(object, target, copy)
                   ? (copy ? Qt::CopyAction : Qt::MoveAction)
                   : Qt::IgnoreAction);
        return;
    }
    QStringList paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    if (paths.isEmpty()) {
        TavTrace("CProjectView::OnDrop() failed: no filenames in the drop\n");
        finish(Qt::IgnoreAction);
    } else if (target == nullptr) {
        emit OpenFilesRequested(paths);
        finish(Qt::CopyAction);
    } else {
        // The same link action that dragMoveEvent offered; a file as the target is refused here as
        // it was there.
        finish(!target->IsFile() && DropFiles(paths, target) ? Qt::LinkAction : Qt::IgnoreAction);
    }
}

// ------------------------------------------------------------ keys, mouse, menus

void RzProjectTreeView::keyPressEvent(QKeyEvent* event)
{
    // During a rename these keys belong to the label editor, where Delete must remove a character
    // and not the object.
    if (!IsRenaming()) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: RunCommand(RzCmd::EditObject); return;
        case Qt::Key_Delete: RunCommand(RzCmd::DeleteObject); return;
        case Qt::Key_Space:
            if (event->modifiers() == Qt::NoModifier) {
                if (CDOb* object = GetSelectedObject()) {
                    m_RightClick = true;
                    QMenu* menu = MakeContextMenu(object);
                    const QRect rect = visualItemRect(currentItem());
                    // popup returns at once, and the menu lives on as a child of the view.
                    menu->popup(viewport()->mapToGlobal(rect.center()));
                }
                return;
            }
            // Space with a modifier goes to the base class.
            break;
        default: break;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void RzProjectTreeView::mousePressEvent(QMouseEvent* event)
{
    // Set before the base class handles the press, because that may change the selection and so
    // start the preview delay. A press of another button resets it.
    m_RightClick = event->button() == Qt::RightButton;
    QTreeWidget::mousePressEvent(event);
}

void RzProjectTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (itemAt(event->position().toPoint()) != nullptr && event->button() == Qt::LeftButton) {
        // Handled without the base class, which would also open or close the item's branch.
        RunCommand(RzCmd::EditObject);
        return;
    }
    QTreeWidget::mouseDoubleClickEvent(event);
}

void RzProjectTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    m_RightClick = true;
    if (IsRenaming())
        return;
    QTreeWidgetItem* item = itemAt(event->pos());
    if (item == nullptr)
        return;
    // The menu's commands act on the selected object, so the item under the mouse has to become
    // the current one first.
    setCurrentItem(item);
    MakeContextMenu(ObjectOf(item))->popup(viewport()->mapToGlobal(visualItemRect(item).center()));
}

// The object must not be null. Its menu ID picks a list of command IDs, in which 0 stands for a
// separator. Enabled and checked states are asked for once, while the menu is built, which is why
// each call makes a new menu. The view owns the result.
QMenu* RzProjectTreeView::MakeContextMenu(CDOb* object)
{
    using namespace RzCmd;
    std::vector<int> items;
    switch (object->GetRclickMenuID()) {
    case 134:
        items = {RzCmd::NewGroup, FileClose, 0, RzCmd::RecursiveFilter, ResourceCatalogs, 0, RzCmd::Build, Link, Relink,
                 RzCmd::Rebuild, Compile, 0, ProjectSettings};
        break;
    case 135:
    case 136:
        items = {RzCmd::NewFolder, RzCmd::NewFile, 0, Compile, CompileAndLink, IncrCompileAndLink, IncrCompileAlwaysLink, 0,
                 RzCmd::RecursiveFilter, DeleteObject, Properties};
        break;
    default:
        items = {EditObject, Preview, 0, Compile, CompileAndLink, IncrCompileAndLink, IncrCompileAlwaysLink, 0,
                 StartupResource, DeleteObject, RzCmd::DeleteFile, RzCmd::RemoveFile, 0, RzCmd::RecursiveFilter, 0,
                 Properties};
        break;
    }
    // The menu before this one goes, unless a command of it is still
    // running (it then stays with the view until the view goes).
    if (m_pContextMenu != nullptr && m_MenuCommandsRunning == 0)
        delete m_pContextMenu.data();
    auto* menu = new QMenu(this);
    m_pContextMenu = menu;
    menu->setObjectName(QString("menu%1").arg(object->GetRclickMenuID()));
    const RzCommandRoute route = Route();
    auto add = [&](QMenu* into, int id, const QString& text) {
        QAction* action = into->addAction(text);
        const RzCommandState state = route.Update(id);
        action->setEnabled(state.enabled);
        action->setCheckable(state.checkable);
        action->setChecked(state.checked);
        // Captures the ID by value: the action is triggered long after this function and its
        // variables are gone.
        connect(action, &QAction::triggered, this, [this, id] {
            // Closing the project takes this view and its menu with it: it
            // runs once the menu has returned.
            if (id == RzCmd::FileClose) {
                QMetaObject::invokeMethod(this, [this, id] { RunCommand(id); }, Qt::QueuedConnection);
                return;
            }
            ++m_MenuCommandsRunning;
            RunCommand(id);
            --m_MenuCommandsRunning;
        });
    };
    for (int id : items) {
        if (id == 0) {
            menu->addSeparator();
            continue;
        }
        const RzCommandInfo* info = RzFindCommandInfo(id);
        // An ID without an entry in the command table gets no menu item.
        if (info == nullptr)
            continue;
        // New folders and files: one, or many, from a submenu.
        if (id == RzCmd::NewFolder || id == RzCmd::NewFile) {
            QMenu* sub = menu->addMenu(info->menuText);
            sub->setObjectName(QString("menu%1").arg(id));
            add(sub, id, "One...");
            add(sub, id == RzCmd::NewFolder ? RzCmd::NewFolders : RzCmd::NewFiles, "Many...");
            continue;
        }
        add(menu, id, id == FileClose ? QString("Close Project") : QString(info->menuText));
    }
    return menu;
}

// The order of asking: the tree first, then the document, then the outer targets. The chain is
// built anew for each use, so a change to the outer targets takes effect at once. The const_cast
// is needed because targets are held as non-const pointers.
RzCommandRoute RzProjectTreeView::Route() const
{
    std::vector<RzCommandTarget*> chain{const_cast<RzProjectTreeView*>(this), m_pDocument};
    chain.insert(chain.end(), m_OuterTargets.begin(), m_OuterTargets.end());
    return RzCommandRoute(chain);
}

bool RzProjectTreeView::RunCommand(int id)
{
    return Route().Execute(id);
}

// One line per item, four blanks for each level, so an item two levels below the root gets eight.
// Closed branches are printed too, as the walk goes through the items and not through what is on
// the screen.
QString RzProjectTreeView::PrintText() const
{
    QString text;
    // A std::function, since the lambda has to call itself by name for the children.
    std::function<void(const QTreeWidgetItem*, int)> add = [&](const QTreeWidgetItem* item, int depth) {
        text += QString(depth * 4, ' ') + item->text(0) + '\n';
        for (int i = 0; i < item->childCount(); ++i)
            add(item->child(i), depth + 1);
    };
    for (int i = 0; i < topLevelItemCount(); ++i)
        add(topLevelItem(i), 0);
    return text;
}

// True means the view knows the command and has filled in its state; false leaves it to others. A
// command added to OnCommand needs its case here too, above all where it uses the selected object
// without a test.
bool RzProjectTreeView::OnUpdateCommand(int id, RzCommandState& state)
{
    CProjectDoc* doc = m_pDocument->GetDoc();
    CDOb* object = GetSelectedObject();
    const bool open = doc->GetRoot() != nullptr && !doc->IsDocumentLocked();
    switch (id) {
    case RzCmd::Print:
    case RzCmd::PrintPreview: state.enabled = topLevelItemCount() > 0; return true;
    case RzCmd::IncrCompileAlwaysLink:
    case RzCmd::IncrCompileAndLink:
    case RzCmd::CompileAndLink:
    case RzCmd::Compile:
    case RzCmd::EditObject:
        state.enabled = object != nullptr && open && !IsBusy() && !IsRenaming();
        return true;
    case RzCmd::Properties:
    case RzCmd::DeleteObject:
        // Enabled while compiling, and on the root and the groups: the
        // command says why it refuses.
        state.enabled = object != nullptr && open && !IsRenaming();
        return true;
    case RzCmd::NewFolder:
        state.enabled = object != nullptr && !object->IsRoot() && !IsRenaming();
        return true;
    case RzCmd::NewFile:
        state.enabled = object != nullptr && !object->IsRoot() && !IsRenaming();
        return true;
    case RzCmd::NewFolders:
        state.enabled = object != nullptr && !object->IsRoot() && !IsRenaming();
        return true;
    case RzCmd::NewFiles:
        state.enabled = object != nullptr && !object->IsRoot() && open && !IsRenaming();
        return true;
    case RzCmd::NewGroup:
        // Always: the command refuses (while compiling with the message) and
        // only the root makes groups.
        state.enabled = true;
        return true;
    case RzCmd::RecursiveFilter: state.enabled = object != nullptr && open && !IsBusy() && !IsRenaming(); return true;
    case RzCmd::DeleteFile:
    case RzCmd::RemoveFile: {
        auto* file = dynamic_cast<CDObFile*>(object);
        state.enabled = file != nullptr && !file->GetPath().empty() && open && !IsRenaming();
        return true;
    }
    case RzCmd::Preview: state.enabled = object != nullptr && object->IsFile(); return true;
    case RzCmd::ExpandAll: state.enabled = topLevelItemCount() > 0; return true;
    case RzCmd::ExpandBranch:
    case RzCmd::CollapseBranch: state.enabled = currentItem() != nullptr; return true;
    case RzCmd::CopyIDName: state.enabled = object != nullptr && !object->GetIDName().empty(); return true;
    case RzCmd::StartupResource:
        state.checkable = true;
        // The mark is set when the object's ID equals the root's startup ID, so it follows undo
        // and redo without a state of its own.
        state.checked = object != nullptr && object->IsFile() && doc->GetRoot() != nullptr &&
                        object->GetID() == doc->GetRoot()->GetStartupID();
        state.enabled = object != nullptr && object->IsFile();
        return true;
    default: return false;
    }
}

bool RzProjectTreeView::OnCommand(int id)
{
    CDOb* object = GetSelectedObject();
    CProjectDoc* doc = m_pDocument->GetDoc();
    // Reported as handled although nothing is done, so that no other target runs the command while
    // a label is being edited.
    if (IsRenaming())
        return true;
    switch (id) {
    case RzCmd::Print: RzPrint(RzPrintText(PrintText())); return true;
    case RzCmd::PrintPreview: RzPrintPreview(RzPrintText(PrintText())); return true;
    // The lambda holds copies of the two pointers, because the build runs on after this method has
    // returned. The three linking commands differ in the two flags they pass.
    case RzCmd::IncrCompileAlwaysLink: return m_pDocument->StartBuild([=] { doc->CompileAndLink(object, 0, 1); });
    case RzCmd::IncrCompileAndLink: return m_pDocument->StartBuild([=] { doc->CompileAndLink(object, 0, 0); });
    case RzCmd::CompileAndLink: return m_pDocument->StartBuild([=] { doc->CompileAndLink(object, 1, 1); });
    case RzCmd::Compile: return m_pDocument->StartBuild([=] { doc->Compile(object); });
    case RzCmd::EditObject: doc->Edit(object); return true;
    case RzCmd::Properties:
        EditProperties(object);
        return true;
    case RzCmd::DeleteObject: {
        // OnUpdateCommand leaves this command enabled during a compile, so the refusal with its
        // message has to happen here.
        if (!CheckNotCompiling("You cannot delete an item while compiling or linking"))
            return true;
        EndPreview();
        // The root and the groups are refused with the edit's reason,
        // before any question about what their deletion would orphan.
        auto edit = std::make_unique<CTavRemoveEdit>(*doc->GetRoot(), std::vector<CDOb*>{object});
        if (std::string refusal = edit->Check(); !refusal.empty()) {
            TavMessageBox(refusal, TavButtons::Ok, TavIcon::Warning);
            return true;
        }
        // The edit already knows which references the deletion would orphan; the user can still
        // say no, and the edit is then dropped without having been pushed.
        if (!TavConfirmOrphaning(edit->Orphaned(), "Delete '" + object->GetName() + "'"))
            return true;
        // Fetched before the push, while the object is still in its place. The parent is selected
        // afterwards, so the selection does not fall on nothing.
        CDOb* parent = object->GetParent();
        m_pDocument->GetEdits().Push(std::move(edit), "You cannot delete an item while compiling or linking",
                                     RzEditStack::Refusal::trace);
        Rebuild();
        SelectObject(parent);
        return true;
    }
    case RzCmd::NewFolder: NewFolder(); return true;
    case RzCmd::NewFile: {
        // Needs a selection, without which OnUpdateCommand disables the command.
        CDOb* parent = object->IsFile() ? object->GetParent() : object;
        std::string tag;
        // A folder with index 3 gives the subdirectory "3", one with index 0 its name. Other kinds
        // of parent leave the tag empty, and nothing is added to the source directory.
        if (auto* folder = dynamic_cast<CDObFolder*>(parent))
            tag = folder->GetFolderIndex() != 0 ? std::to_string(folder->GetFolderIndex()) : folder->GetName();
        QString directory = m_LastDirectory;
        if (directory.isEmpty() && doc->GetRoot() != nullptr) {
            std::string dir = doc->GetRoot()->m_SourceDir[0];
            MakeValidPath(dir);
            if (!tag.empty())
                dir += tag + "/";
            directory = QString::fromStdString(dir);
        }
        // The proposal is the name used last, else the name of the folder, and then its next
        // numbered form.
        QString name = m_LastName;
        if (name.isEmpty() && parent->IsFolder())
            name = QString::fromStdString(parent->GetName());
        name = QString::fromStdString(TavNextNumberedName(name.toStdString()));
        std::string dir = directory.toStdString();
        std::string proposal = name.toStdString();
        // Asks again until a name is entered or the dialog is cancelled. Both variables carry the
        // entries back into the next round, and a name of blanks counts as none.
        for (;;) {
            if (!RzRunNewFileDialog(dir, proposal))
                return true;
            if (!QString::fromStdString(proposal).trimmed().isEmpty())
                break;
            TavMessageBox("You did not enter a valid name.");
        }
        NewFile(QString::fromStdString(proposal).trimmed(), QString::fromStdString(dir).trimmed());
        return true;
    }
    case RzCmd::NewFolders: {
        int number = 1;
        std::string prefix = "Folder";
        int start = 0;
        // The values above are the dialog's proposals and receive its answer; cancelling makes
        // nothing.
        if (RzRunMultipleFoldersDialog(number, prefix, start))
            NewFolders(prefix, number, start);
        return true;
    }
    case RzCmd::NewFiles: {
        CDOb* parent = object->IsFile() ? object->GetParent() : object;
        // No value means the dialog was cancelled, as opposed to an answer that NewFiles examines
        // further.
        std::optional<std::vector<std::string>> answer =
            BrowseForFilenameMulti("", parent->GetFileExtension().c_str(), parent->GetFileFilter().c_str());
        if (answer)
            NewFiles(*answer);
        return true;
    }
    case RzCmd::NewGroup: NewGroup(); return true;
    case RzCmd::RecursiveFilter: {
        // Empty filters and program: the object asks for them.
        CProgress progress;
        // A CProgressException ends the filter without a message, and the command still counts as
        // handled.
        try {
            object->RecursiveFilter(progress, 1, "", "", "", "", 0);
        } catch (CProgressException&) {
        }
        return true;
    }
    case RzCmd::DeleteFile: DeleteFileOnDisk(object); return true;
    case RzCmd::RemoveFile: RemoveFile(object); return true;
    case RzCmd::Preview: StartPreview(); return true;
    case RzCmd::ExpandAll: expandAll(); return true;
    case RzCmd::ExpandBranch:
    case RzCmd::CollapseBranch:
        if (QTreeWidgetItem* item = currentItem())
            SetBranchExpanded(item, id == RzCmd::ExpandBranch);
        return true;
    case RzCmd::CopyIDName:
        if (object != nullptr && !object->GetIDName().empty())
            QApplication::clipboard()->setText(QString::fromStdString(object->GetIDName()));
        return true;
    case RzCmd::StartupResource: {
        if (object == nullptr || !object->IsFile() || doc->GetRoot() == nullptr)
            return true;
        // The raw pointer is read just after a successful Push, for the line that goes to the
        // message view.
        auto edit = std::make_unique<CTavStartupEdit>(*doc->GetRoot(), object, true);
        CTavStartupEdit* startup = edit.get();
        // Kept on the stack when it was made.
        if (m_pDocument->GetEdits().Push(std::move(edit), "You cannot change the startup resource while compiling or linking"))
            doc->TavAppendMessage(startup->Done().front() + "\n");
        return true;
    }
    default: return false;
    }
}

void RzProjectTreeView::SetBranchExpanded(QTreeWidgetItem* item, bool expanded)
{
    // Children first, so that collapsing does not open and close each level.
    for (int i = 0; i < item->childCount(); ++i)
        SetBranchExpanded(item->child(i), expanded);
    item->setExpanded(expanded);
}
