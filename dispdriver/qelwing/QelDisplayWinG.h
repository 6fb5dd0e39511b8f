// The displays of the driver: QelDisplayWinG shows the render buffer, whose
// pixels live in an 8-bit bottom-up bitmap, in its window, copying the blit
// list's rectangles (or the whole buffer, stretched when the window is
// scaled). QelDisplayWinG256 can take over all 256 entries of the system
// palette while active ("DISPLAYCOLORS" 254), keep the 20 static colours
// (236) or use the palette as it is (256).
#pragma once

#include "dispwin/QelDisplayWindows.h"

#include <memory>

class QelDisplayWinG : public QelDisplayWindows {
public:
    QelDisplayWinG();
    ~QelDisplayWinG() override;
    const QelObjectType* GetQelObjectType() const override;
    static CTavObject* CreateObject() { return new QelDisplayWinG; }

    enumOK OpenWindow() override;
    enumOK CloseWindow() override;
    enumOK ResizeWindow(int width, int height) override;
    enumOK ProcessEvent(QelWinMessage* pMessage) override;
    enumOK InputFilter(QelInteractionEvent* pEvent) override;
    enumOK RedrawBufferPrepare() override;
    enumOK RedrawBufferUnprepare() override;
    enumOK RecreateRenderBuffer() override;
    enumOK SetWindowTitle(const char* title) override;
    enumOK TestArchitecture() override;
    enumOK GrabInput() override;
    enumOK ReleaseInput() override;
    virtual enumOK CreateRenderBuffer(int width, int height);

    HBITMAP m_hWinGBitmap = nullptr;
    uint8_t* m_pWinGPixels = nullptr;
    HDC m_hWinGDC = nullptr;
    HBITMAP m_hOldBitmap = nullptr;
    HPALETTE m_hOldPalette = nullptr;
};

class QelDisplayWinG256 : public QelDisplayWinG {
public:
    QelDisplayWinG256();
    ~QelDisplayWinG256() override;
    const QelObjectType* GetQelObjectType() const override;
    static CTavObject* CreateObject() { return new QelDisplayWinG256; }

    enumOK CloseWindow() override;
    enumOK InputFilter(QelInteractionEvent* pEvent) override;
    enumOK LoadColormap(uint32_t id) override;
    enumOK GrabFullPalette();
    enumOK ReleaseFullPalette();

    int m_bIsPalGrabbed = 0;
    std::unique_ptr<LOGPALETTE> m_pSavedPalette;
    int m_DisplayColors = 256;
};
