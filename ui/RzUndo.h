// Undo and redo of the project's edits: every edit of the tree or of a
// property sheet is one step on the project's command stack. A step keeps the
// project's text before and after the edit, so undoing brings every object
// back with its ID, ID name and registry record, and undoing all steps gives
// the project file that was there before them.
#pragma once

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <functional>
#include <string>

class CProjectDoc;

class RzEditStack : public QObject {
    Q_OBJECT

public:
    explicit RzEditStack(CProjectDoc* doc, QObject* parent = nullptr);
    ~RzEditStack() override;

    QUndoStack& Stack() { return m_Stack; }
    // True while a build runs: edits, undo and redo are refused then.
    void SetBusyCheck(std::function<bool()> busy) { m_Busy = std::move(busy); }
    bool IsBusy() const { return m_Busy && m_Busy(); }

    // Runs `edit` as one step named `text`. While a build runs the edit is
    // refused with `busyMessage` in a message box (false). A step that
    // changed nothing is not kept. The result is the edit's. The core lets
    // no pending events run while the edit runs (RzEventsHeld); only a
    // dialog the edit itself shows has its own loop.
    bool Run(const QString& text, const std::function<bool()>& edit, const std::string& busyMessage);
    // As Run, for an edit that also changes files outside the project:
    // `undoOutside` runs after the project's text is put back on undo,
    // `redoOutside` after it is put forward again on redo.
    bool Run(const QString& text, const std::function<bool()>& edit, const std::string& busyMessage,
             std::function<void()> undoOutside, std::function<void()> redoOutside);
    bool Undo();
    bool Redo();
    // The project as it is now is the one on disk.
    void MarkSaved();
    void Clear() { m_Stack.clear(); }
    // Whether the project differs from the one on disk: the stack is away
    // from its clean state (or the project loaded with changes and was not
    // saved since). The document's modified flag follows it.
    bool IsModified() const;

    // The project's text with its per-save record numbers taken out: two
    // texts of the same tree compare equal.
    static std::string Comparable(const std::string& text);

signals:
    // The tree is about to be replaced: nothing may hold its objects.
    void AboutToRestore();
    // The tree was put back to an earlier or later state.
    void Restored();
    void ModifiedChanged(bool modified);

private:
    class Step;
    bool Restore(const std::string& text);
    std::string Capture() const;
    void FollowCleanState();

    CProjectDoc* m_pDoc;
    QUndoStack m_Stack;
    std::function<bool()> m_Busy;
    bool m_Restoring = false;
    bool m_Editing = false;
    bool m_ModifiedWhenClean = false;
    bool m_ShownModified = false;
};
