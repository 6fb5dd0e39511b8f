/*
 * Applies an edit to the project first and stores it on a QUndoStack afterwards, so undo and redo
 * replay that same edit object. Push has Make check and apply the edit, and only a successful
 * outermost edit becomes a Step; the Step's undo and redo come back through Replay, which emits
 * signals around changes to the tree. The modified state is derived from the stack's clean state
 * and m_ModifiedWhenClean, and FollowCleanState copies it to the document.
 */
#include "RzUndo.h"

#include "Edits/SettingEdits.h"
#include "Edits/TavEdit.h"
#include "ProjView/DOb.h"
#include "ProjView/DObRoot.h"
#include "RzQtUi.h"
#include "TavTrace.h"
#include "TavUserInterface.h"
#include "Tavdoc/ProjectDoc.h"

class RzEditStack::Step : public QUndoCommand {
public:
    Step(RzEditStack& owner, std::unique_ptr<CTavEdit> edit)
        : QUndoCommand(QString::fromStdString(edit->Name())), m_Owner(owner), m_pEdit(std::move(edit))
    {
    }
    void undo() override { m_Owner.Replay(*m_pEdit, true); }
    void redo() override
    {
        // The edit itself has run when the step is pushed.
        if (m_Done) {
            m_Done = false;
            return;
        }
        m_Owner.Replay(*m_pEdit, false);
    }

private:
    RzEditStack& m_Owner;
    std::unique_ptr<CTavEdit> m_pEdit;
    // Starts true because QUndoStack::push calls redo() itself; without it a new edit would be
    // applied twice.
    bool m_Done = true;
};

RzEditStack::RzEditStack(CProjectDoc* doc, QObject* parent) : QObject(parent), m_pDoc(doc)
{
    // Past 200 steps the oldest are dropped; if the clean state goes with them, undoing can't
    // reach it again and the project stays modified until MarkSaved.
    m_Stack.setUndoLimit(200);
    // A project that loaded with changes (groups it lacked, say) is modified
    // from the start, and stays so until it is saved.
    m_ModifiedWhenClean = doc->IsModified() != 0;
    m_ShownModified = m_ModifiedWhenClean;
    connect(&m_Stack, &QUndoStack::cleanChanged, this, [this] { FollowCleanState(); });
}

RzEditStack::~RzEditStack()
{
    // Clearing can emit cleanChanged, which would run FollowCleanState during destruction.
    m_Stack.disconnect(this);
    m_Stack.clear();
}

std::string RzEditStack::Comparable(const std::string& text)
{
    return TavComparableTreeText(text);
}

bool RzEditStack::Make(CTavEdit& edit, const std::string& busyMessage, Refusal refusal)
{
    if (IsBusy() || m_pDoc->IsCompiling()) {
        TavMessageBox(busyMessage, TavButtons::Ok, TavIcon::Warning);
        return false;
    }
    if (m_pDoc->GetRoot() == nullptr || m_Replaying)
        return false;
    auto say = [refusal](const std::string& reason) {
        // An Apply that returns false without a reason ends silently.
        if (reason.empty())
            return;
        if (refusal == Refusal::box)
            TavMessageBox(reason, TavButtons::Ok, TavIcon::Warning);
        else
            TavTrace("Edit refused: %s\n", reason.c_str());
    };
    if (std::string reason = edit.Check(); !reason.empty()) {
        say(reason);
        return false;
    }
    std::string error;
    if (!edit.Apply(&error)) {
        say(error);
        return false;
    }
    m_pDoc->SetModifiedFlag();
    if (!edit.ChangesTree())
        for (CDOb* object : edit.ChangedObjects())
            m_pDoc->UpdateObjectInTrees(object, nullptr);
    return true;
}

bool RzEditStack::Push(std::unique_ptr<CTavEdit> edit, const std::string& busyMessage, Refusal refusal)
{
    if (edit == nullptr)
        return false;
    // Inside another edit: part of the outer step.
    if (m_Editing)
        return Make(*edit, busyMessage, refusal);
    RzEventsHeld held;
    m_Editing = true;
    const bool made = Make(*edit, busyMessage, refusal);
    m_Editing = false;
    if (made)
        m_Stack.push(new Step(*this, std::move(edit)));
    // Make set the document's flag directly, so it is brought back in line with the stack here,
    // also after a refusal.
    FollowCleanState();
    return made;
}

void RzEditStack::Replay(CTavEdit& edit, bool undo)
{
    const bool tree = edit.ChangesTree();
    if (tree)
        emit AboutToRestore();
    m_Replaying = true;
    {
        RzEventsHeld held;
        if (undo)
            edit.Undo();
        else
            edit.Redo();
        if (!tree)
            for (CDOb* object : edit.ChangedObjects())
                m_pDoc->UpdateObjectInTrees(object, nullptr);
    }
    // Cleared before Restored goes out, because Make refuses edits while it is set.
    m_Replaying = false;
    if (tree)
        emit Restored();
}

bool RzEditStack::IsModified() const
{
    return !m_Stack.isClean() || m_ModifiedWhenClean;
}

void RzEditStack::MarkSaved()
{
    // Cleared before setClean(), whose signal runs FollowCleanState at once. The explicit call
    // below covers a stack that was already clean and so emits nothing.
    m_ModifiedWhenClean = false;
    m_Stack.setClean();
    FollowCleanState();
}

void RzEditStack::FollowCleanState()
{
    const bool modified = IsModified();
    m_pDoc->SetModifiedFlag(modified ? 1 : 0);
    if (modified != m_ShownModified) {
        m_ShownModified = modified;
        emit ModifiedChanged(modified);
    }
}

bool RzEditStack::Undo()
{
    if (IsBusy() || m_pDoc->IsCompiling() || !m_Stack.canUndo())
        return false;
    m_Stack.undo();
    FollowCleanState();
    return true;
}

bool RzEditStack::Redo()
{
    if (IsBusy() || m_pDoc->IsCompiling() || !m_Stack.canRedo())
        return false;
    m_Stack.redo();
    FollowCleanState();
    return true;
}
