// The project frame: an MDI child split into the project tree, the message
// view and the archive view, with the project toolbar. Its document runs the
// project commands; builds run on a thread of their own, so the windows stay
// live and Stop reaches a running build.
#pragma once

#include "RzDocView.h"
#include "RzFileWatch.h"
#include "RzTreeView.h"
#include "RzUndo.h"

#include <QMainWindow>
#include <QTreeWidget>
#include <atomic>
#include <memory>
#include <thread>

class CDOb;
class CProjectDoc;
class QSplitter;
class QToolBar;
class RzArchiveView;
class RzMessageView;
class RzProjectFrame;

// The project document of the user interface: the core's document and the
// thread its builds run on.
class RzProjectDocument : public QObject, public RzDocument {
    Q_OBJECT

public:
    explicit RzProjectDocument(CProjectDoc* doc);
    ~RzProjectDocument() override;
    CProjectDoc* GetDoc() const { return m_pDoc; }
    QString GetTitle() const override;
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;

    // Runs a build command off the user-interface thread; false while one runs.
    bool StartBuild(std::function<void()> work);
    bool IsBuildRunning() const { return m_BuildRunning; }
    // Stops a running build and waits for its end, keeping the events going.
    void FinishBuild();
    // The command stack of the project's edits.
    RzEditStack& GetEdits() { return *m_pEdits; }
    // Saves the project under its path (asking for one when it has none, or
    // always with `choose`); false when cancelled or when saving failed (the
    // reason shown). The save holds the project's lock (another process
    // that holds it is named in the refusal), and a file that another
    // program changed since it was read is overwritten only when the user
    // says so.
    bool Save(bool choose);
    // The project file against the text read: when another program changed
    // it, the project reloads at once with no edit pending (said in the
    // status line), else the user is asked "Reload / Keep Mine" (a text kept
    // over is not asked about again). While a build or an edit runs it is
    // looked at again later. The watch calls it; true when it reloaded.
    bool CheckOutsideChange();
    // Reads the project file again in place of the tree; false with the
    // reason shown (the tree as it was).
    bool Reload();
    RzFileWatch& GetFileWatch() { return m_Watch; }
    // Whether the project may close now: no editor of it is open ("Close all
    // other documents first."), no build runs, the document is not locked,
    // and a modified project was saved or its changes given up ("Save
    // changes to NAME?"; Cancel keeps it open).
    bool QueryClose();

signals:
    void BuildFinished();
    // The tree is about to be read again: nothing may hold its objects.
    void AboutToReload();
    void Reloaded();

private:
    bool IsBusyForReload() const;

    CProjectDoc* m_pDoc;
    std::thread m_Build;
    std::atomic<bool> m_BuildRunning{false};
    std::unique_ptr<RzEditStack> m_pEdits;
    RzFileWatch m_Watch;
    // The file's text the user kept their own project over.
    std::string m_KeptOver;
    bool m_Checking = false;
};

class RzProjectFrame : public QMainWindow, public RzFrame {
    Q_OBJECT

public:
    // Takes the document over.
    explicit RzProjectFrame(CProjectDoc* doc, QWidget* parent = nullptr);
    ~RzProjectFrame() override;

    RzView* GetActiveView() const override { return m_pTree; }
    RzDocument* GetDocument() const override { return m_pDocument.get(); }
    const RzMenuBarDefinition& GetMenus() const override;
    bool OnUpdateCommand(int id, RzCommandState& state) override;
    bool OnCommand(int id) override;

    RzProjectDocument* GetProjectDocument() const { return m_pDocument.get(); }
    RzProjectTreeView* GetTree() const { return m_pTree; }
    RzMessageView* GetMessageView() const { return m_pMessageView; }
    RzArchiveView* GetArchiveView() const { return m_pArchiveView; }
    QSplitter* GetSplitter() const { return m_pSplitter; }
    QToolBar* GetToolBar() const { return m_pToolBar; }
    // The toolbar's buttons are the main frame's actions.
    void FillToolBar(const std::function<class QAction*(int)>& action);
    // Lays the panes out for the frame's width: 200, W - 370 and the rest.
    void LayoutPanes();

private:
    class ArchiveAdapter;
    std::unique_ptr<RzProjectDocument> m_pDocument;
    QSplitter* m_pSplitter;
    RzProjectTreeView* m_pTree;
    RzMessageView* m_pMessageView;
    RzArchiveView* m_pArchiveView;
    QToolBar* m_pToolBar;
    std::unique_ptr<ArchiveAdapter> m_pArchiveAdapter;
};
