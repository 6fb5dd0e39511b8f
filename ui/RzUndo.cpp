#include "RzUndo.h"

#include "ProjView/DObRoot.h"
#include "Tavdoc/ProjectDoc.h"
#include "Tavdoc/ProjectEdit.h"
#include "RzQtUi.h"
#include "TavUserInterface.h"

#include <regex>

class RzEditStack::Step : public QUndoCommand {
public:
    Step(RzEditStack& owner, const QString& text, std::string before, std::string after,
         std::function<void()> undoOutside, std::function<void()> redoOutside)
        : QUndoCommand(text), m_Owner(owner), m_Before(std::move(before)), m_After(std::move(after)),
          m_UndoOutside(std::move(undoOutside)), m_RedoOutside(std::move(redoOutside))
    {
    }
    void undo() override
    {
        m_Owner.Restore(m_Before);
        if (m_UndoOutside)
            m_UndoOutside();
    }
    void redo() override
    {
        // The edit itself has run when the step is pushed.
        if (m_Done) {
            m_Done = false;
            return;
        }
        m_Owner.Restore(m_After);
        if (m_RedoOutside)
            m_RedoOutside();
    }

private:
    RzEditStack& m_Owner;
    std::string m_Before;
    std::string m_After;
    std::function<void()> m_UndoOutside;
    std::function<void()> m_RedoOutside;
    bool m_Done = true;
};

RzEditStack::RzEditStack(CProjectDoc* doc, QObject* parent) : QObject(parent), m_pDoc(doc)
{
    m_Stack.setUndoLimit(200);
    // A project that loaded with changes (groups it lacked, say) is modified
    // from the start, and stays so until it is saved.
    m_ModifiedWhenClean = doc->IsModified() != 0;
    m_ShownModified = m_ModifiedWhenClean;
    connect(&m_Stack, &QUndoStack::cleanChanged, this, [this] { FollowCleanState(); });
}

RzEditStack::~RzEditStack()
{
    m_Stack.disconnect(this);
    m_Stack.clear();
}

std::string RzEditStack::Comparable(const std::string& text)
{
    static const std::regex marks("<@([+-])[0-9]+>");
    return std::regex_replace(text, marks, "<@$1>");
}

std::string RzEditStack::Capture() const
{
    std::string text;
    CDObRoot* root = m_pDoc->GetRoot();
    if (root != nullptr)
        TavStoreTreeText(*root, text, nullptr);
    return text;
}

bool RzEditStack::Run(const QString& text, const std::function<bool()>& edit, const std::string& busyMessage)
{
    return Run(text, edit, busyMessage, {}, {});
}

bool RzEditStack::Run(const QString& text, const std::function<bool()>& edit, const std::string& busyMessage,
                      std::function<void()> undoOutside, std::function<void()> redoOutside)
{
    if (IsBusy() || m_pDoc->IsCompiling()) {
        TavMessageBox(busyMessage, TavButtons::Ok, TavIcon::Warning);
        return false;
    }
    if (m_pDoc->GetRoot() == nullptr || m_Restoring)
        return false;
    // An edit started from inside another (a dialog of the first one lets a
    // command through) is part of the outer step.
    if (m_Editing)
        return edit();
    RzEventsHeld held;
    m_Editing = true;
    std::string before = Capture();
    const bool result = edit();
    std::string after = Capture();
    m_Editing = false;
    if (!before.empty() && !after.empty() && Comparable(before) != Comparable(after))
        m_Stack.push(
            new Step(*this, text, std::move(before), std::move(after), std::move(undoOutside), std::move(redoOutside)));
    FollowCleanState();
    return result;
}

bool RzEditStack::IsModified() const
{
    return !m_Stack.isClean() || m_ModifiedWhenClean;
}

void RzEditStack::MarkSaved()
{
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

bool RzEditStack::Restore(const std::string& text)
{
    CDObRoot* root = m_pDoc->GetRoot();
    if (root == nullptr)
        return false;
    emit AboutToRestore();
    m_Restoring = true;
    std::string error;
    bool ok = false;
    {
        RzEventsHeld held;
        ok = TavRestoreTreeText(*root, text, &error);
    }
    m_Restoring = false;
    emit Restored();
    if (!ok)
        TavMessageBox("The project could not be put back: " + error, TavButtons::Ok, TavIcon::Error);
    return ok;
}
