// The window side of a display: window class and the shared window procedure,
// messages turned into interaction events, the key table, colour maps and
// their logical palettes, the blit list, screenshots and the borders around
// the copied area. Preparing, copying and re-creating the buffer are left to
// subclasses.
#pragma once

#include "qelbase/QelDisplay.h"
#include "qeluser/bitmap/QelRenderBuffer.h"
#include "qeluser/bitmap/QelWinPalette.h"
#include "winemu/QelWinEmu.h"

#include <string>

class QelDisplayWindows : public QelDisplay {
public:
    QelDisplayWindows();
    ~QelDisplayWindows() override;

    enumOK Create(const QelDisplayCreateStruct* pCreate) override;
    enumOK Destroy() override;
    enumOK OpenDisplay() override;
    enumOK CloseDisplay() override;
    enumOK UpdateColormap(uint32_t id, int recreate) override;
    enumOK UpdateColormapEntry(int index, int red, int green, int blue, int recreate) override;
    enumOK ProcessEvent(QelWinMessage* pMessage) override;
    enumOK Redraw(QelWorld* pWorld, QelRenderingEngine* pEngine) override;
    enumOK RedrawRendererExecute(QelWorld* pWorld, QelRenderingEngine* pEngine) override;
    virtual enumOK SaveScreenshot();
    virtual enumOK ClearBorders();
    const QelKeyPair* GetKeyTable() const override;
    enumOK EventLoop() override;
    virtual enumOK RecreateRenderBuffer() = 0;
    virtual enumOK LoadColormap(uint32_t id);
    virtual enumOK SetRgbPalette(QelRgbPalette* pPalette, int own);
    enumOK TestArchitecture() override;
    virtual enumOK GrabInput() { return TAV_SUCCESS; }
    virtual enumOK ReleaseInput() { return TAV_SUCCESS; }
    virtual int GetIconResourceID() { return 0; }
    virtual enumOK ClearSystemPalette();

    // The one window procedure of every display of the process.
    static intptr_t WindowProc(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    QelBlitList* GetBlitList() const { return m_pBlitList; }
    const QelRgbPalette* GetRgbPalette() const { return m_pRgbPalette; }
    const QelWinPalette* GetWinPalette() const { return m_pWinPalette; }
    HWND GetWindow() const { return m_hWnd; }
    const std::string& GetClassName() const { return m_ClassName; }

    QelRenderBuffer* m_pRenderBuffer = nullptr;
    QelBlitList* m_pBlitList = nullptr;
    HDC m_hDC = nullptr;
    void* m_hMainMenu = nullptr;
    QelRgbPalette* m_pRgbPalette = nullptr;
    QelWinPalette* m_pWinPalette = nullptr;
    int m_bOwnRgbPalette = 0;
    int m_bKeepSystemColors = 1;
    HWND m_hWnd = nullptr;
    WNDPROC m_pfnDefault = nullptr;
    QelWinClass* m_pWindowClass = nullptr;
    void* m_hInstance = nullptr;
    std::string m_ClassName;

protected:
    // Lets go of the engine palette, freeing it when owned.
    void DropRgbPalette();
    // Fetches and checks the colour map (0: the view's); a new palette in *out.
    enumOK LoadColormapData(uint32_t id, QelRgbPalette** out);
    // Reads a colour map resource: a "CMAP" record, or a bitmap record that
    // carries a palette. None when the resource is neither.
    static QelRgbPalette* ReadColormap(const std::vector<uint8_t>& bytes);
};

#define QEL_REPORT(source, level, ...) QelReport(source, level, __FILE__, __LINE__, method, __VA_ARGS__)
