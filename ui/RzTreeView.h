// The project tree: the project's objects with their pictures, renaming in
// place, context menus and keys, the delayed preview, and dragging objects
// and files in and out. Every edit goes through the project's edit stack,
// so it can be undone.
#pragma once

#include "RzDocView.h"

#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CDOb;
class CDObRoot;
class CTavCreateEdit;
class CProjectDoc;
class QMimeData;
class RzProjectDocument;

// The drag formats of tree objects, as MIME types: a tree item and a
// resource. Their payload is "INSTANCE TOKEN": the running instance and a
// token of its drag registry, never an object's address.
extern const char* const RzTreeItemMime;
extern const char* const RzResourceMime;

// A one-shot delay of the tree (the preview's start and end). Tests run it
// by hand: with a manual delay nothing happens until Fire().
class RzDelay {
public:
    explicit RzDelay(std::function<void()> action);
    void SetManual(bool manual);
    void Start(int milliseconds);
    void Stop();
    bool IsRunning() const { return m_Running; }
    int Interval() const { return m_Interval; }
    // Runs the action now when the delay runs.
    void Fire();

private:
    std::function<void()> m_Action;
    QTimer m_Timer;
    bool m_Manual = false;
    bool m_Running = false;
    int m_Interval = 0;
};

class RzProjectTreeView : public QTreeWidget, public RzView {
    Q_OBJECT

public:
    static constexpr int previewDelay = 250;
    static constexpr int previewLength = 900;

    explicit RzProjectTreeView(RzProjectDocument* document, QWidget* parent = nullptr);
    ~RzProjectTreeView() override;
    RzDocument* GetDocument() const override;
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;
    void Rebuild();
    // What Print prints: every object's label, four blanks in per level.
    QString PrintText() const;
    // Empties the tree before its objects go (a rebuild fills it again).
    void Forget();
    CDOb* GetSelectedObject() const;
    // Selects the object with this name or ID name; false when there is none.
    bool SelectByName(const QString& name);
    bool SelectObject(CDOb* object);
    QTreeWidgetItem* ItemOf(CDOb* object) const;
    // Opens or closes the item and every item below it.
    void SetBranchExpanded(QTreeWidgetItem* item, bool expanded);
    CDOb* ObjectOf(const QTreeWidgetItem* item) const;
    bool IsRenaming() const { return state() == QAbstractItemView::EditingState; }

    // Renames as the in-place editor does: the rules of names among siblings,
    // refusals shown; false when refused.
    bool RenameObject(CDOb* object, const QString& name);
    // The object's property sheet, as one edit.
    void EditProperties(CDOb* object);
    // New folder and new file below the selection (a file's parent when a
    // file is selected); the new object, or null. A new folder shows its
    // property sheet, then its name is open for editing.
    CDOb* NewFolder();
    CDOb* NewFile(const QString& name, const QString& directory);
    // `number` folders below the selection named "PREFIX 007" and so on from
    // `start`, as one edit; stops at the first that cannot be made. The
    // number made.
    int NewFolders(const std::string& prefix, int number, int start);
    // Files below the selection for the answer of the multiple-selection file
    // dialog: one full path, a directory followed by file names, or several
    // full paths; as one edit, stopping at the first that cannot be made. The
    // number made.
    int NewFiles(const std::vector<std::string>& answer);
    // A new group below the selection (only the root makes groups); renaming
    // starts. The group, or null.
    CDOb* NewGroup();
    // The selected file's file on disk: deleted (administrators only, after
    // asking) or moved into the directory UNUSED beside it; the stored path
    // follows. False when nothing was done.
    bool DeleteFileOnDisk(CDOb* object);
    bool RemoveFile(CDOb* object);
    // Moves or copies `object` into `target` as a drop does; false when refused.
    bool DropObject(CDOb* object, CDOb* target, bool copy);
    // Adds the files and directories at `paths` below `target` as a drop
    // from outside does; false when none was taken.
    bool DropFiles(const QStringList& paths, CDOb* target);

    // The drag data of an object: its token in the drag formats, its ID name
    // as text and, for a file, its path as a URI list.
    QMimeData* MakeDragData(CDOb* object);
    // The object a drag payload stands for, or null (with the reason) when it
    // is of another instance, stale or gone.
    CDOb* ResolveDragData(const QMimeData* data, QString* reason) const;
    // Whether a drop of `data` onto `target` would be taken, and how.
    Qt::DropAction DropActionFor(const QMimeData* data, CDOb* target, bool copy) const;

    RzDelay& GetPreviewStart() { return m_PreviewStart; }
    RzDelay& GetPreviewEnd() { return m_PreviewEnd; }
    CDOb* GetPreviewedObject() const { return m_pPreviewed; }
    // The item a drag hovers over and would drop onto, or null.
    QTreeWidgetItem* GetDropTarget() const { return m_pDropTarget; }
    void EndPreview();
    // The context menu of the object (as Space or a right click opens it).
    class QMenu* MakeContextMenu(CDOb* object);
    // The targets after the view and its document that the context menus
    // and keys reach (the project frame, the main window): the root's menu
    // closes the project and builds it.
    void SetOuterTargets(std::vector<RzCommandTarget*> targets) { m_OuterTargets = std::move(targets); }

signals:
    // Files were dropped onto empty space: they open as documents.
    void OpenFilesRequested(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Adapter;
    void AddNode(QTreeWidgetItem* parent, CDOb* node);
    void OnSelectionChanged();
    void SetDropTarget(QTreeWidgetItem* item);
    void StartPreview();
    void OnItemRenamed(QTreeWidgetItem* item);
    bool IsBusy() const;
    // Refuses while compiling with the message; true when the command may run.
    bool CheckNotCompiling(const char* message) const;
    // Makes `edit` as one step: the first object it made, or null when refused.
    CDOb* Create(std::unique_ptr<CTavCreateEdit> edit);
    CDObRoot* Root() const;
    // The tree again after several objects were made below `parent`, which is
    // shown expanded and selected.
    void RebuildShowing(CDOb* parent);
    bool RunCommand(int id);
    RzCommandRoute Route() const;
    uint64_t TokenOf(CDOb* object);
    bool IsInTree(const CDOb* object) const;
    CDOb* ResolveToken(uint64_t token) const;

    RzProjectDocument* m_pDocument;
    std::unique_ptr<Adapter> m_pAdapter;
    std::map<const QTreeWidgetItem*, CDOb*> m_Objects;
    std::map<CDOb*, QTreeWidgetItem*> m_Items;
    // The drag registry: tokens of the objects dragged since the tree was
    // last built; a rebuild makes every earlier token stale.
    std::map<uint64_t, CDOb*> m_Tokens;
    uint64_t m_NextToken = 1;
    RzDelay m_PreviewStart;
    RzDelay m_PreviewEnd;
    CDOb* m_pPreviewed = nullptr;
    QTreeWidgetItem* m_pDropTarget = nullptr;
    bool m_RightClick = false;
    // The context menu last opened. It lives until the next one opens (or
    // the view goes): a command it started may run dialogs and loops of its
    // own while the menu is still handling the click.
    QPointer<class QMenu> m_pContextMenu;
    int m_MenuCommandsRunning = 0;
    std::vector<RzCommandTarget*> m_OuterTargets;
    bool m_Rebuilding = false;
    // A rebuild asked for from a change the tree could not show in place; a
    // rebuild that runs meanwhile answers it.
    std::atomic<bool> m_RebuildPosted{false};
    QString m_LastDirectory;
    QString m_LastName;
    // What Forget keeps for the rebuild that follows (the objects are gone
    // then): the paths of the expanded items and of the selected one.
    bool m_Kept = false;
    std::vector<std::string> m_KeptExpanded;
    std::string m_KeptSelected;
};
