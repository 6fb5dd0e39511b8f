/*
 * Implements what displays have in common, whatever the window system: registration with the
 * output handler, fitting the buffer into the window, the redraw cycle, and a queue of input
 * events. Create only stores the requested sizes; RecomputeSizes, reached through ResizeWindow,
 * derives the buffer size, scale and blit rectangle from them. Subclasses supply the buffer steps
 * that Redraw calls around the drawing, and the key table that XlatKeyCode searches.
 */
#include "qelbase/QelDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>

namespace {
int s_NextObjectID = 1;
}

QelDisplay::~QelDisplay()
{
    // Covers a display deleted without Destroy, which would otherwise leave a dangling pointer in
    // the handler's list.
    if (m_Registered && global_pOutputHandler != nullptr)
        global_pOutputHandler->RemoveDisplay(this);
}

enumOK QelDisplay::Create(const QelDisplayCreateStruct* pCreate)
{
    if (pCreate == nullptr)
        return TAV_FAILURE;
    m_pView = pCreate->m_pView;
    m_WindowWidth = pCreate->m_WindowWidth;
    m_WindowHeight = pCreate->m_WindowHeight;
    m_WindowX = pCreate->m_WindowX;
    m_WindowY = pCreate->m_WindowY;
    m_RequestedBufferWidth = pCreate->m_BufferWidth;
    m_RequestedBufferHeight = pCreate->m_BufferHeight;
    m_DisplayFlags = pCreate->m_Flags;
    m_Title = pCreate->m_Title;
    m_ObjectID = s_NextObjectID++;
    // The flag keeps a repeated Create from listing the display twice, although each call takes a
    // new object ID.
    if (global_pOutputHandler != nullptr && !m_Registered) {
        global_pOutputHandler->AddDisplay(this);
        m_Registered = true;
    }
    return TAV_SUCCESS;
}

enumOK QelDisplay::Destroy()
{
    if (m_Registered && global_pOutputHandler != nullptr)
        global_pOutputHandler->RemoveDisplay(this);
    m_Registered = false;
    return TAV_SUCCESS;
}

enumOK QelDisplay::OpenDisplay()
{
    return m_pView != nullptr ? TAV_SUCCESS : TAV_FAILURE;
}

enumOK QelDisplay::CloseDisplay()
{
    return TAV_SUCCESS;
}

enumOK QelDisplay::ResizeWindow(int width, int height)
{
    m_WindowWidth = width;
    m_WindowHeight = height;
    return RecomputeSizes();
}

// The buffer keeps the size asked for at creation (the window's when none was
// asked for); it is scaled by the same factor both ways to fit the window and
// centred in it.
enumOK QelDisplay::RecomputeSizes()
{
    m_BufferWidth = m_RequestedBufferWidth > 0 ? m_RequestedBufferWidth : m_WindowWidth;
    m_BufferHeight = m_RequestedBufferHeight > 0 ? m_RequestedBufferHeight : m_WindowHeight;
    // Without this exit a zero buffer size would be a divisor below. The blit size then falls back
    // to the unscaled buffer, with negatives raised to 0.
    if (m_BufferWidth <= 0 || m_BufferHeight <= 0 || m_WindowWidth <= 0 || m_WindowHeight <= 0) {
        m_ScaleX = m_ScaleY = 1.0;
        m_BlitX = m_BlitY = 0;
        m_BlitWidth = std::max(m_BufferWidth, 0);
        m_BlitHeight = std::max(m_BufferHeight, 0);
        return TAV_SUCCESS;
    }
    // The smaller ratio lets both sides fit. A 320x200 buffer in a 1000x700 window has ratios
    // 3.125 and 3.5, so it is shown as 1000x625 at (0, 37).
    double scale = std::min(double(m_WindowWidth) / m_BufferWidth, double(m_WindowHeight) / m_BufferHeight);
    // In that example whole scaling gives 3, so 960x600 at (20, 50). Below 1 the fraction stays,
    // since floor would make the scale 0.
    if (m_WholeScale && scale >= 1.0)
        scale = std::floor(scale);
    m_ScaleX = m_ScaleY = scale;
    // Adding 0.5 rounds to the nearest pixel, and the minimum keeps the result from exceeding the
    // window.
    m_BlitWidth = std::min(m_WindowWidth, int(m_BufferWidth * scale + 0.5));
    m_BlitHeight = std::min(m_WindowHeight, int(m_BufferHeight * scale + 0.5));
    m_BlitX = (m_WindowWidth - m_BlitWidth) / 2;
    m_BlitY = (m_WindowHeight - m_BlitHeight) / 2;
    return TAV_SUCCESS;
}

enumOK QelDisplay::Redraw(QelWorld* pWorld, QelRenderingEngine* pEngine)
{
    if (RedrawBufferPrepare() != TAV_SUCCESS)
        return TAV_FAILURE;
    // The result is held back so that the buffer is unprepared even after a failed drawing; only
    // then does the caller learn of it.
    enumOK drawn = RedrawRendererExecute(pWorld, pEngine);
    if (RedrawBufferUnprepare() != TAV_SUCCESS)
        return TAV_FAILURE;
    return drawn;
}

enumOK QelDisplay::RedrawRendererExecute(QelWorld*, QelRenderingEngine*)
{
    return TAV_SUCCESS;
}

enumOK QelDisplay::ProcessInteractionEvent(QelInteractionEvent* pEvent)
{
    if (pEvent == nullptr)
        return TAV_FAILURE;
    // An event the filter consumes still counts as handled, so the caller gets success though
    // nothing is queued.
    if (InputFilter(pEvent) != TAV_SUCCESS)
        return TAV_SUCCESS;
    m_Events.push_back(*pEvent);
    return TAV_SUCCESS;
}

bool QelDisplay::PopInteractionEvent(QelInteractionEvent* pEvent)
{
    // On an empty queue the caller's event is left untouched.
    if (m_Events.empty())
        return false;
    *pEvent = m_Events.front();
    m_Events.pop_front();
    return true;
}

enumOK QelDisplay::SetWindowTitle(const char* title)
{
    m_Title = title != nullptr ? title : "";
    return TAV_SUCCESS;
}

void QelDisplay::GetDefaultWindowTitle(char* buffer, int length) const
{
    if (buffer == nullptr || length <= 0)
        return;
    // A long title is cut to fit and still ends with a null: length 5 turns "Rizuzida" into
    // "Rizu".
    std::snprintf(buffer, size_t(length), "%s", m_Title.c_str());
}

void QelDisplay::TraceEntry(const char* method, const char* format, ...) const
{
    if (global_pDebugCenter == nullptr || global_pDebugCenter->m_TraceLevel <= 4)
        return;
    char detail[256];
    va_list args;
    va_start(args, format);
    // Detail beyond 255 characters is dropped.
    std::vsnprintf(detail, sizeof detail, format, args);
    va_end(args);
    std::fprintf(stderr, "%s %s", method, detail);
    std::fflush(stderr);
    // There is no physical timer in this engine: its place holds "<time>".
    char line[400];
    std::snprintf(line, sizeof line, "%s %34s %s", "<time>", method, detail);
    Log(line);
}

int QelDisplay::XlatKeyCode(int virtualKey) const
{
    // Only the QEL_KEY_END pair stops the search, so each table must end with it. The first
    // matching pair wins, and 0 can mean no match because the engine's codes start at 1.
    for (const QelKeyPair* pair = GetKeyTable(); (*pair)[0] != QEL_KEY_END; ++pair)
        if ((*pair)[1] == virtualKey)
            return (*pair)[0];
    return 0;
}

enumOK QelDisplay::TestArchitecture()
{
    char line[256];
    std::snprintf(line, sizeof line, "QelDisplay: window %dx%d at (%d, %d), buffer %dx%d, blit %dx%d at (%d, %d)\n",
                  m_WindowWidth, m_WindowHeight, m_WindowX, m_WindowY, m_BufferWidth, m_BufferHeight, m_BlitWidth,
                  m_BlitHeight, m_BlitX, m_BlitY);
    Log(line);
    return TAV_SUCCESS;
}
