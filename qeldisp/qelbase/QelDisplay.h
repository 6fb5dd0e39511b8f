// The engine's display base: the state every display shares (sizes, scales,
// mouse, flags), the size computation, key translation, the redraw cycle and
// the interaction events that reach the engine. Window systems derive from it.
#pragma once

#include "qelbase/QelBase.h"

#include <deque>
#include <string>

class QelRenderBuffer;
struct QelWinMessage;
using QelKeyPair = int[2];

// Draws one frame into the render buffer and records what it changed.
class QelRenderingEngine {
public:
    virtual ~QelRenderingEngine() = default;
    virtual void Render(QelRenderBuffer& buffer, QelBlitList& blitList) = 0;
};

// Display flags.
enum : int {
    QEL_DISPLAY_CAPTURE_MOUSE = 1,
    QEL_DISPLAY_HIDE_CURSOR = 2,
    QEL_DISPLAY_CAPTION = 4,
    QEL_DISPLAY_SIZING = 8,
};

struct QelDisplayCreateStruct {
    QelView* m_pView = nullptr;
    int m_WindowWidth = 640, m_WindowHeight = 480;
    int m_WindowX = 0, m_WindowY = 0;
    int m_BufferWidth = 0, m_BufferHeight = 0;  // 0: the window's size
    int m_Flags = QEL_DISPLAY_CAPTION;
    std::string m_Title = "Rizuzida";
};

class QelDisplay : public QelObject {
public:
    QelDisplay() = default;
    ~QelDisplay() override;

    virtual enumOK Create(const QelDisplayCreateStruct* pCreate);
    virtual enumOK Destroy();
    virtual enumOK OpenDisplay();
    virtual enumOK CloseDisplay();
    virtual enumOK OpenWindow() { return TAV_SUCCESS; }
    virtual enumOK CloseWindow() { return TAV_SUCCESS; }
    virtual enumOK ResizeWindow(int width, int height);
    virtual enumOK UpdateColormap(uint32_t, int) { return TAV_FAILURE; }
    virtual enumOK UpdateColormapEntry(int, int, int, int, int) { return TAV_FAILURE; }
    virtual enumOK ProcessEvent(QelWinMessage*) { return TAV_FAILURE; }
    // Non-zero: the event is consumed and does not reach the engine.
    virtual enumOK InputFilter(QelInteractionEvent*) { return TAV_SUCCESS; }
    virtual enumOK Redraw(QelWorld* pWorld, QelRenderingEngine* pEngine);
    virtual enumOK RedrawBufferPrepare() = 0;
    virtual enumOK RedrawBufferUnprepare() = 0;
    virtual enumOK RedrawRendererExecute(QelWorld* pWorld, QelRenderingEngine* pEngine);
    virtual enumOK ProcessInteractionEvent(QelInteractionEvent* pEvent);
    virtual enumOK EventLoop() { return TAV_SUCCESS; }
    virtual enumOK RecomputeSizes();
    virtual enumOK SetWindowTitle(const char* title);
    virtual int GetObjectID() const { return m_ObjectID; }
    virtual enumOK TestArchitecture();
    // Pairs (engine key code, virtual-key code) ending with (QEL_KEY_END, 0).
    virtual const QelKeyPair* GetKeyTable() const = 0;

    // The entry trace of a display operation, at trace level 5 and up: the
    // method's name and the detail on the debug center's stream, then the
    // same with the time through Log.
    void TraceEntry(const char* method, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    int XlatKeyCode(int virtualKey) const;
    void GetDefaultWindowTitle(char* buffer, int length) const;
    // The interaction events that passed the input filter, oldest first.
    bool PopInteractionEvent(QelInteractionEvent* pEvent);
    QelRenderBuffer* GetRenderBuffer() const { return m_pRenderBufferView; }

    // State shared with the window side.
    int m_Active = 1;
    int m_ScreenshotRequest = 0;
    QelView* m_pView = nullptr;
    int m_MouseX = -100, m_MouseY = -100;
    int m_WindowWidth = 0, m_WindowHeight = 0;
    int m_WindowX = 0, m_WindowY = 0;
    int m_BlitWidth = 0, m_BlitHeight = 0, m_BlitX = 0, m_BlitY = 0;
    int m_BufferWidth = 0, m_BufferHeight = 0;
    double m_ScaleX = 1.0, m_ScaleY = 1.0;
    // Scales by whole multiples only (when the window holds the buffer at
    // least once), so that its pixels stay sharp squares.
    bool m_WholeScale = false;
    int m_DisplayFlags = 0;

protected:
    QelRenderBuffer* m_pRenderBufferView = nullptr;  // set by the subclass that owns the buffer

private:
    int m_RequestedBufferWidth = 0, m_RequestedBufferHeight = 0;
    std::string m_Title;
    int m_ObjectID = 0;
    bool m_Registered = false;
    std::deque<QelInteractionEvent> m_Events;
};
