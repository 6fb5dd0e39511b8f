/*
 * Turns nested Descend and Ascend calls into one fraction from 0 to 1 and shows it in a window
 * that can cancel the work. Descend splits the share of the level above among its announced steps,
 * and Ascend adds one such share when a leaf closes. Ascend may then call Update, which can throw
 * CProgressException.
 */
#include "ProjView/Progress.h"

#include "TavMessageView.h"

#include <cassert>

CProgress::CProgress(const char* title) : m_Title(title != nullptr ? title : "Working...") {}

CProgress::~CProgress()
{
    if (m_pWindow) {
        m_pWindow.reset();
        TavProcessMessages();
    }
}

void CProgress::Descend(int count, const char* text)
{
    assert(count >= 0 && m_CurrentLevel >= -1);
    if (count < 0)
        count = 0;
    ++m_CurrentLevel;
    // Levels from 16 on keep the nesting balanced but are not recorded.
    if (m_CurrentLevel >= 0 && m_CurrentLevel < maxLevels) {
        // Descend(4) followed by Descend(5) gives steps of 0.25 and 0.05, so each leaf closed
        // inside the second level adds 0.05.
        m_ChildCount[m_CurrentLevel] = count;
        m_CurrentChild[m_CurrentLevel] = 0;
        // Level 0 with no steps counts nothing (and divides by nothing).
        if (m_CurrentLevel == 0)
            m_StepSize[0] = count > 0 ? 1.0 / count : 0;
        else
            m_StepSize[m_CurrentLevel] = count > 0 ? m_StepSize[m_CurrentLevel - 1] / count : 0;
    }
    if (text != nullptr)
        SetTitle(text);
}

void CProgress::Ascend()
{
    assert(m_CurrentLevel >= 0);
    if (m_CurrentLevel < 0)
        return;
    int closed = m_CurrentLevel;
    double closedStep = 0;
    if (closed < maxLevels) {
        assert(m_ChildCount[closed] != 0 || m_StepSize[closed] == 0);
        closedStep = m_StepSize[closed];
    } else {
        closedStep = -1;  // not recorded: never counts
    }
    --m_CurrentLevel;
    // A nonzero step belongs to a level with children, which add their own shares; counting it
    // here too would count them twice.
    if (closedStep != 0 || m_CurrentLevel == -1)
        return;
    // The closed level was a leaf: count it on the level above.
    if (m_CurrentLevel < maxLevels) {
        ++m_CurrentChild[m_CurrentLevel];
        m_Progress += m_StepSize[m_CurrentLevel];
        // Rounding, or more leaves than announced, can carry the sum past 1.
        if (m_Progress > 1)
            m_Progress = 1;
    }
    if (m_CurrentLevel < 4)
        Update(nullptr);
}

void CProgress::SetTitle(const char* text)
{
    m_Title = text != nullptr ? text : "";
    if (m_pWindow)
        m_pWindow->SetCaption(m_Title);
}

void CProgress::Update(const char* text)
{
    if (!m_pWindow) {
        if (m_CurrentLevel < 0 || m_CurrentLevel >= maxLevels || m_ChildCount[m_CurrentLevel] == 0)
            return;
        m_pWindow = TavGetUserInterface().CreateProgressWindow(text != nullptr ? std::string() : m_Title);
        if (!m_pWindow)
            return;
    }
    if (text != nullptr)
        SetTitle(text);
    m_pWindow->SetPosition(static_cast<int>(m_Progress * 100));
    TavProcessMessages();
    if (m_pWindow->IsCancelPressed()) {
        // The flag is set before the throw and stays set, so with cancel disabled the work goes on
        // and IsCancelled reports the press.
        m_Cancelled = 1;
        if (!m_CancelDisabled)
            throw CProgressException();
    }
}
