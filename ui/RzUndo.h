// Undo and redo of the project's edits: every edit of the tree or of a
// property sheet is one step on the project's command stack. A step is the
// core's edit (Edits/TavEdit.h) wrapped in a QUndoCommand: it keeps what it
// changed only, and undoing brings every object back with its ID, ID name and
// registry record, so undoing all steps gives the project file that was
// there before them.
#pragma once

#include <QObject>
#include <QString>
#include <QUndoStack>
#include <functional>
#include <memory>
#include <string>

class CProjectDoc;
class CTavEdit;

class RzEditStack : public QObject {
    Q_OBJECT

public:
    explicit RzEditStack(CProjectDoc* doc, QObject* parent = nullptr);
    ~RzEditStack() override;

    QUndoStack& Stack() { return m_Stack; }
    // True while a build runs: edits, undo and redo are refused then.
    void SetBusyCheck(std::function<bool()> busy) { m_Busy = std::move(busy); }
    bool IsBusy() const { return m_Busy && m_Busy(); }

    // How a refused edit says why: in a message box, or in the traces only
    // (a drop the tree refuses).
    enum class Refusal { box, trace };
    // Checks and applies `edit` and keeps it as one step. While a build runs
    // it is refused with `busyMessage` in a message box (false); a refusal of
    // its own check, or a failure of its apply, is said as `refusal` tells.
    // An edit that changed nothing (a cancelled sheet, a No) is not kept.
    // The core lets no pending events run while the edit runs (RzEventsHeld);
    // only a dialog the edit itself shows has its own loop. An edit started
    // from inside another one (a dialog of the first lets a command through)
    // is part of the outer step.
    bool Push(std::unique_ptr<CTavEdit> edit, const std::string& busyMessage, Refusal refusal = Refusal::box);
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
    // Objects are about to be added, removed or moved: nothing may hold
    // them in a view.
    void AboutToRestore();
    // The tree was put back to an earlier or later state.
    void Restored();
    void ModifiedChanged(bool modified);

private:
    class Step;
    // Runs an undo or redo of `edit` as the views need it.
    void Replay(CTavEdit& edit, bool undo);
    bool Make(CTavEdit& edit, const std::string& busyMessage, Refusal refusal);
    void FollowCleanState();

    CProjectDoc* m_pDoc;
    QUndoStack m_Stack;
    std::function<bool()> m_Busy;
    bool m_Replaying = false;
    bool m_Editing = false;
    bool m_ModifiedWhenClean = false;
    bool m_ShownModified = false;
};
